// Opening a document to its first drawn page, the way a user does: the file
// picked through the page's own file input. Our home page side by side with
// PDF.js's own PDFViewer component in one Chromium, on large real documents
// (Debian's r-doc-pdf: R's 2,415-page reference manual and its 113-page
// introduction, both made by pdfTeX) and on a generated 500-page document.
//
// How the two sides are made equal:
// - the same file, picked with the same file-input call, after both pages
//   have loaded and gone quiet (the same idle wait on both sides); the clock
//   starts at the input's change event and stops at the frame that shows
//   page 1 (the second animation frame after our page canvas's render count
//   rose, or after PDF.js's "pagerendered" for page 1: bench/lib/frames.mjs);
// - the same pixels: the peer draws page 1 at the CSS width our page view
//   fitted it to (PDF.js counts its scale in CSS pixels per 3/4 point, so our
//   scale is not handed over as it is), both at device pixel ratio 1; the
//   bench checks it by screenshots of both page canvases, whose sizes must
//   agree, and prints them;
// - the early start: our home page starts the PDF.js worker while it is idle
//   (before a file is picked) and opens and draws a small document of its
//   own in it, so the worker's code is loaded and warm when the file comes.
//   The peer as it ships starts its worker when the document is opened; it
//   is also timed given the same early start of its worker (the viewer page
//   with ?early=1 creates its PDFWorker while it waits for the file, and the
//   document is opened in it), shown on a line of its own;
// - the peer's text layer is off (ours builds none) and both draw annotation
//   appearances on the canvas without forms (PDF.js's AnnotationMode.ENABLE,
//   the default of the page rendering our view uses).
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { fixtures, makeFixtures } from '../tests/fixtures/make-fixtures.mjs';
import { fmt } from './lib/bench-host.mjs';
import { frameTimer, load, median, printTable } from './lib/frames.mjs';
import { startBench } from './lib/server.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.env.BENCH_RUNS ?? 7);
const MANUALS = '/usr/share/R/doc/manual';

const docsDir = await makeFixtures();
const documents = [
	{ label: "R reference manual (r-doc-pdf's refman.pdf)", path: join(MANUALS, 'refman.pdf') },
	{ label: "An Introduction to R (r-doc-pdf's R-intro.pdf)", path: join(MANUALS, 'R-intro.pdf') },
	{ label: 'generated 500-page document', path: join(docsDir, fixtures.pages500) }
].filter((d) => {
	if (existsSync(d.path)) return true;
	console.log(`(skipped ${d.path}: not installed; tools/setup.sh installs r-doc-pdf)`);
	return false;
});

const { server, browser } = await startBench({ root, docsDir });
const viewport = { width: 1280, height: 992 };

/** Page marks: the input's change and, on our side, the first finished render. */
function marks() {
	const bench = { marks: {} };
	Object.defineProperty(window, '__benchOpen', { value: bench });
	document.addEventListener(
		'change',
		(e) => {
			if (e.target instanceof HTMLInputElement && e.target.type === 'file') {
				bench.marks.change ??= performance.now();
			}
		},
		true
	);
	new MutationObserver(() => {
		const canvas = document.querySelector('[data-testid="page-canvas"]');
		if (canvas && Number(canvas.getAttribute('data-rendered')) >= 1 && !bench.marks.drawn) {
			bench.marks.drawn = performance.now();
			window.__frameShown((at) => (bench.marks.firstRender ??= at));
		}
	}).observe(document, { subtree: true, attributes: true, childList: true });
}

/** Width and height of a PNG. */
function pngSize(png) {
	return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

async function quiet(page) {
	await page.waitForLoadState('networkidle');
	await page.waitForTimeout(500);
}

async function timeOurs(file) {
	const context = await browser.newContext({ viewport });
	const page = await context.newPage();
	page.on('worker', () => {}); // see tests/e2e/bad-documents.spec.ts
	await page.addInitScript(frameTimer);
	await page.addInitScript(marks);
	await page.goto(`${server.url}/`);
	await page.getByRole('button', { name: /Choose PDF/ }).waitFor();
	await quiet(page);
	await page.locator('input[type="file"]').first().setInputFiles(file);
	await page.waitForFunction(() => window.__benchOpen.marks.firstRender, null, {
		timeout: 120_000
	});
	const m = await page.evaluate(() => window.__benchOpen.marks);
	const canvas = page.getByTestId('page-canvas');
	const size = await canvas.evaluate((c) => ({
		width: c.width,
		height: c.height,
		cssWidth: c.getBoundingClientRect().width
	}));
	const shot = pngSize(await canvas.screenshot());
	await context.close();
	return { ms: m.firstRender - m.change, ...size, shot };
}

async function timePeer(file, cssWidth, early = false) {
	const context = await browser.newContext({ viewport });
	const page = await context.newPage();
	page.on('worker', () => {});
	await page.addInitScript(frameTimer);
	await page.addInitScript(marks);
	await page.goto(
		`${server.url}/bench-peer/pdfjs-viewer.html?width=${cssWidth}${early ? '&early=1' : ''}`
	);
	await page.waitForFunction(() => window.__bench?.ready);
	await page.evaluate(() =>
		window.__bench.viewer.eventBus.on('pagerendered', (e) => {
			if (e.pageNumber === 1) window.__frameShown((at) => (window.__bench.marks.shown ??= at));
		})
	);
	await quiet(page);
	await page.locator('#file').setInputFiles(file);
	await page.waitForFunction(() => window.__bench.marks.shown, null, { timeout: 120_000 });
	const change = await page.evaluate(() => window.__benchOpen.marks.change);
	const first = await page.evaluate(() => window.__bench.marks.shown);
	const canvas = page.locator('.page[data-page-number="1"] canvas').first();
	const size = await canvas.evaluate((c) => ({ width: c.width, height: c.height }));
	const shot = pngSize(await canvas.screenshot());
	await context.close();
	return { ms: first - change, ...size, shot };
}

const table = [];
try {
	for (const doc of documents) {
		// One warm-up of each, so both start from a filled disk cache.
		const warm = await timeOurs(doc.path);
		const peerWarm = await timePeer(doc.path, warm.cssWidth);
		const ours = [];
		const peer = [];
		const peerEarly = [];
		const loads = [];
		for (let i = 0; i < RUNS; i++) {
			ours.push((await timeOurs(doc.path)).ms);
			peer.push((await timePeer(doc.path, warm.cssWidth)).ms);
			peerEarly.push((await timePeer(doc.path, warm.cssWidth, true)).ms);
			loads.push(load());
		}
		const a = median(ours);
		const b = median(peer);
		const c = median(peerEarly);
		// Rounding of fractional CSS sizes may differ by a pixel; the element
		// screenshots may take in one more pixel of a fractional edge.
		const within = (x, y, d) => Math.abs(x - y) <= d;
		const samePixels =
			within(warm.width, peerWarm.width, 1) &&
			within(warm.height, peerWarm.height, 1) &&
			within(warm.shot.width, peerWarm.shot.width, 2) &&
			within(warm.shot.height, peerWarm.shot.height, 2);
		console.log(`open ${doc.label}`);
		console.log(`  file: ${doc.path}, ${RUNS} runs each, file input → frame showing page 1`);
		console.log(
			`  page 1 drawn: ours ${warm.width}×${warm.height} canvas px (screenshot ${warm.shot.width}×${warm.shot.height}), ` +
				`PDF.js ${peerWarm.width}×${peerWarm.height} (screenshot ${peerWarm.shot.width}×${peerWarm.shot.height}): ` +
				(samePixels ? 'same pixels' : 'NOT THE SAME PIXELS, figures not comparable')
		);
		console.log(
			`  VantirPDF home page:        median ${fmt(a)}  [${ours.map((v) => v.toFixed(0)).join(', ')}]`
		);
		console.log(
			`  PDF.js PDFViewer component: median ${fmt(b)}  [${peer.map((v) => v.toFixed(0)).join(', ')}]`
		);
		console.log(
			`  PDF.js, worker started idle: median ${fmt(c)}  [${peerEarly.map((v) => v.toFixed(0)).join(', ')}]`
		);
		console.log(
			`  ratio (ours / PDF.js):      ${(a / b).toFixed(2)}; with the same early worker start: ${(a / c).toFixed(2)}`
		);
		table.push(
			{ step: `open ${doc.label}, vs PDF.js as it ships`, ours: a, peer: b, load: median(loads) },
			{
				step: `open ${doc.label}, vs PDF.js with its worker started idle`,
				ours: a,
				peer: c,
				load: median(loads)
			}
		);
	}
	console.log('');
	printTable(table);
} finally {
	await browser.close();
	await server.close();
}
