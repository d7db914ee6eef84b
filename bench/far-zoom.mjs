// Zooming far into a page, the way a user does: the toolbar's "Zoom in"
// button clicked step by step (× 1.2) from the fitted page up to 1000 %, on a
// real document (page 3 of Debian r-doc-pdf's R-intro.pdf, a US Letter table
// of contents, reached with the → key) and on a generated A0 poster covered in
// drawn boxes and rules. Each step is timed from the click to the frame that
// shows the area in view sharp (the second animation frame after the last
// render of the step, on both sides alike: bench/lib/frames.mjs), and the
// browser's memory (resident size of all its processes) is sampled throughout.
//
// The peer is PDF.js's own PDFViewer component in the same Chromium, and the
// two are made equal this way:
// - the same file, opened through a file input, the same page;
// - the same viewport: the peer's scroll container is given the size of our
//   page view, and the same area of the page is in view: our page view keeps
//   the page centred, so the peer is scrolled to the page's centre;
// - the same CSS zoom at every step: the peer's scale is set so that its page
//   is as wide in CSS pixels as ours after the same step (PDF.js counts its
//   scale per 3/4 point), in one task together with the scroll, and timed
//   until its page and its detail layer are drawn again;
// - both at device pixel ratio 1, text layer off on the peer (ours builds
//   none), annotations drawn on the canvas on both;
// - the same pixels: after the steps at about 300, 600 and 1000 %, a crop of
//   both views around their centre is compared (the mean difference of grey
//   levels after the best shift of up to 2 px) and so is its sharpness (the
//   mean grey step between neighbouring pixels): a blurred, CSS-stretched
//   page would show a lower sharpness than the peer's.
import { existsSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { PDFDocument, rgb } from 'pdf-lib';
import { median } from './lib/bench-host.mjs';
import { frameTimer, load, printTable } from './lib/frames.mjs';
import { browserRssKb, memorySampler } from './lib/memory.mjs';
import { startBench } from './lib/server.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const LEVELS = [300, 600, 1000];

/**
 * An A0 page (2384 × 3370 pt) covered in drawn "lines of text": rows of
 * small filled boxes and rules. Vector drawing only, so neither side's font
 * handling (the peer has PDF.js's standard-font data, ours by design does
 * not) enters the race.
 */
async function posterPdf() {
	const doc = await PDFDocument.create();
	const page = doc.addPage([2384, 3370]);
	const ink = rgb(0.1, 0.1, 0.12);
	let seed = 7;
	const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
	for (let y = 3320; y > 40; y -= 14) {
		for (let x = 30; x < 2340; ) {
			const word = 8 + random() * 40;
			page.drawRectangle({ x, y, width: Math.min(word, 2354 - x), height: 7, color: ink });
			x += word + 4;
		}
		page.drawLine({
			start: { x: 30, y: y - 3 },
			end: { x: 2354, y: y - 3 },
			thickness: 0.3,
			color: ink
		});
	}
	const file = join(mkdtempSync(join(tmpdir(), 'vantir-far-zoom-')), 'a0-poster.pdf');
	writeFileSync(file, await doc.save());
	return file;
}

const documents = [];
const intro = '/usr/share/R/doc/manual/R-intro.pdf';
if (existsSync(intro)) {
	documents.push({
		label: "R-intro.pdf page 3 (Letter, r-doc-pdf's manual)",
		path: intro,
		page: 3
	});
} else {
	console.log(`(skipped ${intro}: not installed; tools/setup.sh installs r-doc-pdf)`);
}
documents.push({
	label: 'generated A0 poster of small drawn boxes and rules',
	path: await posterPdf(),
	page: 1
});

const { server, browser } = await startBench({ root });
const viewport = { width: 1280, height: 992 };

// ------------------------------------------------------------------ pixels

/** Grey levels of a PNG, decoded by the browser. */
async function grey(page, png) {
	return page.evaluate(async (b64) => {
		const img = new Image();
		img.src = `data:image/png;base64,${b64}`;
		await img.decode();
		const c = document.createElement('canvas');
		c.width = img.width;
		c.height = img.height;
		const ctx = c.getContext('2d');
		ctx.drawImage(img, 0, 0);
		const d = ctx.getImageData(0, 0, c.width, c.height).data;
		const g = [];
		for (let i = 0; i < d.length; i += 4) g.push(Math.round((d[i] + d[i + 1] + d[i + 2]) / 3));
		return { width: c.width, height: c.height, g };
	}, png.toString('base64'));
}

function sharpness({ width, height, g }) {
	let sum = 0;
	for (let y = 0; y < height; y++)
		for (let x = 1; x < width; x++) sum += (g[y * width + x] - g[y * width + x - 1]) ** 2;
	return sum / (height * (width - 1));
}

/** Mean grey difference of two crops after the best shift of up to 2 px. */
function difference(a, b) {
	let best = Infinity;
	for (let dy = -2; dy <= 2; dy++)
		for (let dx = -2; dx <= 2; dx++) {
			let sum = 0;
			let n = 0;
			for (let y = 2; y < a.height - 2; y++)
				for (let x = 2; x < a.width - 2; x++) {
					sum += Math.abs(a.g[y * a.width + x] - b.g[(y + dy) * b.width + x + dx]);
					n++;
				}
			best = Math.min(best, sum / n);
		}
	return best;
}

const CROP = { width: 480, height: 320 };
function centreCrop(box) {
	return {
		x: Math.round(box.x + box.width / 2 - CROP.width / 2),
		y: Math.round(box.y + box.height / 2 - CROP.height / 2),
		...CROP
	};
}

// ------------------------------------------------------------------ ours

function ourMarks() {
	const bench = { clicks: [], renders: [], shown: [] };
	Object.defineProperty(window, '__zoomBench', { value: bench });
	document.addEventListener('click', () => bench.clicks.push(performance.now()), true);
	new MutationObserver((records) => {
		for (const r of records) {
			if (r.attributeName !== 'data-rendered') continue;
			bench.renders.push(performance.now());
			window.__frameShown((at) => bench.shown.push(at));
		}
	}).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-rendered'] });
}

async function settledRenders(page, count) {
	// The render count settles: at least `count` renders and none for 400 ms.
	await page.waitForFunction(
		(n) => {
			const r = window.__zoomBench.renders;
			return r.length >= n && performance.now() - r[r.length - 1] > 400;
		},
		count,
		{ timeout: 180_000, polling: 100 }
	);
}

async function runOurs(doc) {
	const context = await browser.newContext({ viewport });
	const page = await context.newPage();
	await page.addInitScript(frameTimer);
	await page.addInitScript(ourMarks);
	await page.goto(`${server.url}/`);
	await page.getByRole('button', { name: /Choose PDF/ }).waitFor();
	await page.locator('input[type="file"]').first().setInputFiles(doc.path);
	await page.getByTestId('page-indicator').waitFor({ timeout: 120_000 });
	await settledRenders(page, 1);
	for (let n = 1; n < doc.page; n++) await page.keyboard.press('ArrowRight');
	await page
		.getByTestId('current-page')
		.filter({ hasText: String(doc.page) })
		.waitFor();
	await settledRenders(page, doc.page);
	const view = await page.getByTestId('pdf-viewer').boundingBox();
	const zoomIn = page.getByRole('button', { name: 'Zoom in', exact: true });
	const base = browserRssKb();
	const memory = memorySampler();
	const steps = [];
	let percent = 0;
	while (percent < 1000) {
		const before = await page.evaluate(() => window.__zoomBench.renders.length);
		await zoomIn.click();
		await settledRenders(page, before + 1);
		const { click, render } = await page.evaluate(() => ({
			click: window.__zoomBench.clicks.at(-1),
			render: window.__zoomBench.shown.at(-1)
		}));
		percent = Number((await page.getByTestId('zoom-level').textContent()).replace('%', ''));
		const cssWidth = await page
			.getByTestId('page-canvas')
			.evaluate((c) => c.getBoundingClientRect().width);
		const step = { percent, ms: render - click, cssWidth };
		if (LEVELS.some((l) => percent >= l && !steps.some((s) => s.crop && s.percent >= l))) {
			step.crop = await page.screenshot({ clip: centreCrop(view) });
		}
		steps.push(step);
	}
	const peak = memory.stop();
	await context.close();
	return { view, steps, memoryMb: (peak - base) / 1024 };
}

// ------------------------------------------------------------------ peer

async function runPeer(doc, view, ourSteps) {
	const context = await browser.newContext({ viewport });
	const page = await context.newPage();
	await page.addInitScript(frameTimer);
	await page.goto(`${server.url}/bench-peer/pdfjs-viewer.html`);
	await page.waitForFunction(() => window.__bench?.ready);
	// The peer's scroll container takes the place and size of our page view.
	await page.evaluate((v) => {
		const s = document.getElementById('viewerContainer').style;
		Object.assign(s, {
			inset: 'auto',
			left: `${v.x}px`,
			top: `${v.y}px`,
			width: `${v.width}px`,
			height: `${v.height}px`
		});
		window.__peerEvents = [];
	}, view);
	await page.locator('#file').setInputFiles(doc.path);
	await page.waitForFunction(() => window.__bench.marks.firstRender, null, { timeout: 120_000 });
	await page.evaluate(() => {
		const viewer = window.__bench.viewer;
		viewer.eventBus.on('pagerendered', (e) => {
			const event = { page: e.pageNumber, at: performance.now() };
			window.__peerEvents.push(event);
			window.__frameShown((at) => (event.shown = at));
		});
	});
	const base = browserRssKb();
	const memory = memorySampler();
	const steps = [];
	for (const ours of ourSteps) {
		const started = await page.evaluate(
			({ cssWidth, pageNumber }) => {
				const viewer = window.__bench.viewer;
				const container = document.getElementById('viewerContainer');
				const shown = viewer.getPageView(pageNumber - 1).viewport.width;
				const at = performance.now();
				window.__peerStep = { at, pageNumber };
				viewer.currentScale = (viewer.currentScale * cssWidth) / shown;
				// Centre the page in view, as ours is.
				const pageBox = viewer.getPageView(pageNumber - 1).div.getBoundingClientRect();
				const box = container.getBoundingClientRect();
				container.scrollLeft += pageBox.left + pageBox.width / 2 - (box.left + box.width / 2);
				container.scrollTop += pageBox.top + pageBox.height / 2 - (box.top + box.height / 2);
				return at;
			},
			{ cssWidth: ours.cssWidth, pageNumber: doc.page }
		);
		// Drawn again: a new "pagerendered" of the page, its view and detail
		// layer finished, and quiet for 400 ms.
		await page.waitForFunction(
			({ started, pageNumber }) => {
				const viewer = window.__bench.viewer;
				const events = window.__peerEvents.filter((e) => e.page === pageNumber && e.at > started);
				if (!events.length) return false;
				const view = viewer.getPageView(pageNumber - 1);
				const done = [view, view.detailView].every((v) => !v || v.renderingState === 3);
				return done && events.at(-1).shown && performance.now() - events.at(-1).at > 400;
			},
			{ started, pageNumber: doc.page },
			{ timeout: 180_000, polling: 100 }
		);
		const last = await page.evaluate(
			({ started, pageNumber }) =>
				window.__peerEvents.filter((e) => e.page === pageNumber && e.at > started).at(-1).shown,
			{ started, pageNumber: doc.page }
		);
		const step = { percent: ours.percent, ms: last - started };
		if (ours.crop) step.crop = await page.screenshot({ clip: centreCrop(view) });
		steps.push(step);
	}
	const peak = memory.stop();
	await context.close();
	return { steps, memoryMb: (peak - base) / 1024 };
}

// ------------------------------------------------------------------ race

const table = [];
try {
	const scratch = await (await browser.newContext()).newPage();
	await scratch.goto(`${server.url}/bench-peer/blank.html`);
	for (const doc of documents) {
		const ours = [];
		const peer = [];
		const loads = [];
		for (let i = 0; i < RUNS; i++) {
			const o = await runOurs(doc);
			ours.push(o);
			peer.push(await runPeer(doc, o.view, o.steps));
			loads.push(load());
		}
		const first = ours[0];
		console.log(`far zoom: ${doc.label}`);
		console.log(
			`  file: ${doc.path}; ${RUNS} runs each; view ${first.view.width}×${first.view.height} CSS px, ` +
				'device pixel ratio 1; click on "Zoom in" → the frame showing the area in view sharp'
		);
		console.log(
			'  fair: the same file, page, view size, CSS zoom at every step and pixels (checked below); ' +
				'the clock stops at the second animation frame after the last drawing of the step on both sides'
		);
		console.log('  zoom    ours (median)   PDF.js PDFViewer (median)');
		first.steps.forEach((s, i) => {
			const a = median(ours.map((r) => r.steps[i].ms));
			const b = median(peer.map((r) => r.steps[i].ms));
			console.log(
				`  ${String(s.percent).padStart(4)} %  ${a.toFixed(0).padStart(8)} ms   ${b.toFixed(0).padStart(8)} ms`
			);
		});
		const total = (runs) => median(runs.map((r) => r.steps.reduce((t, s) => t + s.ms, 0)));
		console.log(
			`  all ${first.steps.length} steps from the fitted page: ours ${total(ours).toFixed(0)} ms, ` +
				`PDF.js ${total(peer).toFixed(0)} ms`
		);
		table.push({
			step: `far zoom to 1000 %, ${doc.label}, all steps`,
			ours: total(ours),
			peer: total(peer),
			load: median(loads)
		});
		console.log(
			`  peak memory rise of the browser: ours ${median(ours.map((r) => r.memoryMb)).toFixed(0)} MiB, ` +
				`PDF.js ${median(peer.map((r) => r.memoryMb)).toFixed(0)} MiB`
		);
		for (let i = 0; i < first.steps.length; i++) {
			const a = first.steps[i].crop;
			const b = peer[0].steps[i].crop;
			if (!a || !b) continue;
			const ga = await grey(scratch, a);
			const gb = await grey(scratch, b);
			console.log(
				`  same pixels at ${first.steps[i].percent} %: ${CROP.width}×${CROP.height} crop at the view's centre, ` +
					`mean grey difference ${difference(ga, gb).toFixed(1)}/255, sharpness ours ${sharpness(ga).toFixed(1)}, ` +
					`PDF.js ${sharpness(gb).toFixed(1)}`
			);
		}
	}
	console.log('');
	printTable(table);
} finally {
	await browser.close();
	await server.close();
}
