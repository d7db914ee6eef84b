// Annotated export, timed from the click on "Export as PDF" to the bytes
// reaching the (stand-in) native save, on R's 2,415-page reference manual
// (Debian r-doc-pdf, 6.5 MB, made by pdfTeX with object streams) with 0, 1,
// 20 and 60 annotated pages, beside the same export of a 1-page document
// with 1 annotated page (the work the export cannot avoid: one page merged
// and embedded). Each annotated page carries strokes, a text box, an arrow,
// a stamp and a sticky note. Prints time, output size against the input,
// and the browser's peak memory rise during the export (does it grow with
// the annotated pages?), each beside its floor: PDF.js rendering the same
// pages at twice their size on an opaque canvas and encoding them as PNG,
// timed and measured the same way. The export pictures only the part of a
// page its annotations paint on, so with annotations all over the page the
// floor is the same work, and with one sticky note a page far less.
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
function storedAnnotations(annotated, noteOnly = false) {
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
	if (noteOnly) return { vantirpdf_sticky_note_annotations: notes };
	return {
		vantirpdf_drawings: drawings,
		vantirpdf_text_annotations: texts,
		vantirpdf_arrow_annotations: arrows,
		vantirpdf_stamp_annotations: stamps,
		vantirpdf_sticky_note_annotations: notes
	};
}

async function exportOnce(doc, annotated, noteOnly = false) {
	const docSize = sizeOf(doc);
	const pdfKey = `${doc}_${docSize}`;
	const context = await browser.newContext({ viewport: { width: 1280, height: 992 } });
	const page = await context.newPage();
	page.on('worker', () => {}); // see tests/e2e/bad-documents.spec.ts
	const stored = annotated.length ? storedAnnotations(annotated, noteOnly) : {};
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

const mib = (b) => `${(b / 1024 / 1024).toFixed(1)} MiB`;
const kib = (b) => `${(b / 1024).toFixed(0)} KiB`;

// Annotated pages of the manual spread over the whole document.
const twenty = Array.from({ length: 20 }, (_, i) => 1 + i * 120);
const sixty = Array.from({ length: 60 }, (_, i) => 1 + i * 40);
const cases = [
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
			const run = await exportOnce(c.doc, c.pages, c.noteOnly);
			results[k].ms.push(run.ms);
			results[k].last = run;
			if (c.pages.length === 0 || c.noteOnly) continue;
			const peer = await renderAndEncode(c.doc, c.pages);
			floor[k].ms.push(peer.ms);
			floor[k].last = peer;
		}
	}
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
} finally {
	await browser.close();
	await server.close();
	rmSync(docsDir, { recursive: true, force: true });
}
