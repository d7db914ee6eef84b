// Turning pages, the way a reader does: the next page asked for one page at a
// time on R's introduction manual (Debian's r-doc-pdf, R-intro.pdf), pages 2
// to 21, in three paces:
// - a reader's: a pause on every page before the next;
// - no pause: the next key as soon as the page is drawn;
// - the key held: a key press every 40 ms (25 a second, a keyboard's repeat),
//   whatever has been drawn; timed from the last key to page 21 drawn, and
//   counting the pages that were shown on the way.
// Each turn is timed from the user's input to the frame that shows the new
// page (the second animation frame after the page canvas changed, or after
// the peer's page was drawn or scrolled to: bench/lib/frames.mjs), and the
// raster threads' work per turn at a reader's pace is read from a Chrome
// trace of one run of each side.
//
// Three sides, in one Chromium (no GPU, device pixel ratio 1):
// - ours: the home page, the file picked through its file input, the page
//   view fitted to its height as it opens; a turn is the → key (what the
//   toolbar's next-page button and the key both call), timed from the key's
//   event to the page canvas's render count rising for the new page;
// - PDF.js's own PDFViewer component (bench/peer/pdfjs-viewer.html) in both
//   its modes: page mode (one page at a time, as ours shows) and its
//   scrolling column of pages, its scroll container given the
//   size and place of our page view and its scale set so that its page is as
//   wide in CSS pixels as ours; a turn is the same → key handled by a
//   listener that calls `nextPage()`, timed from the key's event to its
//   "pagerendered" for the new page, or to the page change itself when the
//   page was already drawn ahead;
// - PDF.js drawing the same page in a blank page (bench/peer/blank.html): a
//   fresh getPage() and render() of each page into a canvas of the same size,
//   nothing else on the page, as the floor of what drawing a page costs.
// All three draw the same pixels: the canvases' sizes are printed and must
// agree. Text layer off on the peer (ours builds none), annotations drawn on
// the canvas on all sides.
import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { frameTimer, load, median, printTable } from './lib/frames.mjs';
import { startBench } from './lib/server.mjs';
import { openPeerViewer } from './lib/peer-viewer.mjs';
import { startTrace, summarizeTrace } from './lib/trace.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const PAUSE_MS = Number(process.env.BENCH_PAUSE_MS ?? 300);
const REPEAT_MS = 40;
const FIRST = 2;
const LAST = 21;
const MANUAL = '/usr/share/R/doc/manual/R-intro.pdf';

if (!existsSync(MANUAL)) {
	console.log(`(skipped: ${MANUAL} not installed; tools/setup.sh installs r-doc-pdf)`);
	process.exit(0);
}

const { server, browser } = await startBench({ root });
const viewport = { width: 1280, height: 992 };

const p90 = (values) => [...values].sort((a, b) => a - b)[Math.ceil(values.length * 0.9) - 1];

// ------------------------------------------------------------------ ours

function ourMarks() {
	const bench = { keys: [], renders: [] };
	Object.defineProperty(window, '__turnBench', { value: bench });
	document.addEventListener('keydown', () => bench.keys.push(performance.now()), true);
	new MutationObserver((records) => {
		for (const r of records) {
			if (r.attributeName === 'data-rendered') {
				const page = Number(r.target.getAttribute('data-page'));
				window.__frameShown((at) => bench.renders.push({ page, at }));
			}
		}
	}).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-rendered'] });
}

async function runOurs(pace, trace = false) {
	const context = await browser.newContext({ viewport });
	const page = await context.newPage();
	await page.addInitScript(frameTimer);
	await page.addInitScript(ourMarks);
	await page.goto(`${server.url}/`);
	await page.getByRole('button', { name: /Choose PDF/ }).waitFor();
	await page.locator('input[type="file"]').first().setInputFiles(MANUAL);
	await page.waitForFunction(() => window.__turnBench.renders.some((r) => r.page === 1), null, {
		timeout: 120_000
	});
	const canvas = page.getByTestId('page-canvas');
	const turns = [];
	let held = null;
	if (pace === 'held') {
		await page.waitForTimeout(PAUSE_MS);
		await holdKey(page);
		await page.waitForFunction(
			(want) => window.__turnBench.renders.some((r) => r.page === want),
			LAST,
			{ timeout: 60_000, polling: 20 }
		);
		held = await page.evaluate(
			({ first, last }) => {
				const b = window.__turnBench;
				const shown = new Set(b.renders.map((r) => r.page));
				let count = 0;
				for (let n = first; n <= last; n++) if (shown.has(n)) count++;
				return { shown: count, last: b.renders.find((r) => r.page === last).at - b.keys.at(-1) };
			},
			{ first: FIRST, last: LAST }
		);
	}
	const tracing = trace && !held ? await startTrace(browser, page) : null;
	for (let n = 1; n < LAST && !held; n++) {
		await page.waitForTimeout(pace === 'reader' ? PAUSE_MS : 0);
		await page.keyboard.press('ArrowRight');
		await page.waitForFunction(
			(want) => window.__turnBench.renders.some((r) => r.page === want),
			n + 1,
			{
				timeout: 60_000,
				polling: 20
			}
		);
		if (n + 1 < FIRST) continue;
		turns.push(
			await page.evaluate((want) => {
				const b = window.__turnBench;
				return b.renders.find((r) => r.page === want).at - b.keys.at(-1);
			}, n + 1)
		);
	}
	const raster = tracing ? summarizeTrace(await tracing.stop()) : null;
	const size = await canvas.evaluate((c) => ({
		width: c.width,
		height: c.height,
		cssWidth: c.getBoundingClientRect().width
	}));
	const view = await page.getByTestId('pdf-viewer').boundingBox();
	await context.close();
	return { turns, held, size, view, raster };
}

// ------------------------------------------------------------------ peer

async function runPeer(view, cssWidth, pace, mode, trace = false) {
	const { context, page } = await openPeerViewer(browser, server, {
		viewport,
		view,
		cssWidth,
		file: MANUAL,
		mode,
		initScript: frameTimer
	});
	await page.evaluate(() => {
		const viewer = window.__bench.viewer;
		const turns = [];
		window.__turns = turns;
		let turn = null;
		document.addEventListener('keydown', (e) => {
			if (e.key !== 'ArrowRight') return;
			turn = { want: viewer.currentPageNumber + 1, key: performance.now() };
			turns.push(turn);
			viewer.nextPage();
			const view = viewer.getPageView(turn.want - 1);
			// Drawn ahead: the page shows as it changes.
			const shown = turn;
			if (view.renderingState === 3) window.__frameShown((at) => (shown.drawn ??= at));
		});
		viewer.eventBus.on('pagerendered', (e) => {
			// Shown only when drawn while it is the current page.
			if (e.pageNumber !== viewer.currentPageNumber) return;
			window.__frameShown((at) => {
				for (const t of turns) if (t.want === e.pageNumber) t.drawn ??= at;
			});
		});
	});
	if (pace === 'held') {
		await page.waitForTimeout(PAUSE_MS);
		await holdKey(page);
		await page.waitForFunction(
			(want) => window.__turns.some((t) => t.want === want && t.drawn),
			LAST,
			{ timeout: 60_000, polling: 20 }
		);
		const held = await page.evaluate(
			({ first, last }) => {
				const turns = window.__turns;
				const shown = new Set(turns.filter((t) => t.drawn).map((t) => t.want));
				let count = 0;
				for (let n = first; n <= last; n++) if (shown.has(n)) count++;
				return {
					shown: count,
					last: turns.find((t) => t.want === last).drawn - turns.at(-1).key
				};
			},
			{ first: FIRST, last: LAST }
		);
		await context.close();
		return { turns: [], held };
	}
	const turns = [];
	const tracing = trace ? await startTrace(browser, page) : null;
	for (let n = 1; n < LAST; n++) {
		await page.waitForTimeout(pace === 'reader' ? PAUSE_MS : 0);
		await page.keyboard.press('ArrowRight');
		await page.waitForFunction((i) => window.__turns[i]?.drawn, n - 1, {
			timeout: 60_000,
			polling: 20
		});
		if (n + 1 < FIRST) continue;
		turns.push(await page.evaluate((i) => window.__turns[i].drawn - window.__turns[i].key, n - 1));
	}
	const size = await page.evaluate(() => {
		const viewer = window.__bench.viewer;
		const c = viewer.getPageView(viewer.currentPageNumber - 1).canvas;
		return { width: c.width, height: c.height };
	});
	const raster = tracing ? summarizeTrace(await tracing.stop()) : null;
	await context.close();
	return { turns, size, raster };
}

/** The → key held down from page 1 to page LAST: one press every REPEAT_MS, repeats after the first. */
async function holdKey(page) {
	const start = Date.now();
	for (let n = 1; n < LAST; n++) {
		const due = start + (n - 1) * REPEAT_MS;
		if (due > Date.now()) await new Promise((r) => setTimeout(r, due - Date.now()));
		await page.keyboard.down('ArrowRight');
	}
	await page.keyboard.up('ArrowRight');
}

// ------------------------------------------------------------------ blank page

async function runBlank(cssWidth) {
	const context = await browser.newContext({ viewport });
	const page = await context.newPage();
	await page.goto(`${server.url}/bench-peer/blank.html`);
	const bytes = (await import('node:fs')).readFileSync(MANUAL).toString('base64');
	return page
		.evaluate(
			async ({ b64, cssWidth, first, last }) => {
				const pdfjs = await import('/node_modules/pdfjs-dist/build/pdf.min.mjs');
				pdfjs.GlobalWorkerOptions.workerSrc = '/node_modules/pdfjs-dist/build/pdf.worker.min.mjs';
				const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
				const doc = await pdfjs.getDocument({
					data,
					cMapUrl: '/node_modules/pdfjs-dist/cmaps/',
					cMapPacked: true,
					standardFontDataUrl: '/node_modules/pdfjs-dist/standard_fonts/',
					isEvalSupported: false
				}).promise;
				const canvas = document.createElement('canvas');
				document.body.append(canvas);
				const times = [];
				let size = null;
				for (let n = first; n <= last; n++) {
					const at = performance.now();
					const p = await doc.getPage(n);
					const viewport = p.getViewport({ scale: cssWidth / p.getViewport({ scale: 1 }).width });
					canvas.width = Math.floor(viewport.width);
					canvas.height = Math.floor(viewport.height);
					canvas.style.width = `${viewport.width}px`;
					const ctx = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
					await p.render({ canvas, canvasContext: ctx, viewport }).promise;
					times.push(performance.now() - at);
					size = { width: canvas.width, height: canvas.height };
					await new Promise((r) => setTimeout(r, 50));
				}
				await doc.destroy();
				return { times, size };
			},
			{ b64: bytes, cssWidth, first: FIRST, last: LAST }
		)
		.finally(() => context.close());
}

// ------------------------------------------------------------------ race

const PACES = (process.env.BENCH_PACES ?? 'reader,no-pause,held').split(',');
const MODES = ['page', 'scroll'];
const MODE_NAMES = {
	page: 'PDF.js viewer, one page at a time',
	scroll: 'PDF.js viewer, scrolling'
};

try {
	console.log(
		'How it is fair: both sides in one Chromium (no GPU, device pixel ratio 1), the same file ' +
			"picked through a file input, the same view box and CSS width (the canvases' pixels are " +
			'compared below), text layer off on the peer (ours builds none), each turn timed from the ' +
			'key event to the frame shown after the page changed, the same pauses on both sides.'
	);
	const line = (name, v) =>
		console.log(
			`  ${name.padEnd(52)} median ${median(v).toFixed(1).padStart(6)} ms  p90 ${p90(v).toFixed(1).padStart(6)} ms`
		);
	const table = [];
	for (const pace of PACES) {
		const ours = [];
		const peer = { page: [], scroll: [] };
		const blank = [];
		const held = { ours: [], page: [], scroll: [] };
		const raster = { ours: null, page: null, scroll: null };
		let sizes = null;
		const loads = [];
		for (let i = 0; i < RUNS; i++) {
			const trace = pace === 'reader' && i === 0;
			const o = await runOurs(pace, trace);
			ours.push(...o.turns);
			if (o.held) held.ours.push(o.held);
			if (o.raster) raster.ours = o.raster;
			for (const mode of MODES) {
				const p = await runPeer(o.view, o.size.cssWidth, pace, mode, trace);
				peer[mode].push(...p.turns);
				if (p.held) held[mode].push(p.held);
				if (p.raster) raster[mode] = p.raster;
				if (mode === 'page') sizes ??= { ours: o.size, peer: p.size, view: o.view };
			}
			if (pace === 'reader') blank.push(...(await runBlank(o.size.cssWidth)).times);
			loads.push(load());
		}
		const machine = median(loads);
		const same =
			!sizes.peer ||
			(Math.abs(sizes.ours.width - sizes.peer.width) <= 1 &&
				Math.abs(sizes.ours.height - sizes.peer.height) <= 1);
		const how = {
			reader: `→ key with ${PAUSE_MS} ms pauses`,
			'no-pause': '→ key again as soon as the page shows',
			held: `→ key held (a press every ${REPEAT_MS} ms)`
		}[pace];
		console.log(
			`page turning: R-intro.pdf pages ${FIRST}–${LAST}, ${how}, ${RUNS} runs each; ` +
				`view ${sizes.view.width}×${sizes.view.height} CSS px; load ${machine.toFixed(1)}`
		);
		if (sizes.peer) {
			console.log(
				`  canvases: ours ${sizes.ours.width}×${sizes.ours.height}, PDF.js viewer ${sizes.peer.width}×${sizes.peer.height}: ` +
					`${same ? 'same pixels' : 'NOT THE SAME PIXELS'}`
			);
		}
		if (pace === 'held') {
			const shown = (v) => v.map((h) => h.shown).join(', ');
			const last = (v) => v.map((h) => h.last);
			line('ours: last key → page 21 shown', last(held.ours));
			for (const mode of MODES)
				line(`${MODE_NAMES[mode]}: last key → page 21 shown`, last(held[mode]));
			console.log(
				`  pages shown of ${LAST - FIRST + 1}: ours ${shown(held.ours)}; ` +
					MODES.map((m) => `${MODE_NAMES[m]} ${shown(held[m])}`).join('; ')
			);
			for (const mode of MODES) {
				table.push({
					step: `→ held, last key to page 21 shown, vs ${MODE_NAMES[mode]}`,
					ours: median(last(held.ours)),
					peer: median(last(held[mode])),
					load: machine
				});
			}
			continue;
		}
		line('ours: key → page shown', ours);
		for (const mode of MODES) line(`${MODE_NAMES[mode]}: key → page shown`, peer[mode]);
		if (blank.length) line('PDF.js drawing the page in a blank page (no frame)', blank);
		for (const mode of MODES) {
			table.push({
				step: `${how}, vs ${MODE_NAMES[mode]}`,
				ours: median(ours),
				peer: median(peer[mode]),
				load: machine
			});
		}
		if (raster.ours) {
			const turns = LAST - FIRST + 1;
			for (const [side, r] of Object.entries(raster)) {
				if (!r) continue;
				console.log(
					`  raster threads, ${side === 'ours' ? 'ours' : MODE_NAMES[side]}: ${r.rasterTasks} tasks, ` +
						`${r.rasterMs.toFixed(1)} ms for ${turns} turns`
				);
			}
			for (const mode of MODES) {
				table.push({
					step: `raster threads' work per turn, vs ${MODE_NAMES[mode]}`,
					ours: raster.ours.rasterMs / turns,
					peer: raster[mode].rasterMs / turns,
					load: machine
				});
			}
		}
	}
	console.log('');
	printTable(table);
} finally {
	await browser.close();
	await server.close();
}
