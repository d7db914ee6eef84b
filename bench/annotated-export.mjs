// Annotated export, timed from the click on "Export as PDF" to the bytes
// reaching the (stand-in) native save, on R's 2,415-page reference manual
// (Debian r-doc-pdf, 6.5 MB, made by pdfTeX with object streams).
//
// First a race with PDF.js's own `saveDocument` of the same strokes as ink
// annotations (see saveDocumentOnce for how both sides do the same work),
// 20 annotated pages, interleaved runs; ours also with the page's backdrop
// blur switched off, to show the export's own part. Then (unless
// BENCH_EXPORT_ONLY_RACE=1) 0, 1, 20 and 60 annotated pages beside the same
// export of a 1-page document with 1 annotated page. Each annotated page
// carries strokes, a text box, an arrow, a stamp and a sticky note. Prints
// time, output size against the input, and the browser's peak memory rise
// during the export, each beside a reference: PDF.js rendering the same pages
// at twice their size on an opaque canvas and encoding them as PNG, timed
// and measured the same way. The export pictures no page: pen and
// highlighter strokes are written as paths, the other annotations as a
// see-through picture of the part they paint on, over the page's own content.
import { existsSync, mkdtempSync, rmSync, statSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { fixtures, makeFixtures } from '../tests/fixtures/make-fixtures.mjs';
import { fmt, installBenchHost, median } from './lib/bench-host.mjs';
import { browserRssKb } from './lib/memory.mjs';
import { startBench } from './lib/server.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const RACE_RUNS = Number(process.env.BENCH_RACE_RUNS ?? 5);
const MANUAL = '/usr/share/R/doc/manual/refman.pdf';

const fixturesDir = await makeFixtures();
// The served documents: the generated 1-page one and the real manual.
const docsDir = mkdtempSync(join(tmpdir(), 'vantir-export-bench-'));
symlinkSync(join(fixturesDir, fixtures.onePage), join(docsDir, fixtures.onePage));
const large = existsSync(MANUAL) ? 'refman.pdf' : fixtures.pages500;
symlinkSync(
	existsSync(MANUAL) ? MANUAL : join(fixturesDir, fixtures.pages500),
	join(docsDir, large)
);
if (large !== 'refman.pdf') console.log(`(${MANUAL} missing: tools/setup.sh installs r-doc-pdf)`);
const sizeOf = (name) => statSync(join(docsDir, name)).size;

const { server, browser } = await startBench({ root, docsDir });

/**
 * The stored collections of a document: the five kinds on every annotated
 * page, or only its sticky note with `noteOnly`.
 */
function storedAnnotations(annotated, mode) {
	const drawings = {};
	const texts = {};
	const arrows = {};
	const stamps = {};
	const notes = {};
	for (const n of annotated) {
		drawings[n] = [0, 1, 2].map((k) => ({
			tool: k === 2 ? 'highlight' : 'pencil',
			color: k === 2 ? '#FFEB3B' : '#2D3748',
			lineWidth: 2,
			points: Array.from({ length: 40 }, (_, i) => ({
				x: 80 + i * 11,
				y: 200 + k * 60 + Math.sin(i / 3) * 20,
				pressure: 1
			})),
			pageNumber: n
		}));
		texts[n] = [
			{
				id: `text_1_${n}`,
				pageNumber: n,
				x: 90,
				y: 420,
				text: `Note on page ${n}\nsecond line`,
				fontSize: 24,
				color: '#EF4444',
				fontFamily: 'ReenieBeanie, cursive',
				width: 200,
				height: 80,
				relativeX: 90 / 612,
				relativeY: 420 / 792,
				relativeWidth: 200 / 612,
				relativeHeight: 80 / 792
			}
		];
		arrows[n] = [
			{
				id: `arrow-1-${n}`,
				pageNumber: n,
				x1: 0,
				y1: 0,
				x2: 0,
				y2: 0,
				relativeX1: 0.2,
				relativeY1: 0.7,
				relativeX2: 0.6,
				relativeY2: 0.8,
				stroke: '#3B82F6',
				strokeWidth: 3,
				arrowHead: true
			}
		];
		stamps[n] = [
			{
				id: `stamp-1-${n}`,
				pageNumber: n,
				x: 0,
				y: 0,
				stampId: 'star',
				width: 32,
				height: 32,
				size: 32,
				rotation: 0,
				relativeX: 0.75,
				relativeY: 0.1,
				relativeSize: 0.1
			}
		];
		notes[n] = [
			{
				id: `sticky-note-1-${n}`,
				pageNumber: n,
				x: 380,
				y: 500,
				text: 'Remember to check the figures on this page before sending',
				fontSize: 18,
				fontFamily: 'ReenieBeanie, cursive',
				backgroundColor: '#FFF59D',
				width: 150,
				height: 100,
				relativeX: 380 / 612,
				relativeY: 500 / 792,
				relativeWidth: 150 / 612,
				relativeHeight: 100 / 792
			}
		];
	}
	if (mode === 'noteOnly') return { vantirpdf_sticky_note_annotations: notes };
	if (mode === 'strokesOnly') return { vantirpdf_drawings: drawings };
	return {
		vantirpdf_drawings: drawings,
		vantirpdf_text_annotations: texts,
		vantirpdf_arrow_annotations: arrows,
		vantirpdf_stamp_annotations: stamps,
		vantirpdf_sticky_note_annotations: notes
	};
}

async function exportOnce(doc, annotated, mode, { noBlur = false } = {}) {
	const docSize = sizeOf(doc);
	const pdfKey = `${doc}_${docSize}`;
	const context = await browser.newContext({ viewport: { width: 1280, height: 992 } });
	const page = await context.newPage();
	page.on('worker', () => {}); // see tests/e2e/bad-documents.spec.ts
	const stored = annotated.length ? storedAnnotations(annotated, mode) : {};
	if (noBlur) {
		// The page's frosted glass switched off, to see the export's own part.
		await page.addInitScript(() => {
			const style = document.createElement('style');
			style.textContent = '*, *::before, *::after { backdrop-filter: none !important; }';
			document.addEventListener('DOMContentLoaded', () => document.head.appendChild(style));
		});
	}
	await page.addInitScript(
		({ pdfKey, name, size, stored }) => {
			localStorage.setItem(
				'vantirpdf_current_pdf',
				JSON.stringify({ fileName: name, fileSize: size, pdfKey })
			);
			for (const [prefix, value] of Object.entries(stored)) {
				localStorage.setItem(`${prefix}_${pdfKey}`, JSON.stringify(value));
			}
			document.addEventListener(
				'click',
				(e) => {
					const item = e.target instanceof Element && e.target.closest('[role="menuitem"]');
					if (item && item.textContent?.includes('Export as PDF')) {
						window.__bench.marks.exportClick = performance.now();
					}
				},
				true
			);
		},
		{ pdfKey, name: doc, size: docSize, stored }
	);
	await installBenchHost(page, root, { path: `/home/bench/${doc}`, docUrl: `/bench-docs/${doc}` });
	await page.goto(`${server.url}/`);
	await page.waitForFunction(() => window.__bench.marks.firstRender, null, { timeout: 60_000 });
	await page.getByRole('button', { name: 'Export options', exact: true }).click();

	const cdp = await context.newCDPSession(page);
	await cdp.send('Performance.enable');
	const baseRss = browserRssKb() * 1024;
	let peakRss = baseRss;
	let peakHeap = 0;
	let sampling = true;
	const sampler = (async () => {
		while (sampling) {
			peakRss = Math.max(peakRss, browserRssKb() * 1024);
			const { metrics } = await cdp.send('Performance.getMetrics');
			const heap = metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? 0;
			peakHeap = Math.max(peakHeap, heap);
			await new Promise((r) => setTimeout(r, 25));
		}
	})();
	const { metrics: before } = await cdp.send('Performance.getMetrics');
	const baseHeap = before.find((m) => m.name === 'JSHeapUsedSize')?.value ?? 0;

	await page.getByRole('menuitem', { name: 'Export as PDF', exact: true }).click();
	await page.waitForFunction(() => window.__bench.exports.length > 0, null, { timeout: 120_000 });
	sampling = false;
	await sampler;
	const result = await page.evaluate(() => ({
		ms: window.__bench.exports[0].at - window.__bench.marks.exportClick,
		bytes: window.__bench.exports[0].bytes
	}));
	await context.close();
	return {
		...result,
		rssRise: peakRss - baseRss,
		peakRss,
		heapRise: peakHeap - baseHeap
	};
}

/**
 * The floor: each annotated page rendered at twice its size by PDF.js on an
 * opaque canvas and encoded as PNG, the bytes kept (an export must hold its
 * pictures until it writes them). Time per page, and the browser's peak
 * memory rise while doing it: what rendering the same pages costs whatever
 * the export does around it.
 */
async function renderAndEncode(doc, pages) {
	const context = await browser.newContext();
	const page = await context.newPage();
	page.on('worker', () => {});
	await page.goto(`${server.url}/bench-peer/blank.html`);
	await page.evaluate(
		async ({ url }) => {
			const lib = await import('/node_modules/pdfjs-dist/build/pdf.min.mjs');
			lib.GlobalWorkerOptions.workerSrc = '/node_modules/pdfjs-dist/build/pdf.worker.min.mjs';
			const data = new Uint8Array(await (await fetch(url)).arrayBuffer());
			window.benchDoc = await lib.getDocument({
				data,
				cMapUrl: '/node_modules/pdfjs-dist/cmaps/',
				cMapPacked: true,
				standardFontDataUrl: '/node_modules/pdfjs-dist/standard_fonts/'
			}).promise;
			await window.benchDoc.getPage(1);
		},
		{ url: `/bench-docs/${doc}` }
	);
	const baseRss = browserRssKb() * 1024;
	let peakRss = baseRss;
	let sampling = true;
	const sampler = (async () => {
		while (sampling) {
			peakRss = Math.max(peakRss, browserRssKb() * 1024);
			await new Promise((r) => setTimeout(r, 25));
		}
	})();
	const ms = await page.evaluate(
		async ({ pages }) => {
			const kept = [];
			const t0 = performance.now();
			for (const n of pages) {
				const page = await window.benchDoc.getPage(n);
				const viewport = page.getViewport({ scale: 2 });
				const canvas = document.createElement('canvas');
				canvas.width = Math.floor(viewport.width);
				canvas.height = Math.floor(viewport.height);
				const canvasContext = canvas.getContext('2d', { alpha: false });
				await page.render({ canvas, canvasContext, viewport }).promise;
				const blob = await new Promise((ok) => canvas.toBlob(ok, 'image/png'));
				kept.push(new Uint8Array(await blob.arrayBuffer()));
				canvas.width = canvas.height = 0;
				page.cleanup();
			}
			return (performance.now() - t0) / pages.length;
		},
		{ pages }
	);
	sampling = false;
	await sampler;
	await context.close();
	return { ms, rssRise: peakRss - baseRss };
}

/**
 * The peer: PDF.js's own save of the same strokes as ink annotations, in the
 * same Chromium, on the same file and pages. The document is open in PDF.js
 * (as ours is open in the page view), the strokes are handed to its
 * annotation storage the way its ink editor hands them over (a path of
 * points in page space, colour, width, opacity; the highlighter three times
 * as wide at 30 % opacity, as our export draws it), and `saveDocument()` is
 * timed to the bytes: PDF.js writes an incremental update with an ink
 * annotation and its appearance stream per stroke. Our side is timed from
 * the click on "Export as PDF" to the bytes at the save, carrying the same
 * strokes only (no text box, arrow, stamp or note, which the peer's ink
 * cannot express). Both keep the page's own content untouched and add
 * the strokes over it.
 */
async function saveDocumentOnce(doc, pages) {
	const strokes = storedAnnotations(pages, 'strokesOnly').vantirpdf_drawings;
	const context = await browser.newContext();
	const page = await context.newPage();
	page.on('worker', () => {});
	await page.goto(`${server.url}/bench-peer/blank.html`);
	const result = await page.evaluate(
		async ({ url, strokes }) => {
			const lib = await import('/node_modules/pdfjs-dist/build/pdf.min.mjs');
			lib.GlobalWorkerOptions.workerSrc = '/node_modules/pdfjs-dist/build/pdf.worker.min.mjs';
			const data = new Uint8Array(await (await fetch(url)).arrayBuffer());
			const pdf = await lib.getDocument({
				data,
				cMapUrl: '/node_modules/pdfjs-dist/cmaps/',
				cMapPacked: true,
				standardFontDataUrl: '/node_modules/pdfjs-dist/standard_fonts/'
			}).promise;
			await pdf.getPage(1);
			const t0 = performance.now();
			let id = 0;
			for (const [n, list] of Object.entries(strokes)) {
				const view = (await pdf.getPage(Number(n))).view; // [x0, y0, x1, y1]
				for (const stroke of list) {
					const highlight = stroke.tool === 'highlight';
					const thickness = (highlight ? 3 : 1) * stroke.lineWidth;
					const points = stroke.points.flatMap((p) => [view[0] + p.x, view[3] - p.y]);
					const line = new Float32Array(points.length * 3);
					for (let i = 0; i < points.length / 2; i++) {
						line.set([NaN, NaN, NaN, NaN, points[2 * i], points[2 * i + 1]], i * 6);
					}
					const xs = points.filter((_, i) => i % 2 === 0);
					const ys = points.filter((_, i) => i % 2 === 1);
					const hex = stroke.color.replace('#', '');
					pdf.annotationStorage.setValue(`bench_ink_${id++}`, {
						annotationType: lib.AnnotationEditorType.INK,
						color: [0, 2, 4].map((k) => parseInt(hex.slice(k, k + 2), 16)),
						thickness,
						opacity: highlight ? 0.3 : 1,
						paths: { lines: [line], points: [points] },
						pageIndex: Number(n) - 1,
						rect: [
							Math.min(...xs) - thickness,
							Math.min(...ys) - thickness,
							Math.max(...xs) + thickness,
							Math.max(...ys) + thickness
						],
						rotation: 0
					});
				}
			}
			const bytes = await pdf.saveDocument();
			const ms = performance.now() - t0;
			await pdf.destroy();
			return { ms, bytes: bytes.length };
		},
		{ url: `/bench-docs/${doc}`, strokes }
	);
	await context.close();
	return result;
}

const mib = (b) => `${(b / 1024 / 1024).toFixed(1)} MiB`;
const kib = (b) => `${(b / 1024).toFixed(0)} KiB`;

// Annotated pages of the manual spread over the whole document.
const twenty = Array.from({ length: 20 }, (_, i) => 1 + i * 120);
const sixty = Array.from({ length: 60 }, (_, i) => 1 + i * 40);
const ONLY_RACE = process.env.BENCH_EXPORT_ONLY_RACE === '1';
const cases = ONLY_RACE
	? []
	: [
			{ label: `1-page document, 1 annotated page`, doc: fixtures.onePage, pages: [1] },
			{ label: `${large}, no annotated page`, doc: large, pages: [] },
			{ label: `${large}, 1 annotated page`, doc: large, pages: [1200] },
			{ label: `${large}, 20 annotated pages`, doc: large, pages: twenty },
			{ label: `${large}, 60 annotated pages`, doc: large, pages: sixty },
			{
				label: `${large}, 20 pages with one sticky note each (no floor: the note's part is pictured)`,
				doc: large,
				pages: twenty,
				noteOnly: true
			}
		];

try {
	await exportOnce(large, [1]); // warm-up
	const results = cases.map(() => ({ ms: [], last: null }));
	const floor = cases.map(() => ({ ms: [], last: null }));
	for (let i = 0; i < RUNS; i++) {
		for (const [k, c] of cases.entries()) {
			const run = await exportOnce(c.doc, c.pages, c.noteOnly ? 'noteOnly' : undefined);
			results[k].ms.push(run.ms);
			results[k].last = run;
			if (c.pages.length === 0 || c.noteOnly) continue;
			const peer = await renderAndEncode(c.doc, c.pages);
			floor[k].ms.push(peer.ms);
			floor[k].last = peer;
		}
	}
	// The race with PDF.js's saveDocument: the 20 annotated pages, strokes only.
	const race = { ours: [], oursNoBlur: [], peer: [], bytes: {} };
	for (let i = 0; i < RACE_RUNS; i++) {
		const ours = await exportOnce(large, twenty, 'strokesOnly');
		const peer = await saveDocumentOnce(large, twenty);
		const noBlur = await exportOnce(large, twenty, 'strokesOnly', { noBlur: true });
		race.ours.push(ours.ms);
		race.peer.push(peer.ms);
		race.oursNoBlur.push(noBlur.ms);
		race.bytes = { ours: ours.bytes, peer: peer.bytes };
	}
	const list = (v) => v.map((x) => x.toFixed(0)).join(', ');
	console.log(
		`race: ${large}, 20 annotated pages, their strokes only (${RACE_RUNS} interleaved runs, medians)`
	);
	console.log(
		`  ours, click to saved bytes:                 ${fmt(median(race.ours))} [${list(race.ours)}]`
	);
	console.log(
		`  ours, the page's backdrop blur switched off: ${fmt(median(race.oursNoBlur))} [${list(race.oursNoBlur)}]`
	);
	console.log(
		`  PDF.js saveDocument, same strokes as ink:   ${fmt(median(race.peer))} [${list(race.peer)}]`
	);
	console.log(
		`  ratio ${(median(race.ours) / median(race.peer)).toFixed(2)}× as built, ` +
			`${(median(race.oursNoBlur) / median(race.peer)).toFixed(2)}× without the blur; ` +
			`output ${mib(race.bytes.ours)} (ours) and ${mib(race.bytes.peer)} (PDF.js)`
	);
	if (!ONLY_RACE) {
		const base = median(results[0].ms);
		console.log(`annotated export, click to saved bytes (${RUNS} runs each, medians)`);
		for (const [k, c] of cases.entries()) {
			const { ms, last } = results[k];
			const input = sizeOf(c.doc);
			console.log(`  ${c.label}:`);
			console.log(
				`    time ${fmt(median(ms))} [${ms.map((v) => v.toFixed(0)).join(', ')}]` +
					(k > 0 ? `, ${(median(ms) / base).toFixed(2)}× the 1-page export` : '')
			);
			console.log(
				`    output ${mib(last.bytes)} for ${mib(input)} in (+${kib(last.bytes - input)}` +
					(c.pages.length
						? `, ${kib((last.bytes - input) / c.pages.length)} per annotated page`
						: '') +
					')'
			);
			console.log(
				`    browser memory: rise ${mib(last.rssRise)} resident (peak ${mib(last.peakRss)}), JS heap rise ${mib(last.heapRise)}` +
					(floor[k].last
						? `; rendering and encoding these pages alone: rise ${mib(floor[k].last.rssRise)}`
						: '')
			);
		}
		const perPage = (median(results[3].ms) - median(results[1].ms)) / twenty.length;
		const floorMs = median(floor[3].ms);
		console.log(`  cost per annotated page (20 pages less none, ÷ 20): ${fmt(perPage)}`);
		console.log(`  PDF.js render at 2x + PNG, per page (floor):       ${fmt(floorMs)}`);
		console.log(
			`  ratio (per annotated page / floor):                ${(perPage / floorMs).toFixed(2)}`
		);
	}
} finally {
	await browser.close();
	await server.close();
	rmSync(docsDir, { recursive: true, force: true });
}
