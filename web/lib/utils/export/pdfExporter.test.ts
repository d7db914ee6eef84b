import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { PDFDocument, degrees } from 'pdf-lib';
import {
	QUADRANTS,
	pictureCanvas,
	opaqueCanvas,
	pixelCanvas,
	quadrantPng,
	readPpm,
	type RGB
} from '../../../../tests/support/pictures';

import { EncryptedDocumentError, PDFExporter, picturePlacement } from './pdfExporter';
import { pageStrokes } from './pagePicture';

const work = mkdtempSync(join(tmpdir(), 'vantir-export-'));
afterAll(() => rmSync(work, { recursive: true, force: true }));

/** Renders page `index` (0-based) of a PDF with poppler as a viewer shows it (CropBox, rotation). */
function renderPage(bytes: Uint8Array, index: number, dpi = 18) {
	const input = join(work, `in-${Math.random().toString(36).slice(2)}.pdf`);
	writeFileSync(input, bytes);
	const out = join(work, `out-${Math.random().toString(36).slice(2)}`);
	execFileSync('pdftoppm', [
		'-cropbox',
		'-r',
		String(dpi),
		'-f',
		String(index + 1),
		'-l',
		String(index + 1),
		'-singlefile',
		input,
		out
	]);
	return readPpm(readFileSync(`${out}.ppm`));
}

function near(actual: RGB, expected: RGB) {
	return actual.every((v, i) => Math.abs(v - expected[i]) < 40);
}

describe('annotated export geometry', () => {
	// Each page: its boxes and turn, and the size it shows at (what PDF.js
	// reports at scale 1 and what the merged picture is drawn for).
	const cases = [
		{ name: 'plain page', rotate: 0, crop: null, shown: [612, 792] },
		{ name: 'turned 90°', rotate: 90, crop: null, shown: [792, 612] },
		{ name: 'turned 180°', rotate: 180, crop: null, shown: [612, 792] },
		{ name: 'turned 270°', rotate: 270, crop: null, shown: [792, 612] },
		{
			name: 'CropBox away from the origin',
			rotate: 0,
			crop: [320, 420, 260, 330],
			shown: [260, 330]
		},
		{ name: 'CropBox and turned 90°', rotate: 90, crop: [50, 100, 400, 500], shown: [500, 400] },
		{ name: 'CropBox and turned 270°', rotate: 270, crop: [60, 30, 300, 420], shown: [420, 300] }
	] as const;

	const embeddings = [
		['pixels', (w: number, h: number) => pixelCanvas(w, h)],
		['PNG', (w: number, h: number) => pictureCanvas(w, h, quadrantPng(16, 16))]
	] as const;
	const table = cases.flatMap((c) => embeddings.map(([how, canvas]) => ({ ...c, how, canvas })));

	it.each(table)('$name ($how): the picture covers the visible page, upright', async (c) => {
		const source = await PDFDocument.create();
		const page = source.addPage([612, 792]);
		page.drawRectangle({ x: 0, y: 0, width: 612, height: 792, borderWidth: 1 });
		if (c.crop) page.setCropBox(c.crop[0], c.crop[1], c.crop[2], c.crop[3]);
		page.setRotation(degrees(c.rotate));
		source.addPage([612, 792]); // an untouched second page
		const exporter = new PDFExporter();
		exporter.setOriginalPDF(await source.save());
		const [W, H] = c.shown;
		exporter.setPageCanvas(1, c.canvas(W * 2, H * 2));
		const out = await exporter.exportToPDF();

		const saved = await PDFDocument.load(out);
		expect(saved.getPageCount()).toBe(2);
		const shown = renderPage(out, 0);
		// The rendered page keeps the shown proportions.
		expect(shown.width / shown.height).toBeCloseTo(W / H, 1);
		const probe = (fx: number, fy: number) => shown.at(fx * shown.width, fy * shown.height);
		expect(near(probe(0.1, 0.1), QUADRANTS.topLeft)).toBe(true);
		expect(near(probe(0.9, 0.1), QUADRANTS.topRight)).toBe(true);
		expect(near(probe(0.1, 0.9), QUADRANTS.bottomLeft)).toBe(true);
		expect(near(probe(0.9, 0.9), QUADRANTS.bottomRight)).toBe(true);
		// Corners too: nothing of the page shows around the picture.
		expect(near(probe(0.01, 0.01), QUADRANTS.topLeft)).toBe(true);
		expect(near(probe(0.99, 0.99), QUADRANTS.bottomRight)).toBe(true);
	});

	it('a picture that is not opaque lets the page show through (soft mask)', async () => {
		const source = await PDFDocument.create();
		const page = source.addPage([612, 792]);
		page.drawRectangle({ x: 0, y: 396, width: 306, height: 396 }); // black, top left
		const exporter = new PDFExporter();
		exporter.setOriginalPDF(await source.save());
		// Top-left quadrant fully transparent, the rest opaque.
		exporter.setPageCanvas(
			1,
			pixelCanvas(612, 792, (x, y) => (x < 306 && y < 396 ? 0 : 255))
		);
		const out = await exporter.exportToPDF();
		const shown = renderPage(out, 0);
		const probe = (fx: number, fy: number) => shown.at(fx * shown.width, fy * shown.height);
		expect(near(probe(0.2, 0.2), [0, 0, 0])).toBe(true);
		expect(near(probe(0.8, 0.2), QUADRANTS.topRight)).toBe(true);
		expect(near(probe(0.8, 0.8), QUADRANTS.bottomRight)).toBe(true);
	});

	it('places the picture in page coordinates for each turn', async () => {
		const doc = await PDFDocument.create();
		const page = doc.addPage([612, 792]);
		page.setCropBox(50, 100, 400, 500);
		const expected = {
			0: { x: 50, y: 100, width: 400, height: 500, rotate: 0 },
			90: { x: 450, y: 100, width: 500, height: 400, rotate: 90 },
			180: { x: 450, y: 600, width: 400, height: 500, rotate: 180 },
			270: { x: 50, y: 600, width: 500, height: 400, rotate: 270 }
		};
		for (const [turn, placement] of Object.entries(expected)) {
			page.setRotation(degrees(Number(turn)));
			expect(picturePlacement(page)).toEqual(placement);
		}
		page.setRotation(degrees(-90)); // same as 270
		expect(picturePlacement(page).rotate).toBe(270);
	});

	it('a CropBox reaching outside the MediaBox is clipped to it', async () => {
		const doc = await PDFDocument.create();
		const page = doc.addPage([612, 792]);
		page.setCropBox(-20, -20, 700, 900);
		expect(picturePlacement(page)).toEqual({ x: 0, y: 0, width: 612, height: 792, rotate: 0 });
	});
});

describe('exportToPDF', () => {
	it('without pictures re-saves the original with the same pages', async () => {
		const source = await PDFDocument.create();
		for (let i = 0; i < 3; i++) source.addPage([300 + i, 400]);
		const exporter = new PDFExporter();
		exporter.setOriginalPDF(await source.save());
		const saved = await PDFDocument.load(await exporter.exportToPDF());
		expect(saved.getPages().map((p) => p.getWidth())).toEqual([300, 301, 302]);
	});

	/** A two-page document, plainly saved, then changed as the case needs. */
	async function twoPages(): Promise<Uint8Array> {
		const source = await PDFDocument.create();
		source.addPage([612, 792]);
		source.addPage([612, 792]);
		return source.save();
	}
	const structures = [
		{ name: 'a readable file', appended: true, readable: true, make: twoPages },
		{
			name: 'an encrypted file',
			appended: false,
			// Neither way can write into it: pdf-lib would keep the file's cipher
			// and write the picture in the clear.
			readable: false,
			refused: true,
			make: async () => {
				const input = join(work, 'plain.pdf');
				const output = join(work, 'encrypted.pdf');
				writeFileSync(input, await twoPages());
				execFileSync('qpdf', [
					'--object-streams=disable',
					'--encrypt',
					'',
					'owner',
					'256',
					'--',
					input,
					output
				]);
				return new Uint8Array(readFileSync(output));
			}
		},
		{
			name: 'a file whose startxref points nowhere',
			appended: false,
			readable: true,
			make: async () => {
				const text = Buffer.from(await twoPages()).toString('latin1');
				return new Uint8Array(
					Buffer.from(text.replace(/startxref\s+\d+/, 'startxref\n9'), 'latin1')
				);
			}
		}
	];

	// A picture read from the canvas, and an opaque canvas's PNG rows.
	const canvases = [
		{ canvas: 'pixels', draw: (w: number, h: number) => pixelCanvas(w, h) },
		{ canvas: 'PNG rows', draw: opaqueCanvas }
	];
	it.each(structures.flatMap((s) => canvases.map((c) => ({ ...s, ...c }))))(
		'$name ($canvas): appended update when the structure allows, else the whole document rewritten',
		async ({ appended, readable, make, draw, ...rest }) => {
			const original = await make();
			const exporter = new PDFExporter();
			exporter.setOriginalPDF(original);
			await exporter.addPagePicture(2, draw(1224, 1584));
			if ('refused' in rest) {
				// The caller then takes PDF.js's plain copy or pictures every page.
				await expect(exporter.exportOver(original)).rejects.toBeInstanceOf(EncryptedDocumentError);
				return;
			}
			const out = await exporter.exportOver(original);
			const prefix = Buffer.from(out.subarray(0, original.length)).equals(Buffer.from(original));
			expect(prefix).toBe(appended);
			const saved = await PDFDocument.load(out, { ignoreEncryption: true });
			expect(saved.getPageCount()).toBe(2);
			if (readable) expect(near(renderPage(out, 1).at(3, 3), QUADRANTS.topLeft)).toBe(true);
		}
	);

	it.each(
		structures
			.filter((s) => s.readable)
			.flatMap((s) => [
				{ ...s, canvas: 'PNG rows', draw: opaqueCanvas },
				{
					...s,
					canvas: 'kept canvas, embedded as PNG',
					draw: (w: number, h: number) => pictureCanvas(w, h)
				}
			])
	)(
		'$name ($canvas): a picture of part of the page covers that part only',
		async ({ make, draw }) => {
			const exporter = new PDFExporter();
			exporter.setOriginalPDF(await make());
			const lowerHalf = { left: 0, top: 0.5, right: 1, bottom: 1 };
			await exporter.addPagePicture(1, draw(1224, 792), lowerHalf);
			const shown = renderPage(await exporter.exportToPDF(), 0);
			const at = (fx: number, fy: number) => shown.at(fx * shown.width, fy * shown.height);
			expect(near(at(0.5, 0.25), [255, 255, 255])).toBe(true);
			expect(near(at(0.1, 0.6), QUADRANTS.topLeft)).toBe(true);
			expect(near(at(0.9, 0.95), QUADRANTS.bottomRight)).toBe(true);
		}
	);

	it.each(structures.filter((s) => s.readable))(
		'$name: strokes written as paths over the page, the highlighter multiplied',
		async ({ make }) => {
			const original = await make();
			const exporter = new PDFExporter();
			exporter.addPageStrokes(
				2,
				pageStrokes([
					{
						tool: 'pencil',
						color: '#ff0000',
						lineWidth: 80,
						points: [
							{ x: 60, y: 200 },
							{ x: 550, y: 200 }
						]
					},
					{
						tool: 'highlight',
						color: '#0000ff',
						lineWidth: 30,
						points: [
							{ x: 60, y: 600 },
							{ x: 550, y: 600 }
						]
					}
				])
			);
			const out = await exporter.exportOver(original);
			const shown = renderPage(out, 1);
			const at = (x: number, y: number) =>
				shown.at((x / 612) * shown.width, (y / 792) * shown.height);
			expect(near(at(300, 200), [255, 0, 0])).toBe(true);
			// White multiplied by blue at 30 %: red and green at 70 %.
			expect(near(at(300, 600), [179, 179, 255])).toBe(true);
			expect(near(at(300, 400), [255, 255, 255])).toBe(true);
			expect(near(renderPage(out, 0).at(20, 20), [255, 255, 255])).toBe(true);
		}
	);

	it('takes a registered picture at once and frees its canvas', async () => {
		const exporter = new PDFExporter();
		exporter.setOriginalPDF(await twoPages());
		const canvas = pixelCanvas(612, 792);
		await exporter.addPagePicture(1, canvas);
		expect([canvas.width, canvas.height]).toEqual([0, 0]);
		expect(exporter.canvasElements.size).toBe(0);
		const shown = renderPage(await exporter.exportToPDF(), 0);
		expect(near(shown.at(shown.width * 0.9, shown.height * 0.9), QUADRANTS.bottomRight)).toBe(true);
	});

	it('requires the original', async () => {
		await expect(new PDFExporter().exportToPDF()).rejects.toThrow('No original PDF loaded');
	});

	it('falls back to a document of the pictured pages at 0.75 pt per pixel', async () => {
		const exporter = new PDFExporter();
		exporter.setOriginalPDF(new TextEncoder().encode('not a pdf at all'));
		exporter.setPageCanvas(5, pictureCanvas(1224, 1584));
		exporter.setPageCanvas(2, pictureCanvas(1224, 1584));
		const saved = await PDFDocument.load(await exporter.exportToPDF());
		expect(saved.getPages().map((p) => [p.getWidth(), p.getHeight()])).toEqual([
			[918, 1188],
			[918, 1188]
		]);
	});

	it.each([
		['no pictures', [], 'No rendered pages available for export'],
		['a null picture', [[3, null]], 'Canvas for page 3 is null'],
		[
			'a picture without size',
			[[4, { width: 0, height: 10 }]],
			'Invalid canvas dimensions for page 4: width=0, height=10'
		]
	] as const)(
		'reports both failures when the fallback fails too (%s)',
		async (_n, pics, fallback) => {
			const exporter = new PDFExporter();
			exporter.setOriginalPDF(new TextEncoder().encode('garbage'));
			for (const [n, canvas] of pics)
				exporter.setPageCanvas(n, canvas as unknown as HTMLCanvasElement);
			const error: Error = await exporter.exportToPDF().catch((e) => e);
			expect(error.message).toMatch(/^Failed to export annotated PDF: Primary load error: /);
			expect(error.message).toContain(`. Fallback error: ${fallback}`);
		}
	);
});
