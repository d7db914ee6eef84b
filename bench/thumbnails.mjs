// The page navigator on a generated 2,000-page document and on the R reference
// manual (2,415 real pages): time from the toggle's click to the thumbnails in
// view, and from a jump to the end of the column to the last page's thumbnail;
// beside PDF.js drawing the same thumbnails (same pages, same 120 × 160
// pictures) in the same Chromium.
//
// Both sides are timed to the same event: a thumbnail's picture drawn and put
// in the page. The peer takes the time as its render ends and the canvas is
// appended; ours takes it as the item's picture canvas enters the page (a
// mutation observer that only records, no layout), not at the next animation
// frame that the bench's waiting polls on. The bench's host stand-in answers
// the update check as an up-to-date host does, so no failed check's panel
// sits over the view.
import { existsSync, symlinkSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeFixtures } from '../tests/fixtures/make-fixtures.mjs';
import { longDocument } from './lib/big-docs.mjs';
import { fmt, installBenchHost, median } from './lib/bench-host.mjs';
import { startBench } from './lib/server.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const docsDir = await makeFixtures();
const MANUAL = '/usr/share/R/doc/manual/refman.pdf';
const docs = [{ name: await longDocument(docsDir, 2000, 'Manual'), pages: 2000 }];
if (existsSync(MANUAL)) {
	if (!existsSync(join(docsDir, 'refman.pdf'))) symlinkSync(MANUAL, join(docsDir, 'refman.pdf'));
	docs.push({ name: 'refman.pdf', pages: 2415 });
} else {
	console.log(`(${MANUAL} missing: tools/setup.sh installs r-doc-pdf)`);
}
const { server, browser } = await startBench({ root, docsDir });
const viewport = { width: 1280, height: 992 };

async function timeOurs({ name: doc, pages: PAGES }) {
	const context = await browser.newContext({ viewport });
	const page = await context.newPage();
	page.on('worker', () => {});
	await installBenchHost(page, root, { path: `/home/bench/${doc}`, docUrl: `/bench-docs/${doc}` });
	await page.goto(`${server.url}/`);
	await page.waitForFunction(() => window.__bench.marks.firstRender, null, { timeout: 120_000 });
	await page.evaluate(() => {
		addEventListener('click', () => (window.__bench.marks.toggle ??= performance.now()), true);
		// When each page's picture entered the column.
		const shown = {};
		window.__thumbs = shown;
		const selector = 'canvas[data-testid="thumbnail-canvas"]';
		new MutationObserver((records) => {
			const at = performance.now();
			for (const r of records) {
				for (const node of r.addedNodes) {
					if (node.nodeType !== 1) continue;
					const found = node.matches(selector) ? [node] : node.querySelectorAll(selector);
					for (const canvas of found) {
						const n = canvas.closest('[data-page-number]')?.getAttribute('data-page-number');
						if (n && !(n in shown)) shown[n] = at;
					}
				}
			}
		}).observe(document.body, { subtree: true, childList: true });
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
			const pages = inView.map((el) => el.getAttribute('data-page-number'));
			return { at: Math.max(...pages.map((n) => window.__thumbs[n])), count: inView.length };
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
		await page.waitForFunction((n) => window.__thumbs[n] ?? false, PAGES, {
			timeout: 120_000,
			polling: 'raf'
		})
	).jsonValue();
	const drawn = Number(await page.getByTestId('page-thumbnails').getAttribute('data-drawn-pages'));
	const toggle = await page.evaluate(() => window.__bench.marks.toggle);
	await context.close();
	return { first: first.at - toggle, count: first.count, last: lastAt - jumpAt, drawn };
}

async function timePeer(doc, count) {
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

async function race(doc) {
	const warm = await timeOurs(doc);
	await timePeer(doc.name, warm.count);
	const ours = { first: [], last: [], drawn: [] };
	const peer = { first: [], last: [] };
	for (let i = 0; i < RUNS; i++) {
		const run = await timeOurs(doc);
		ours.first.push(run.first);
		ours.last.push(run.last);
		ours.drawn.push(run.drawn);
		const p = await timePeer(doc.name, warm.count);
		peer.first.push(p.first);
		peer.last.push(p.last);
	}
	console.log(
		`thumbnails of ${doc.name} (${doc.pages} pages, ${warm.count} in view, ${RUNS} runs each)`
	);
	console.log(
		`  ours: first ${warm.count} in view ${fmt(median(ours.first))} after the click; last page (with the others then in view) ${fmt(median(ours.last))} after the jump; ${median(ours.drawn)} of ${doc.pages} drawn in all`
	);
	console.log(
		`  PDF.js alone: first ${warm.count} ${fmt(median(peer.first))}; last ${warm.count}, the last page last, ${fmt(median(peer.last))}`
	);
	console.log(
		`  ratio ours / peer: first ${(median(ours.first) / median(peer.first)).toFixed(2)}, last ${(median(ours.last) / median(peer.last)).toFixed(2)}`
	);
}

try {
	for (const doc of docs) await race(doc);
	console.log(
		'  made equal: same document and pages, same 120 x 160 fitted pictures on white, document already open on both sides; ours also lays out the column and its items'
	);
} finally {
	await browser.close();
	await server.close();
}
