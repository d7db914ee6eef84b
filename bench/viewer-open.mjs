// Opening a 500-page document to its first rendered page: our page view
// (the home route taking a start-up document from the desktop host) side by
// side with PDF.js's own viewer component on the same bytes, in one Chromium.
// Prints the medians of both and their ratio.
import { chromium } from '@playwright/test';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { fixtures, makeFixtures } from '../tests/fixtures/make-fixtures.mjs';
import { fmt, installBenchHost, median } from './lib/bench-host.mjs';
import { startServer } from './lib/server.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.env.BENCH_RUNS ?? 7);
const doc = fixtures.pages500;

const docsDir = await makeFixtures();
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
	page.on('worker', () => {}); // see tests/e2e/bad-documents.spec.ts
	await installBenchHost(page, root, {
		path: `/home/bench/${doc}`,
		docUrl: `/bench-docs/${doc}`
	});
	await page.goto(`${server.url}/`);
	await page.waitForFunction(() => window.__bench.marks.firstRender, null, { timeout: 60_000 });
	const marks = await page.evaluate(() => window.__bench.marks);
	const zoom = await page.getByTestId('zoom-level').textContent();
	await context.close();
	return {
		ms: marks.firstRender - marks.readStart,
		scale: parseInt(zoom, 10) / 100,
		// read → spinner shown (route hand-over) → document open → page drawn
		phases: [marks.loading, marks.indicator, marks.firstRender].map((t, i, all) =>
			i === 0 ? t - marks.readStart : t - all[i - 1]
		)
	};
}

async function timePeer(scale) {
	const context = await browser.newContext({ viewport });
	const page = await context.newPage();
	page.on('worker', () => {});
	await page.goto(
		`${server.url}/bench-peer/pdfjs-viewer.html?doc=/bench-docs/${doc}&scale=${scale}`
	);
	await page.waitForFunction(() => window.__bench?.marks.firstRender, null, { timeout: 60_000 });
	const marks = await page.evaluate(() => window.__bench.marks);
	await context.close();
	return marks.firstRender - marks.readStart;
}

try {
	// One warm-up of each so that both start from a filled disk cache.
	const warm = await timeOurs();
	await timePeer(warm.scale);
	const ours = [];
	const peer = [];
	const phases = [[], [], []];
	for (let i = 0; i < RUNS; i++) {
		const run = await timeOurs();
		ours.push(run.ms);
		run.phases.forEach((v, k) => phases[k].push(v));
		peer.push(await timePeer(warm.scale));
	}
	const a = median(ours);
	const b = median(peer);
	console.log(`open ${doc} to the first rendered page (${RUNS} runs each, scale ${warm.scale})`);
	console.log(
		`  VantirPDF page view:        median ${fmt(a)}  [${ours.map((v) => v.toFixed(0)).join(', ')}]`
	);
	console.log(
		`  PDF.js PDFViewer component: median ${fmt(b)}  [${peer.map((v) => v.toFixed(0)).join(', ')}]`
	);
	console.log(`  ratio (ours / PDF.js):      ${(a / b).toFixed(2)}`);
	console.log(
		`  our phases (medians): hand-over to the view ${fmt(median(phases[0]))}, ` +
			`document open ${fmt(median(phases[1]))}, first page drawn ${fmt(median(phases[2]))}`
	);
} finally {
	await browser.close();
	await server.close();
}
