// Opening a document to its first drawn page, the way a user does: the file
// picked through the page's own file input. Our home page side by side with
// PDF.js's own PDFViewer component in one Chromium, on large real documents
// (Debian's r-doc-pdf: R's 2,415-page reference manual and its 113-page
// introduction, both made by pdfTeX), on a generated picture-heavy document
// of about 20 MB (bench/lib/picture-doc.mjs) and on a generated 500-page
// document.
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
// - the peer in both its modes: scrolling (its default) and one page at a
//   time (PDF.js's page scroll mode, as our page view shows pages);
// - one more run of each side, traced (Chrome's trace of the page's main
//   thread), tells when the document's request was posted to the worker
//   and how long the main thread was busy from the pick to the frame shown;
// - the peer's text layer is off (ours builds none) and both draw annotation
//   appearances on the canvas without forms (PDF.js's AnnotationMode.ENABLE,
//   the default of the page rendering our view uses).
import { existsSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { fixtures, makeFixtures } from '../tests/fixtures/make-fixtures.mjs';
import { fmt } from './lib/bench-host.mjs';
import { frameTimer, load, median, printTable } from './lib/frames.mjs';
import { pictureDocument } from './lib/picture-doc.mjs';
import { startBench } from './lib/server.mjs';
import { startTrace } from './lib/trace.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.env.BENCH_RUNS ?? 7);
const MANUALS = '/usr/share/R/doc/manual';

const docsDir = await makeFixtures();
const { server, browser } = await startBench({ root, docsDir });
const pictures = await pictureDocument(browser, docsDir);
const documents = [
	{ label: "R reference manual (r-doc-pdf's refman.pdf)", path: join(MANUALS, 'refman.pdf') },
	{ label: "An Introduction to R (r-doc-pdf's R-intro.pdf)", path: join(MANUALS, 'R-intro.pdf') },
	{
		label: `picture-heavy document (${(statSync(pictures).size / 1048576).toFixed(1)} MB of JPEG pages)`,
		path: pictures
	},
	{ label: 'generated 500-page document', path: join(docsDir, fixtures.pages500) }
].filter((d) => {
	// BENCH_ONLY=<regular expression>: only the documents whose label matches it.
	if (process.env.BENCH_ONLY && !new RegExp(process.env.BENCH_ONLY).test(d.label)) return false;
	if (existsSync(d.path)) return true;
	console.log(`(skipped ${d.path}: not installed; tools/setup.sh installs r-doc-pdf)`);
	return false;
});
const viewport = { width: 1280, height: 992 };

/** Page marks: the input's change and, on our side, the first finished render. */
function marks() {
	const bench = { marks: {} };
	Object.defineProperty(window, '__benchOpen', { value: bench });
	// The document's request to the PDF.js worker, on either side.
	const post = Worker.prototype.postMessage;
	Worker.prototype.postMessage = function (message, ...rest) {
		if (message?.action === 'GetDocRequest' && bench.marks.change) {
			bench.marks.request ??= performance.now();
		}
		return post.call(this, message, ...rest);
	};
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

/**
 * The page's main thread from the pick (the input's change event) to the
 * frame shown, read from a trace: milliseconds it was busy running tasks.
 */
function mainThreadBusy(events, shownAfterMs) {
	const change = events.find(
		(e) => e.name === 'EventDispatch' && e.args?.data?.type === 'change' && e.ph === 'X'
	);
	if (!change) return NaN;
	const from = change.ts;
	const to = from + shownAfterMs * 1000;
	const tasks = events
		.filter((e) => e.pid === change.pid && e.tid === change.tid && e.ph === 'X')
		.filter((e) => e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask')
		.map((e) => [Math.max(e.ts, from), Math.min(e.ts + e.dur, to)])
		.filter(([a, b]) => b > a)
		.sort((a, b) => a[0] - b[0]);
	// Nested task slices count once.
	let busy = 0;
	let end = -Infinity;
	for (const [a, b] of tasks) {
		if (b <= end) continue;
		busy += b - Math.max(a, end);
		end = b;
	}
	return busy / 1000;
}

/** Picks `file` on a quiet page and waits for the frame showing page 1; traced when asked. */
async function pick(page, input, file, shownMark, trace) {
	await quiet(page);
	const tracing = trace ? await startTrace(browser, page) : null;
	await page.locator(input).first().setInputFiles(file);
	await page.waitForFunction(shownMark, null, { timeout: 120_000 });
	const events = tracing ? await tracing.stop() : null;
	return events;
}

async function timeOurs(file, { trace = false } = {}) {
	const context = await browser.newContext({ viewport });
	const page = await context.newPage();
	page.on('worker', () => {}); // see tests/e2e/bad-documents.spec.ts
	await page.addInitScript(frameTimer);
	await page.addInitScript(marks);
	await page.goto(`${server.url}/`);
	await page.getByRole('button', { name: /Choose PDF/ }).waitFor();
	const events = await pick(
		page,
		'input[type="file"]',
		file,
		() => window.__benchOpen.marks.firstRender,
		trace
	);
	const m = await page.evaluate(() => window.__benchOpen.marks);
	const canvas = page.getByTestId('page-canvas');
	const size = await canvas.evaluate((c) => ({
		width: c.width,
		height: c.height,
		cssWidth: c.getBoundingClientRect().width
	}));
	const shot = pngSize(await canvas.screenshot());
	await context.close();
	const ms = m.firstRender - m.change;
	return {
		ms,
		request: m.request - m.change,
		busy: events ? mainThreadBusy(events, ms) : NaN,
		...size,
		shot
	};
}

/** The peer: PDF.js's viewer, scrolling or one page at a time, its worker started as it ships or while idle. */
async function timePeer(file, cssWidth, { early = false, pageMode = false, trace = false } = {}) {
	const context = await browser.newContext({ viewport });
	const page = await context.newPage();
	page.on('worker', () => {});
	await page.addInitScript(frameTimer);
	await page.addInitScript(marks);
	const query = `width=${cssWidth}${early ? '&early=1' : ''}${pageMode ? '&pageMode=1' : ''}`;
	await page.goto(`${server.url}/bench-peer/pdfjs-viewer.html?${query}`);
	await page.waitForFunction(() => window.__bench?.ready);
	await page.evaluate(() =>
		window.__bench.viewer.eventBus.on('pagerendered', (e) => {
			if (e.pageNumber === 1) window.__frameShown((at) => (window.__bench.marks.shown ??= at));
		})
	);
	const events = await pick(page, '#file', file, () => window.__bench.marks.shown, trace);
	const m = await page.evaluate(() => window.__benchOpen.marks);
	const first = await page.evaluate(() => window.__bench.marks.shown);
	const canvas = page.locator('.page[data-page-number="1"] canvas').first();
	const size = await canvas.evaluate((c) => ({ width: c.width, height: c.height }));
	const shot = pngSize(await canvas.screenshot());
	await context.close();
	const ms = first - m.change;
	return {
		ms,
		request: m.request - m.change,
		busy: events ? mainThreadBusy(events, ms) : NaN,
		...size,
		shot
	};
}

const PEERS = [
	{ key: 'scrollEarly', label: 'PDF.js scrolling, worker started idle', early: true },
	{
		key: 'pageEarly',
		label: 'PDF.js one page at a time, worker started idle',
		early: true,
		pageMode: true
	},
	{ key: 'scroll', label: 'PDF.js scrolling, as it ships' }
];

const table = [];
const fmtRuns = (runs) => runs.map((r) => r.ms.toFixed(0)).join(', ');
try {
	console.log(
		'fair: the same file through the same file-input call after the same idle wait (network idle + 500 ms) on both sides; ' +
			"clock from the input's change event to the second animation frame after page 1 is drawn; same pixels (checked); " +
			'both workers started and warmed while idle (and the peer as it ships, for reference); the peer in both its modes'
	);
	for (const doc of documents) {
		// One warm-up of each, so both start from a filled disk cache.
		const warm = await timeOurs(doc.path);
		const peerWarm = await timePeer(doc.path, warm.cssWidth, { early: true });
		const ours = [];
		const peers = Object.fromEntries(PEERS.map((p) => [p.key, []]));
		const loads = [];
		for (let i = 0; i < RUNS; i++) {
			ours.push(await timeOurs(doc.path));
			for (const p of PEERS) peers[p.key].push(await timePeer(doc.path, warm.cssWidth, p));
			loads.push(load());
		}
		// One traced run of each side: when the request reached the worker, how busy the main thread was.
		const tracedOurs = await timeOurs(doc.path, { trace: true });
		const tracedPeer = await timePeer(doc.path, warm.cssWidth, { early: true, trace: true });
		const a = median(ours.map((r) => r.ms));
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
			`  VantirPDF home page: median ${fmt(a)}  [${fmtRuns(ours)}]; request posted to the worker ${fmt(median(ours.map((r) => r.request)))} after the pick`
		);
		for (const p of PEERS) {
			const runs = peers[p.key];
			const b = median(runs.map((r) => r.ms));
			console.log(
				`  ${p.label}: median ${fmt(b)}  [${fmtRuns(runs)}]; request posted ${fmt(median(runs.map((r) => r.request)))}; ratio ours/peer ${(a / b).toFixed(2)}`
			);
			table.push({
				step: `open ${doc.label}, vs ${p.label}`,
				ours: a,
				peer: b,
				load: median(loads)
			});
		}
		console.log(
			`  traced run, pick → frame shown: ours ${fmt(tracedOurs.ms)} (request posted at ${fmt(tracedOurs.request)}, main thread busy ${fmt(tracedOurs.busy)}), ` +
				`PDF.js scrolling, worker started idle ${fmt(tracedPeer.ms)} (request posted at ${fmt(tracedPeer.request)}, main thread busy ${fmt(tracedPeer.busy)})`
		);
		table.push({
			step: `open ${doc.label}, main thread busy to the frame (traced run, vs PDF.js scrolling, early worker)`,
			ours: tracedOurs.busy,
			peer: tracedPeer.busy,
			load: load()
		});
	}
	console.log('');
	printTable(table);
} finally {
	await browser.close();
	await server.close();
}
