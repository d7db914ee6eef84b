// The page navigator on a 2,000-page document: time from the toggle's click to
// the thumbnails in view, and from a jump to the end of the column to the last
// page's thumbnail; beside PDF.js drawing the same thumbnails (same pages,
// same 120 × 160 pictures) in the same Chromium.
import { chromium } from '@playwright/test';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeFixtures } from '../tests/fixtures/make-fixtures.mjs';
import { longDocument } from './lib/big-docs.mjs';
import { fmt, installBenchHost, median } from './lib/bench-host.mjs';
import { startServer } from './lib/server.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const PAGES = 2000;
const docsDir = await makeFixtures();
const doc = await longDocument(docsDir, PAGES, 'Manual');
const server = await startServer({
	root,
	webRoot: resolve(root, process.env.VANTIR_WEB_OUT ?? 'build'),
	docsDir
});
const browser = await chromium.launch({
	executablePath: '/usr/bin/chromium',
	args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking']
});
const viewport = { width: 1280, height: 992 };

async function timeOurs() {
	const context = await browser.newContext({ viewport });
	const page = await context.newPage();
	page.on('worker', () => {});
	await installBenchHost(page, root, { path: `/home/bench/${doc}`, docUrl: `/bench-docs/${doc}` });
	await page.goto(`${server.url}/`);
	await page.waitForFunction(() => window.__bench.marks.firstRender, null, { timeout: 120_000 });
	await page.evaluate(() => {
		addEventListener('click', () => (window.__bench.marks.toggle ??= performance.now()), true);
	});
	await page.getByRole('button', { name: 'Toggle page thumbnails' }).click();
	// Every item in the column's view has its picture.
	const visible = await page.waitForFunction(
		() => {
			const list = document.querySelector('[data-testid="page-thumbnails"] .list');
			if (!list) return false;
			const box = list.getBoundingClientRect();
			const inView = [...list.querySelectorAll('[data-testid="thumbnail-item"]')].filter((el) => {
				const r = el.getBoundingClientRect();
				return r.bottom > box.top && r.top < box.bottom;
			});
			if (inView.length === 0 || inView.some((el) => !el.querySelector('canvas'))) return false;
			return { at: performance.now(), count: inView.length };
		},
		null,
		{ timeout: 120_000, polling: 'raf' }
	);
	const first = await visible.jsonValue();
	const jumpAt = await page.evaluate(() => {
		const list = document.querySelector('[data-testid="page-thumbnails"] .list');
		const at = performance.now();
		list.scrollTop = list.scrollHeight;
		return at;
	});
	const lastAt = await (
		await page.waitForFunction(
			(n) =>
				document.querySelector(`[data-page-number="${n}"] canvas`) ? performance.now() : false,
			PAGES,
			{ timeout: 120_000, polling: 'raf' }
		)
	).jsonValue();
	const drawn = await page.locator('[data-testid="thumbnail-canvas"]').count();
	const toggle = await page.evaluate(() => window.__bench.marks.toggle);
	await context.close();
	return { first: first.at - toggle, count: first.count, last: lastAt - jumpAt, drawn };
}

async function timePeer(count) {
	const context = await browser.newContext({ viewport });
	const page = await context.newPage();
	page.on('worker', () => {});
	await page.goto(
		`${server.url}/bench-peer/pdfjs-thumbnails.html?doc=/bench-docs/${doc}&count=${count}`
	);
	await page.waitForFunction(() => window.__bench?.done, null, { timeout: 120_000 });
	const result = await page.evaluate(() => window.__bench);
	await context.close();
	return result;
}

try {
	const warm = await timeOurs();
	await timePeer(warm.count);
	const ours = { first: [], last: [], drawn: [] };
	const peer = { first: [], last: [] };
	for (let i = 0; i < RUNS; i++) {
		const run = await timeOurs();
		ours.first.push(run.first);
		ours.last.push(run.last);
		ours.drawn.push(run.drawn);
		const p = await timePeer(warm.count);
		peer.first.push(p.first);
		peer.last.push(p.last);
	}
	console.log(`thumbnails of ${doc} (${PAGES} pages, ${warm.count} in view, ${RUNS} runs each)`);
	console.log(
		`  ours: first ${warm.count} in view ${fmt(median(ours.first))} after the click; last page ${fmt(median(ours.last))} after the jump; ${median(ours.drawn)} of ${PAGES} drawn in all`
	);
	console.log(
		`  PDF.js alone: first ${warm.count} ${fmt(median(peer.first))}; last page ${fmt(median(peer.last))}`
	);
	console.log(
		`  ratio ours / peer: first ${(median(ours.first) / median(peer.first)).toFixed(2)}, last ${(median(ours.last) / median(peer.last)).toFixed(2)}`
	);
	console.log(
		'  made equal: same document and pages, same 120 x 160 fitted pictures on white, document already open on both sides; ours also lays out the 2,000-item column'
	);
} finally {
	await browser.close();
	await server.close();
}
