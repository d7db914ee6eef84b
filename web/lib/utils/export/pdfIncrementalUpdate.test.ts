// The incremental update checked the way other programs read it: qpdf's
// structure check, poppler's text extraction and poppler's pixels on plain,
// turned, cropped and inherited-attribute pages, for the three kinds of
// cross-reference structure, a second export of an exported file, a real
// document from Debian's documentation, and the files it must refuse.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { afterAll, describe, expect, it } from 'vitest';
import { PDFDocument, StandardFonts, degrees, rgb } from 'pdf-lib';
import {
	QUADRANTS,
	quadrantPng,
	readPpm,
	type Ppm,
	type RGB
} from '../../../../tests/support/pictures';
import {
	PdfStructureError,
	appendPagePictures,
	type NumberedPagePicture
} from './pdfIncrementalUpdate';
import { PdfFileReader } from './pdfFileReader';
import { pageStrokes, pngImageData, type PageStroke, type PictureRegion } from './pagePicture';

const work = mkdtempSync(join(tmpdir(), 'vantir-update-'));
afterAll(() => rmSync(work, { recursive: true, force: true }));
let fileCount = 0;

function save(bytes: Uint8Array): string {
	const path = join(work, `f${fileCount++}.pdf`);
	writeFileSync(path, bytes);
	return path;
}

/** qpdf's verdict: exit status 0 and no warnings. */
function qpdfCheck(bytes: Uint8Array): string {
	const run = spawnSync('qpdf', ['--check', save(bytes)], { encoding: 'utf8' });
	return run.status === 0 && !/WARNING/i.test(run.stdout + run.stderr)
		? 'ok'
		: run.stdout + run.stderr;
}

function pageText(bytes: Uint8Array, page: number): string {
	return execFileSync('pdftotext', ['-f', String(page), '-l', String(page), save(bytes), '-'], {
		encoding: 'utf8'
	});
}

function pageCount(bytes: Uint8Array): number {
	const info = execFileSync('pdfinfo', [save(bytes)], { encoding: 'utf8' });
	return Number(/Pages:\s+(\d+)/.exec(info)![1]);
}

/** Page `page` (from 1) as a viewer shows it: CropBox, rotation. */
function render(bytes: Uint8Array, page: number, dpi = 24): Ppm {
	const out = join(work, `r${fileCount++}`);
	execFileSync('pdftoppm', [
		'-cropbox',
		'-r',
		String(dpi),
		'-f',
		String(page),
		'-l',
		String(page),
		'-singlefile',
		save(bytes),
		out
	]);
	return readPpm(readFileSync(`${out}.ppm`));
}

const near = (a: RGB, b: RGB) => a.every((v, i) => Math.abs(v - b[i]) < 40);
const at = (p: Ppm, fx: number, fy: number) => p.at(fx * p.width, fy * p.height);

/** A quadrant picture (QUADRANTS colours) compressed as the exporter does. */
function quadrantPicture(
	pageNumber: number,
	width = 40,
	height = 40,
	region?: PictureRegion,
	alpha?: (x: number, y: number) => number
): NumberedPagePicture {
	const rgbRows = Buffer.alloc(width * height * 3);
	const alphaRows = alpha ? Buffer.alloc(width * height) : null;
	for (let y = 0; y < height; y++) {
		for (let x = 0; x < width; x++) {
			const c =
				QUADRANTS[`${y < height / 2 ? 'top' : 'bottom'}${x < width / 2 ? 'Left' : 'Right'}`];
			rgbRows.set(c, (y * width + x) * 3);
			if (alphaRows && alpha) alphaRows[y * width + x] = alpha(x, y);
		}
	}
	return {
		pageNumber,
		width,
		height,
		rgb: new Uint8Array(deflateSync(rgbRows)),
		alpha: alphaRows ? new Uint8Array(deflateSync(alphaRows)) : null,
		region
	};
}

/** The picture shows upright over the whole shown page. */
function expectQuadrants(p: Ppm, region: PictureRegion = { left: 0, top: 0, right: 1, bottom: 1 }) {
	const fx = (f: number) => region.left + f * (region.right - region.left);
	const fy = (f: number) => region.top + f * (region.bottom - region.top);
	expect(near(at(p, fx(0.1), fy(0.1)), QUADRANTS.topLeft)).toBe(true);
	expect(near(at(p, fx(0.9), fy(0.1)), QUADRANTS.topRight)).toBe(true);
	expect(near(at(p, fx(0.1), fy(0.9)), QUADRANTS.bottomLeft)).toBe(true);
	expect(near(at(p, fx(0.9), fy(0.9)), QUADRANTS.bottomRight)).toBe(true);
}

/** Same picture, pixel for pixel. */
function samePixels(a: Ppm, b: Ppm): boolean {
	if (a.width !== b.width || a.height !== b.height) return false;
	for (let y = 0; y < a.height; y += 3) {
		for (let x = 0; x < a.width; x += 3) {
			if (a.at(x, y).some((v, i) => v !== b.at(x, y)[i])) return false;
		}
	}
	return true;
}

/**
 * Four pages with text: plain; turned 90° and cropped; turned 270°; cropped
 * away from the origin. Saved with a classic table or with object streams.
 */
async function pdfLibDocument(objectStreams: boolean): Promise<Uint8Array> {
	const doc = await PDFDocument.create();
	const font = await doc.embedFont(StandardFonts.Helvetica);
	const shapes = [
		{ rotate: 0, crop: null },
		{ rotate: 90, crop: [40, 60, 400, 500] },
		{ rotate: 270, crop: null },
		{ rotate: 0, crop: [300, 400, 280, 330] }
	] as const;
	shapes.forEach((shape, i) => {
		const page = doc.addPage([612, 792]);
		page.drawRectangle({ x: 0, y: 0, width: 612, height: 792, color: rgb(0.9, 0.9, 0.9) });
		page.drawText(`Original text of page ${i + 1}`, { x: 320, y: 600, size: 12, font });
		if (shape.crop) page.setCropBox(shape.crop[0], shape.crop[1], shape.crop[2], shape.crop[3]);
		page.setRotation(degrees(shape.rotate));
	});
	return doc.save({ useObjectStreams: objectStreams });
}

/**
 * A hybrid file written by hand: a classic table plus a cross-reference
 * stream (/XRefStm) for the objects kept in an object stream, among them
 * page 1 and the font. Page 1 takes its MediaBox, its 90° turn and its
 * resources from the page tree; page 2 overrides the turn and is cropped.
 */
function hybridDocument(): Uint8Array {
	const parts: string[] = ['%PDF-1.5\n%\xe2\xe3\xcf\xd3\n'];
	const offsets: number[] = [];
	const length = () => parts.reduce((n, p) => n + p.length, 0);
	const object = (n: number, body: string) => {
		offsets[n] = length();
		parts.push(`${n} 0 obj\n${body}\nendobj\n`);
	};
	const stream = (dict: string, data: string) =>
		`<< ${dict} /Length ${data.length} >>\nstream\n${data}\nendstream`;
	const content = (text: string) =>
		`0.9 g 0 0 400 300 re f 0 g BT /F1 14 Tf 30 150 Td (${text}) Tj ET`;

	object(1, '<< /Type /Catalog /Pages 2 0 R >>');
	object(
		2,
		'<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 /MediaBox [0 0 400 300] /Rotate 90 /Resources << /Font << /F1 6 0 R >> >> >>'
	);
	object(4, stream('', content('Hybrid page one')));
	const page1 = '<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>';
	const font = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>';
	const header = `3 0 6 ${page1.length + 1}`;
	const packed = `${header}\n${page1}\n${font}`;
	object(5, stream(`/Type /ObjStm /N 2 /First ${header.length + 1}`, packed));
	object(8, '<< /Type /Page /Parent 2 0 R /Contents 9 0 R /Rotate 0 /CropBox [20 30 380 290] >>');
	object(9, stream('', content('Hybrid page two')));
	// The hidden stream: objects 3 and 6 are in object stream 5.
	const rows = String.fromCharCode(2, 0, 5, 0, 2, 0, 5, 1);
	object(7, stream('/Type /XRef /Size 10 /W [1 2 1] /Index [3 1 6 1]', rows));
	const xrefAt = length();
	// The table leaves out the two compressed objects, as such files do.
	const row = (n: number) =>
		n === 0 ? '0000000000 65535 f\r\n' : `${String(offsets[n]).padStart(10, '0')} 00000 n\r\n`;
	let table = 'xref\n';
	for (const [first, count] of [
		[0, 3],
		[4, 2],
		[7, 3]
	]) {
		table += `${first} ${count}\n`;
		for (let n = first; n < first + count; n++) table += row(n);
	}
	parts.push(table);
	parts.push(
		`trailer\n<< /Size 10 /Root 1 0 R /XRefStm ${offsets[7]} >>\nstartxref\n${xrefAt}\n%%EOF\n`
	);
	return Uint8Array.from(parts.join(''), (c) => c.charCodeAt(0));
}

const structures = [
	{
		name: 'classic table',
		make: () => pdfLibDocument(false),
		pages: 4,
		textOf: (n: number) => `Original text of page ${n}`
	},
	{
		name: 'object streams',
		make: () => pdfLibDocument(true),
		pages: 4,
		textOf: (n: number) => `Original text of page ${n}`
	},
	{
		name: 'hybrid',
		make: async () => hybridDocument(),
		pages: 2,
		textOf: (n: number) => `Hybrid page ${n === 1 ? 'one' : 'two'}`
	}
];

describe('incremental update', () => {
	it('the hand-written hybrid fixture is itself a sound file that poppler reads', () => {
		expect(qpdfCheck(hybridDocument())).toBe('ok');
		expect(pageText(hybridDocument(), 1)).toContain('Hybrid page one');
	});

	it.each(structures)(
		'$name: appended after every original byte, sound, text kept, pictures upright on every shape of page',
		async ({ make, pages, textOf }) => {
			const original = await make();
			const pictured = Array.from({ length: pages }, (_, i) => i + 1).filter((n) => n !== 3);
			const out = await appendPagePictures(
				original,
				pictured.map((n) => quadrantPicture(n))
			);
			expect(Buffer.from(out.subarray(0, original.length)).equals(Buffer.from(original))).toBe(
				true
			);
			expect(qpdfCheck(out)).toBe('ok');
			expect(pageCount(out)).toBe(pages);
			for (let n = 1; n <= pages; n++) {
				expect(pageText(out, n)).toContain(textOf(n));
				if (pictured.includes(n)) expectQuadrants(render(out, n));
				else expect(samePixels(render(out, n), render(original, n))).toBe(true);
			}
		}
	);

	it.each(structures)(
		'$name: the new section is of the kind the file uses and points back with /Prev',
		async ({ make }) => {
			const original = await make();
			const reader = await PdfFileReader.open(original);
			const out = await appendPagePictures(original, [quadrantPicture(1)]);
			const tail = Buffer.from(out.subarray(original.length)).toString('latin1');
			expect(tail).toContain(`/Prev ${reader.startXref}`);
			if (reader.newestIsStream) {
				expect(tail).toMatch(/\/Type \/XRef/);
				expect(tail).not.toMatch(/^xref$/m);
			} else {
				expect(tail).toMatch(/^xref$/m);
				expect(tail).toMatch(/^trailer$/m);
			}
		}
	);

	it.each(structures)('$name: a second export of an exported file', async ({ make, pages }) => {
		const original = await make();
		const first = await appendPagePictures(original, [quadrantPicture(1)]);
		// The second export draws a picture of the top-left quarter on page 1
		// again and a whole picture on the last page.
		const quarter = { left: 0, top: 0, right: 0.5, bottom: 0.5 };
		const second = await appendPagePictures(first, [
			quadrantPicture(1, 20, 20, quarter),
			quadrantPicture(pages)
		]);
		expect(Buffer.from(second.subarray(0, first.length)).equals(Buffer.from(first))).toBe(true);
		expect(qpdfCheck(second)).toBe('ok');
		const page1 = render(second, 1);
		expectQuadrants(page1, quarter);
		// Outside the quarter the first export's picture still shows.
		expect(near(at(page1, 0.9, 0.9), QUADRANTS.bottomRight)).toBe(true);
		expect(near(at(page1, 0.9, 0.1), QUADRANTS.topRight)).toBe(true);
		expectQuadrants(render(second, pages));
	});

	it('a picture of part of the page covers that part only; the page shows around it', async () => {
		const original = await pdfLibDocument(true);
		const region = { left: 0.5, top: 0.25, right: 0.9, bottom: 0.75 };
		for (const page of [1, 2, 3]) {
			const out = await appendPagePictures(original, [quadrantPicture(page, 40, 50, region)]);
			const shown = render(out, page);
			expectQuadrants(shown, region);
			const grey: RGB = [230, 230, 230];
			expect(near(at(shown, 0.2, 0.1), grey)).toBe(true);
			expect(near(at(shown, 0.95, 0.9), grey)).toBe(true);
		}
	});

	it('a picture that is not opaque lets the page show through', async () => {
		const original = await pdfLibDocument(false);
		// Left half transparent.
		const picture = quadrantPicture(1, 40, 40, undefined, (x) => (x < 20 ? 0 : 255));
		const shown = render(await appendPagePictures(original, [picture]), 1);
		expect(near(at(shown, 0.2, 0.2), [230, 230, 230])).toBe(true);
		expect(near(at(shown, 0.8, 0.2), QUADRANTS.topRight)).toBe(true);
	});

	it('strokes written as paths land where they show on every shape of page; a highlighter tints', async () => {
		const original = await pdfLibDocument(true);
		const doc = await PDFDocument.load(original);
		const strokes = new Map<number, PageStroke[]>();
		const shown: [number, number][] = [];
		for (const [i, page] of doc.getPages().entries()) {
			const box = page.getCropBox();
			const turned = page.getRotation().angle % 180 !== 0;
			const [W, H] = turned ? [box.height, box.width] : [box.width, box.height];
			shown.push([W, H]);
			strokes.set(i + 1, [
				// A red pen line across the upper quarter, a blue highlighter across the lower.
				...pageStrokes([
					{
						tool: 'pencil',
						color: '#ff0000',
						lineWidth: H / 10,
						points: [
							{ x: W * 0.1, y: H * 0.25 },
							{ x: W * 0.9, y: H * 0.25 }
						]
					},
					{
						tool: 'highlight',
						color: '#0000ff',
						lineWidth: H / 30,
						points: [
							{ x: W * 0.1, y: H * 0.75 },
							{ x: W * 0.9, y: H * 0.75 }
						]
					}
				])
			]);
		}
		const out = await appendPagePictures(original, [], strokes);
		expect(qpdfCheck(out)).toBe('ok');
		for (let n = 1; n <= shown.length; n++) {
			const page = render(out, n);
			expect(near(at(page, 0.5, 0.25), [255, 0, 0])).toBe(true);
			expect(near(at(page, 0.5, 0.5), [230, 230, 230])).toBe(true);
			// Grey 230 multiplied by blue at 30 %: red and green fall to 70 %.
			expect(near(at(page, 0.5, 0.75), [161, 161, 230])).toBe(true);
			expect(near(at(page, 0.03, 0.25), [230, 230, 230])).toBe(true);
			expect(pageText(out, n)).toContain(`Original text of page ${n}`);
		}
	});

	it('a multiplied picture (a highlighter) tints the page under it; a plain one covers it', async () => {
		const doc = await PDFDocument.create();
		const page = doc.addPage([612, 792]);
		page.drawRectangle({ x: 0, y: 0, width: 612, height: 792, color: rgb(0.2, 0.4, 1) });
		const original = await doc.save();
		const blue: RGB = [51, 102, 255];
		// Left half see-through: the page shows there as it is.
		const picture = quadrantPicture(1, 40, 40, undefined, (x) => (x < 20 ? 0 : 255));
		const multiplied = render(
			await appendPagePictures(original, [{ ...picture, blend: 'Multiply' }]),
			1
		);
		expect(near(at(multiplied, 0.2, 0.2), blue)).toBe(true);
		// Green over blue multiplies to (0, 102, 0); yellow to (51, 102, 0).
		expect(near(at(multiplied, 0.8, 0.2), [0, 102, 0])).toBe(true);
		expect(near(at(multiplied, 0.8, 0.8), [51, 102, 0])).toBe(true);
		const plain = render(await appendPagePictures(original, [picture]), 1);
		expect(near(at(plain, 0.2, 0.2), blue)).toBe(true);
		expect(near(at(plain, 0.8, 0.2), QUADRANTS.topRight)).toBe(true);
	});

	it.each(structures)(
		'$name: a picture of PNG-filtered rows shows as the plain one',
		async ({ make }) => {
			const original = await make();
			// Wide enough that a wrongly undone filter smears colour across the page.
			const plain = quadrantPicture(1, 60, 40);
			const rows = pngImageData(quadrantPng(60, 40), 60, 40)!;
			const png = { ...plain, rgb: rows, pngRows: true };
			const out = await appendPagePictures(original, [png]);
			expect(qpdfCheck(out)).toBe('ok');
			const shown = render(out, 1, 48);
			expectQuadrants(shown);
			const reference = render(await appendPagePictures(original, [plain]), 1, 48);
			expect(samePixels(shown, reference)).toBe(true);
		}
	);

	it('without pictures gives the original bytes unchanged', async () => {
		const original = await pdfLibDocument(true);
		expect(await appendPagePictures(original, [])).toBe(original);
	});

	it('leaves dictionaries that pages share untouched', async () => {
		// Both pages of the hybrid file take their resources from the page tree.
		const original = hybridDocument();
		const out = await appendPagePictures(original, [quadrantPicture(1)]);
		const tail = Buffer.from(out.subarray(original.length)).toString('latin1');
		expect(tail).not.toMatch(/^2 0 obj/m);
		expect(pageText(out, 2)).toContain('Hybrid page two');
		expect(samePixels(render(out, 2), render(original, 2))).toBe(true);
	});

	const refusals: [string, () => Promise<Uint8Array>][] = [
		[
			'an encrypted file',
			async () => {
				const input = save(await pdfLibDocument(false));
				const output = join(work, `enc${fileCount++}.pdf`);
				execFileSync('qpdf', ['--encrypt', 'user', 'owner', '256', '--', input, output]);
				return new Uint8Array(readFileSync(output));
			}
		],
		[
			'a startxref that points nowhere',
			async () => {
				const bytes = Buffer.from(await pdfLibDocument(false));
				const text = bytes.toString('latin1').replace(/startxref\s+\d+/, 'startxref\n17');
				return new Uint8Array(Buffer.from(text, 'latin1'));
			}
		],
		['not a PDF', async () => new TextEncoder().encode('hello, world')],
		[
			'a page beyond the page tree',
			async () => pdfLibDocument(true) // asked for page 9 below
		]
	];

	it.each(refusals)('refuses %s with a structure error', async (_name, make) => {
		const bytes = await make();
		await expect(appendPagePictures(bytes, [quadrantPicture(9)])).rejects.toThrow(
			PdfStructureError
		);
	});
});

const realDocument = '/usr/share/R/doc/manual/R-intro.pdf';

describe('a real document (Debian r-doc-pdf: R-intro.pdf, pdfTeX, xref stream with predictor)', () => {
	it('pictures on pages 1 and 60 of 113: sound, text kept, small growth', async () => {
		const original = new Uint8Array(readFileSync(realDocument));
		const pictures = [quadrantPicture(1, 60, 80), quadrantPicture(60, 60, 80)];
		const out = await appendPagePictures(original, pictures);
		expect(qpdfCheck(out)).toBe('ok');
		expect(pageCount(out)).toBe(pageCount(original));
		expect(pageText(out, 60)).toBe(pageText(original, 60));
		expectQuadrants(render(out, 60, 12));
		expect(samePixels(render(out, 61, 12), render(original, 61, 12))).toBe(true);
		const picturesSize = pictures.reduce((n, p) => n + p.rgb.length, 0);
		expect(out.length - original.length).toBeLessThan(picturesSize + 4096);
	});
});
