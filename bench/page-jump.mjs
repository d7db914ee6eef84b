// A jump far into the R reference manual (Debian's r-doc-pdf, refman.pdf,
// 2,415 pages): to page 2,000 and to the last page.
//
// - ours: the page navigator opened with its key (T), its column scrolled
//   with the mouse wheel to the page's item, and the item clicked; timed from
//   the click's press to the page canvas showing the page drawn (the wheel
//   steps here are the bench's, not a reader's pace, so the whole way is not
//   timed);
// - PDF.js's own PDFViewer component (bench/peer/pdfjs-viewer.html) in page
//   mode, the same CSS width: its page box, the page number typed and Enter
//   pressed; timed from Enter's press to its "pagerendered" for the page.
// Both in one Chromium (no GPU, device pixel ratio 1); the same pixels.
import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { median } from './lib/bench-host.mjs';
import { startBench } from './lib/server.mjs';
import { openPeerViewer } from './lib/peer-viewer.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const MANUAL = '/usr/share/R/doc/manual/refman.pdf';
const TARGETS = [2000, 2415];

if (!existsSync(MANUAL)) {
	console.log(`(skipped: ${MANUAL} not installed; tools/setup.sh installs r-doc-pdf)`);
	process.exit(0);
}

const { server, browser } = await startBench({ root });
const viewport = { width: 1280, height: 992 };

function marks() {
	const bench = { downs: [], renders: [] };
	Object.defineProperty(window, '__jump', { value: bench });
	document.addEventListener('pointerdown', () => bench.downs.push(performance.now()), true);
	new MutationObserver((records) => {
		for (const r of records) {
			if (r.attributeName !== 'data-rendered' || !r.target.getAttribute('data-rendered')) continue;
			bench.renders.push({
				page: Number(r.target.getAttribute('data-page')),
				at: performance.now()
			});
		}
	}).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-rendered'] });
}

async function runOurs(target) {
	const context = await browser.newContext({ viewport });
	const page = await context.newPage();
	await page.addInitScript(marks);
	await page.goto(`${server.url}/`);
	await page.getByRole('button', { name: /Choose PDF/ }).waitFor();
	// The cookie banner would lie over the navigator: a user closes it first.
	await page
		.getByRole('button', { name: 'Close cookie banner' })
		.click({ timeout: 5000 })
		.catch(() => {});
	await page.locator('input[type="file"]').first().setInputFiles(MANUAL);
	await page.waitForFunction(() => window.__jump.renders.some((r) => r.page === 1), null, {
		timeout: 120_000
	});
	await page.waitForTimeout(500);
	await page.keyboard.press('t');
	const list = page.getByTestId('page-thumbnails').locator('.list');
	await list.waitFor();
	const item = page.getByTestId('page-thumbnails').locator(`[data-page-number="${target}"]`);
	const box = await list.boundingBox();
	await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
	for (let i = 0; i < 400 && !(await item.isVisible()); i++) {
		// A scroll wheel turned hard: the item's distance in one go, then small steps.
		const gap = await list.evaluate((el, n) => {
			const row = el.querySelector(`[data-page-number="${n}"]`);
			const top = row ? row.offsetTop : (n - 1) * 216 + 8;
			return top - el.scrollTop - el.clientHeight / 2;
		}, target);
		await page.mouse.wheel(0, Math.max(-100_000, Math.min(100_000, gap)));
		await page.waitForTimeout(30);
	}
	// The list keeps only the items near its scroll position: once the wheel
	// has stopped moving it, the item stays put, and the mouse clicks where it is
	// (a locator's click could find it replaced between look and press).
	let last = -1;
	for (let i = 0; i < 100; i++) {
		const top = await list.evaluate((el) => el.scrollTop);
		if (top === last) break;
		last = top;
		await page.waitForTimeout(50);
	}
	const at = await item.boundingBox({ timeout: 5000 });
	await page.mouse.click(at.x + at.width / 2, at.y + at.height / 2);
	await page.waitForFunction((n) => window.__jump.renders.some((r) => r.page === n), target, {
		timeout: 60_000,
		polling: 20
	});
	const times = await page.evaluate((n) => {
		const b = window.__jump;
		return { click: b.renders.find((r) => r.page === n).at - b.downs.at(-1) };
	}, target);
	const size = await page.getByTestId('page-canvas').evaluate((c) => ({
		width: c.width,
		height: c.height,
		cssWidth: c.getBoundingClientRect().width
	}));
	const view = await page.getByTestId('pdf-viewer').boundingBox();
	await context.close();
	return { ...times, size, view };
}

async function runPeer(target, view, cssWidth) {
	const { context, page } = await openPeerViewer(browser, server, {
		viewport,
		view,
		cssWidth,
		file: MANUAL
	});
	await page.evaluate(() => {
		window.__peer = { rendered: new Map() };
		document.addEventListener(
			'keydown',
			(e) => {
				if (e.key === 'Enter') window.__peer.enter = performance.now();
			},
			true
		);
		window.__bench.viewer.eventBus.on('pagerendered', (e) =>
			window.__peer.rendered.set(e.pageNumber, performance.now())
		);
	});
	await page.waitForTimeout(500);
	await page.locator('#pageNumber').click();
	await page.keyboard.type(String(target));
	await page.keyboard.press('Enter');
	await page.waitForFunction((n) => window.__peer.rendered.has(n), target, {
		timeout: 60_000,
		polling: 20
	});
	const result = await page.evaluate((n) => {
		const viewer = window.__bench.viewer;
		const c = viewer.getPageView(n - 1).canvas;
		return {
			time: window.__peer.rendered.get(n) - window.__peer.enter,
			width: c.width,
			height: c.height
		};
	}, target);
	await context.close();
	return result;
}

try {
	console.log(
		`page jump: refman.pdf (2,415 pages), ours through the page navigator, PDF.js viewer through its page box; ` +
			`median of ${RUNS} runs, view ${viewport.width}×${viewport.height}, device pixel ratio 1`
	);
	for (const target of TARGETS) {
		const ours = { click: [] };
		const peer = [];
		let sizes = null;
		for (let i = 0; i < RUNS; i++) {
			const o = await runOurs(target);
			const p = await runPeer(target, o.view, o.size.cssWidth);
			ours.click.push(o.click);
			peer.push(p.time);
			sizes ??= { ours: o.size, peer: p };
		}
		const same =
			Math.abs(sizes.ours.width - sizes.peer.width) <= 1 &&
			Math.abs(sizes.ours.height - sizes.peer.height) <= 1;
		console.log(
			`  to page ${target}: ours, click on its navigator item ${median(ours.click).toFixed(0)} ms; ` +
				`PDF.js viewer page box ${median(peer).toFixed(0)} ms; ` +
				`click alone / peer ${(median(ours.click) / median(peer)).toFixed(2)}; ` +
				`canvases ${sizes.ours.width}×${sizes.ours.height} vs ${sizes.peer.width}×${sizes.peer.height}` +
				(same ? '' : ' NOT THE SAME PIXELS')
		);
	}
} finally {
	await browser.close();
	await server.close();
}
