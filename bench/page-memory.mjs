// Memory over a long reading session: the R reference manual (Debian's
// r-doc-pdf, refman.pdf) turned page by page with the → key, 800 pages, and
// the page's JavaScript heap read after a forced collection at pages 1, 201,
// 401 and 801. A view that lets go of the pages it no longer shows stays flat.
//
// Two sides, in one Chromium (no GPU, device pixel ratio 1):
// - ours: the home page, the file picked through its file input, the page
//   view fitted to its height; each turn is the → key, the next one pressed
//   once the page canvas shows the new page drawn;
// - PDF.js's own PDFViewer component (bench/peer/pdfjs-viewer.html) in page
//   mode, its scroll container the size and place of our page view, its
//   scale giving the same CSS width; each turn is the → key calling
//   `nextPage()`, the next one pressed once "pagerendered" came for the page
//   (or at once when it was drawn ahead).
// The heap is the main thread's (the worker's heap is each side's PDF.js
// worker alike), read through the DevTools protocol after
// HeapProfiler.collectGarbage, twice, so that finalisers have run.
import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { median } from './lib/bench-host.mjs';
import { startBench } from './lib/server.mjs';
import { openPeerViewer } from './lib/peer-viewer.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const TURNS = Number(process.env.BENCH_TURNS ?? 800);
const MARKS = [0, 200, 400, 600, 800].filter((n) => n <= TURNS);
const MANUAL = '/usr/share/R/doc/manual/refman.pdf';

if (!existsSync(MANUAL)) {
	console.log(`(skipped: ${MANUAL} not installed; tools/setup.sh installs r-doc-pdf)`);
	process.exit(0);
}

const { server, browser } = await startBench({ root });
const viewport = { width: 1280, height: 992 };
const MiB = 1024 * 1024;

async function heapAfterGc(page) {
	const cdp = await page.context().newCDPSession(page);
	for (let i = 0; i < 2; i++) {
		await cdp.send('HeapProfiler.collectGarbage');
		await page.waitForTimeout(100);
	}
	const { usedSize } = await cdp.send('Runtime.getHeapUsage');
	await cdp.detach();
	return usedSize / MiB;
}

// ------------------------------------------------------------------ ours

async function runOurs() {
	const context = await browser.newContext({ viewport });
	const page = await context.newPage();
	await page.goto(`${server.url}/`);
	await page.getByRole('button', { name: /Choose PDF/ }).waitFor();
	await page.locator('input[type="file"]').first().setInputFiles(MANUAL);
	const shown = (n) =>
		page.waitForFunction(
			(want) => {
				const c = document.querySelector('[data-testid="page-canvas"]');
				return c && Number(c.dataset.page) === want && Number(c.dataset.rendered) > 0;
			},
			n,
			{ timeout: 60_000, polling: 'raf' }
		);
	await shown(1);
	const heaps = [];
	const cssWidth = await page
		.getByTestId('page-canvas')
		.evaluate((c) => c.getBoundingClientRect().width);
	const view = await page.getByTestId('pdf-viewer').boundingBox();
	for (let n = 0; n <= TURNS; n++) {
		if (MARKS.includes(n)) heaps.push(await heapAfterGc(page));
		if (n === TURNS) break;
		await page.keyboard.press('ArrowRight');
		await shown(n + 2);
	}
	await context.close();
	return { heaps, cssWidth, view };
}

// ------------------------------------------------------------------ peer

async function runPeer(view, cssWidth) {
	const { context, page } = await openPeerViewer(browser, server, {
		viewport,
		view,
		cssWidth,
		file: MANUAL
	});
	await page.evaluate(() => {
		const viewer = window.__bench.viewer;
		window.__drawn = new Set([1]);
		document.addEventListener('keydown', (e) => {
			if (e.key !== 'ArrowRight') return;
			viewer.nextPage();
			const n = viewer.currentPageNumber;
			if (viewer.getPageView(n - 1).renderingState === 3) window.__drawn.add(n);
		});
		viewer.eventBus.on('pagerendered', (e) => {
			if (e.pageNumber === viewer.currentPageNumber) window.__drawn.add(e.pageNumber);
		});
	});
	const heaps = [];
	for (let n = 0; n <= TURNS; n++) {
		if (MARKS.includes(n)) heaps.push(await heapAfterGc(page));
		if (n === TURNS) break;
		await page.keyboard.press('ArrowRight');
		await page.waitForFunction((want) => window.__drawn.has(want), n + 2, {
			timeout: 60_000,
			polling: 'raf'
		});
	}
	await context.close();
	return { heaps };
}

// ------------------------------------------------------------------ race

try {
	const ours = MARKS.map(() => []);
	const peer = MARKS.map(() => []);
	for (let i = 0; i < RUNS; i++) {
		const o = await runOurs();
		const p = await runPeer(o.view, o.cssWidth);
		o.heaps.forEach((h, k) => ours[k].push(h));
		p.heaps.forEach((h, k) => peer[k].push(h));
	}
	console.log(
		`page memory: refman.pdf turned with the → key, ${TURNS} pages, JS heap after forced GC, ` +
			`median of ${RUNS} runs; view ${viewport.width}×${viewport.height}, device pixel ratio 1`
	);
	const row = (v) => v.map((x) => median(x).toFixed(1).padStart(6)).join(' ');
	console.log(`  after pages visited: ${MARKS.map((n) => String(n + 1).padStart(6)).join(' ')}`);
	console.log(`  ours (MiB):          ${row(ours)}`);
	console.log(`  PDF.js viewer (MiB): ${row(peer)}`);
	const last = MARKS.length - 1;
	console.log(
		`  ours / PDF.js viewer after ${TURNS + 1} pages: ${(median(ours[last]) / median(peer[last])).toFixed(2)}; ` +
			`ours grew ${(((median(ours[last]) - median(ours[0])) * 1024) / Math.max(TURNS, 1)).toFixed(1)} KiB a page`
	);
} finally {
	await browser.close();
	await server.close();
}
