// A jump far into the R reference manual (Debian's r-doc-pdf, refman.pdf,
// 2,415 pages): to page 2,000 and to the last page.
//
// - ours: the page navigator opened with its key (T), its column scrolled
//   with the mouse wheel to the page's item, and the item clicked; timed from
//   the click's press to the page canvas showing the page drawn (the wheel
//   steps here are the bench's, not a reader's pace, so the whole way is not
//   timed); clicked at once when the column stops, and again in another run
//   1.5 s after it stopped (the navigator's pictures of the pages in view
//   are then drawn or being drawn);
// - PDF.js's own PDFViewer component (bench/peer/pdfjs-viewer.html) in both
//   its modes (one page at a time, and its scrolling column), the same CSS
//   width: its page box, the page number typed and Enter pressed.
// Both timed to the frame that shows the page (bench/lib/frames.mjs), in one
// Chromium (no GPU, device pixel ratio 1); the same pixels.
import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { frameTimer, load, median, printTable } from './lib/frames.mjs';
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
			const page = Number(r.target.getAttribute('data-page'));
			window.__frameShown((at) => bench.renders.push({ page, at }));
		}
	}).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-rendered'] });
}

/** After the column stops: 'at once', or 'later' (1.5 s). */
const CLICK_WAITS = { 'at once': 0, '1.5 s later': 1500 };

async function runOurs(target, wait) {
	const context = await browser.newContext({ viewport });
	const page = await context.newPage();
	await page.addInitScript(frameTimer);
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
	if (wait > 0) await page.waitForTimeout(wait);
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

async function runPeer(target, view, cssWidth, mode) {
	const { context, page } = await openPeerViewer(browser, server, {
		viewport,
		view,
		cssWidth,
		file: MANUAL,
		mode,
		initScript: frameTimer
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
			window.__frameShown((at) => window.__peer.rendered.set(e.pageNumber, at))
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

const MODES = { page: 'PDF.js viewer, one page at a time', scroll: 'PDF.js viewer, scrolling' };

try {
	console.log(
		`page jump: refman.pdf (2,415 pages), ours through the page navigator, PDF.js viewer through its page box; ` +
			`median of ${RUNS} runs, view ${viewport.width}×${viewport.height}, device pixel ratio 1. ` +
			'How it is fair: one Chromium, the same file picked through a file input, the same view box and ' +
			'CSS width, both timed from the input (click press, Enter) to the frame that shows the page.'
	);
	const table = [];
	for (const target of TARGETS) {
		const peer = { page: [], scroll: [] };
		let sizes = null;
		let view = null;
		for (const [when, wait] of Object.entries(CLICK_WAITS)) {
			const ours = [];
			const loads = [];
			for (let i = 0; i < RUNS; i++) {
				const o = await runOurs(target, wait);
				ours.push(o.click);
				view ??= o;
				loads.push(load());
			}
			table.push({ target, when, ours: median(ours), load: median(loads) });
		}
		const loads = [];
		for (let i = 0; i < RUNS; i++) {
			for (const mode of Object.keys(MODES)) {
				const p = await runPeer(target, view.view, view.size.cssWidth, mode);
				peer[mode].push(p.time);
				if (mode === 'page') sizes ??= { ours: view.size, peer: p };
			}
			loads.push(load());
		}
		const same =
			Math.abs(sizes.ours.width - sizes.peer.width) <= 1 &&
			Math.abs(sizes.ours.height - sizes.peer.height) <= 1;
		console.log(
			`  to page ${target}: canvases ${sizes.ours.width}×${sizes.ours.height} vs ${sizes.peer.width}×${sizes.peer.height}` +
				(same ? ', same pixels' : ' NOT THE SAME PIXELS')
		);
		for (const row of table.filter((r) => r.target === target && r.peer === undefined)) {
			row.peers = Object.fromEntries(Object.keys(MODES).map((m) => [m, median(peer[m])]));
			row.peerLoad = median(loads);
		}
	}
	console.log('');
	printTable(
		table.flatMap((r) =>
			Object.entries(MODES).map(([mode, name]) => ({
				step: `to page ${r.target}, clicked ${r.when} after scrolling, vs ${name}`,
				ours: r.ours,
				peer: r.peers[mode],
				load: Math.max(r.load, r.peerLoad)
			}))
		)
	);
} finally {
	await browser.close();
	await server.close();
}
