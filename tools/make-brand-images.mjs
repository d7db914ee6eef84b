#!/usr/bin/env node
// Draws the brand images: the monogram (a hand-lettered script "V" over a
// short underline stroke, transparent background) in sage and in charcoal
// pencil, and the promotional screenshot. Debian's Chromium rasterises the
// drawings; cwebp (package webp) and avifenc (libavif-bin) make the WebP and
// AVIF copies. The outputs are committed; run this after changing a drawing:
//   node tools/make-brand-images.mjs
import { chromium } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '..');
const staticDir = join(root, 'web/static');
const setDir = join(root, 'web/lib/assets/brand');

const SAGE = '#87A96B';
const CHARCOAL = '#374151';

/** The monogram in a 251 × 274 box; `pencil` adds a grainy, uneven line. */
function monogram(colour, pencil) {
	const grain = pencil
		? `<filter id="pencil" x="-10%" y="-10%" width="120%" height="120%">
				<feTurbulence type="fractalNoise" baseFrequency="1.6" numOctaves="2" seed="7" result="noise"/>
				<feColorMatrix in="noise" type="matrix" values="0 0 0 0 0  0 0 0 0 0  0 0 0 0 0  0 0 0 -0.9 1.3" result="holes"/>
				<feComposite in="SourceGraphic" in2="holes" operator="in"/>
			</filter>`
		: '';
	const filter = pencil ? 'filter="url(#pencil)"' : '';
	return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 251 274">
		<defs>${grain}</defs>
		<g fill="none" stroke="${colour}" stroke-linecap="round" stroke-linejoin="round" ${filter}>
			<!-- entry flourish, the two strokes of the V and the curl at its top right -->
			<path d="M34 58 C 44 36, 70 34, 82 52" stroke-width="9"/>
			<path d="M82 52 C 96 92, 112 150, 124 206" stroke-width="17"/>
			<path d="M124 206 C 150 150, 182 96, 204 56" stroke-width="11"/>
			<path d="M204 56 C 212 42, 228 40, 226 56 C 224 66, 212 66, 208 58" stroke-width="7"/>
			<!-- underline stroke -->
			<path d="M58 240 C 100 230, 150 232, 196 238" stroke-width="9"/>
		</g>
	</svg>`;
}

function screenshotHtml() {
	const lines = Array.from(
		{ length: 22 },
		(_, i) =>
			`<div style="height:14px;margin:18px 0;background:#d7dbe0;border-radius:7px;width:${70 + ((i * 37) % 28)}%"></div>`
	).join('');
	return `<div style="width:2400px;height:1260px;background:linear-gradient(135deg,#FDF6E3,#F0EFEB);font-family:'DejaVu Sans',sans-serif;position:relative;overflow:hidden">
		<div style="position:absolute;top:60px;width:100%;text-align:center;font-size:84px;font-weight:bold;color:${CHARCOAL}">Draw, highlight and add notes to any PDF</div>
		<div style="position:absolute;left:300px;top:220px;width:1800px;height:90px;background:#fff;border-radius:24px;box-shadow:0 8px 30px rgba(0,0,0,.12);display:flex;gap:36px;align-items:center;padding:0 48px">
			${['#87A96B', '#C4A5E7', '#A8E6CF', '#F39C12', '#E74C3C', '#64748B'].map((c) => `<div style="width:48px;height:48px;border-radius:12px;background:${c}"></div>`).join('')}
		</div>
		<div style="position:absolute;left:700px;top:360px;width:1000px;height:1000px;background:#fff;box-shadow:0 12px 50px rgba(0,0,0,.18);padding:80px 90px;box-sizing:border-box">
			<div style="height:34px;width:60%;background:${CHARCOAL};border-radius:8px;margin-bottom:40px"></div>${lines}
		</div>
		<svg style="position:absolute;left:700px;top:360px" width="1000" height="900" viewBox="0 0 1000 900">
			<rect x="80" y="236" width="700" height="40" fill="#FFEB3B" opacity=".45"/>
			<path d="M120 520 C 260 470, 420 600, 620 500" stroke="#E74C3C" stroke-width="9" fill="none" stroke-linecap="round"/>
			<path d="M700 700 L 860 600" stroke="#2563EB" stroke-width="8" fill="none" stroke-linecap="round"/>
			<path d="M860 600 l -40 4 m 40 -4 l -14 38" stroke="#2563EB" stroke-width="8" fill="none" stroke-linecap="round"/>
		</svg>
		<div style="position:absolute;left:1520px;top:760px;width:300px;height:220px;background:#FEF08A;box-shadow:0 8px 24px rgba(0,0,0,.18);transform:rotate(3deg);padding:28px;box-sizing:border-box;font-size:40px;color:#374151">Check this!</div>
	</div>`;
}

async function render(page, html, width, height, file) {
	await page.setViewportSize({ width, height });
	await page.setContent(
		`<html><body style="margin:0;background:transparent">${html}</body></html>`
	);
	writeFileSync(
		file,
		await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width, height } })
	);
}

function sizedSvg(svg, width, height) {
	return svg.replace(
		'<svg ',
		`<svg width="${width}" height="${height}" preserveAspectRatio="xMidYMid meet" `
	);
}

const work = mkdtempSync(join(tmpdir(), 'brand-'));
mkdirSync(setDir, { recursive: true });
const browser = await chromium.launch({
	executablePath: '/usr/bin/chromium',
	args: ['--no-sandbox']
});
try {
	const page = await browser.newPage({ deviceScaleFactor: 1 });
	const sage = monogram(SAGE, false);
	const charcoal = monogram(CHARCOAL, true);
	const outputs = [
		['favicon', sage, 250, 250],
		['favicon', sage, 500, 500],
		['logo', charcoal, 126, 138],
		['logo', charcoal, 251, 274]
	];
	for (const [name, svg, width, height] of outputs) {
		const png = join(setDir, `${name}-${width}.png`);
		await render(page, sizedSvg(svg, width, height), width, height, png);
		execFileSync('cwebp', [
			'-quiet',
			'-q',
			'90',
			'-alpha_q',
			'100',
			png,
			'-o',
			join(setDir, `${name}-${width}.webp`)
		]);
		execFileSync(
			'avifenc',
			[
				'--min',
				'10',
				'--max',
				'30',
				'--minalpha',
				'0',
				'--maxalpha',
				'0',
				'-s',
				'6',
				'-j',
				'1',
				png,
				join(setDir, `${name}-${width}.avif`)
			],
			{ stdio: 'ignore' }
		);
	}
	// The tab icon: a small file, as tabs draw it at 16 to 32 px (64 for
	// sharp screens); favicon.png stays the large copy the desktop icons use.
	await render(page, sizedSvg(sage, 64, 64), 64, 64, join(staticDir, 'favicon-64.png'));
	copyFileSync(join(setDir, 'favicon-500.png'), join(staticDir, 'favicon.png'));
	copyFileSync(join(setDir, 'favicon-500.png'), join(staticDir, 'logo-dark.png'));
	copyFileSync(join(setDir, 'logo-251.png'), join(staticDir, 'logo.png'));
	await render(page, screenshotHtml(), 2400, 1260, join(staticDir, 'screenshot.png'));
} finally {
	await browser.close();
	rmSync(work, { recursive: true, force: true });
}
