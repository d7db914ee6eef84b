// Draws pictures over pages of an existing PDF by appending an incremental
// update: the picture objects, the content streams that draw them, the
// changed page dictionaries and a cross-reference section pointing back with
// /Prev. Every byte of the original stays as it was (producer, version,
// signatures of untouched parts), and the work grows with the pictured pages
// only. Files this cannot serve (encrypted ones, broken structure) raise an
// error; the caller then rewrites the whole document instead.
import { joinBytes } from '$lib/utils/blobBytes';
import { PDFArray, PDFContext, PDFDict, PDFName, PDFNumber, PDFObject, PDFRef } from 'pdf-lib';
import { PdfFileReader, PdfStructureError, type PageEntry } from '$lib/utils/export/pdfFileReader';

export { PdfStructureError };
import {
	pictureFrame,
	pictureImageEntries,
	pictureMatrices,
	strokeOperators,
	type Box,
	type PagePicture,
	type PageStroke
} from '$lib/utils/export/pagePicture';

/** A picture for one page of the document. */
export interface NumberedPagePicture extends PagePicture {
	/** From 1. */
	pageNumber: number;
}

const name = (n: string) => PDFName.of(n);
const encoder = new TextEncoder();

/** Bytes of a PDF object's text form (pdf-lib writes char codes 0-255). */
function latin1Bytes(text: string): Uint8Array {
	const out = new Uint8Array(text.length);
	for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i) & 0xff;
	return out;
}

/** Numbers as PDF writes them: no exponent, at most six decimals. */
function num(value: number): string {
	if (Number.isInteger(value)) return String(value);
	const fixed = value.toFixed(6).replace(/0+$/, '').replace(/\.$/, '');
	return fixed === '-0' ? '0' : fixed;
}

/** Four numbers of a rectangle, normalised to left, bottom, right, top. */
function box(reader: PdfFileReader, value: PDFObject | undefined): Box | null {
	const array = reader.lookup(value);
	if (!(array instanceof PDFArray) || array.size() !== 4) return null;
	const n = array.asArray().map((v) => reader.lookup(v));
	if (!n.every((v) => v instanceof PDFNumber)) return null;
	const [a, b, c, d] = (n as PDFNumber[]).map((v) => v.asNumber());
	return [Math.min(a, c), Math.min(b, d), Math.max(a, c), Math.max(b, d)];
}

type DictValue = PDFObject | string | number | { [key: string]: DictValue };

interface NewObject {
	ref: PDFRef;
	/** The object's text up to its stream data (or all of it). */
	head: string;
	stream?: Uint8Array;
}

class UpdateBuilder {
	private readonly context = PDFContext.create();
	readonly objects: NewObject[] = [];
	private next: number;

	constructor(
		private readonly reader: PdfFileReader,
		firstFree: number
	) {
		this.next = firstFree;
	}

	allocate(): PDFRef {
		return PDFRef.of(this.next++, 0);
	}

	get size(): number {
		return this.next;
	}

	addStream(dict: PDFDict, data: Uint8Array, ref = this.allocate()): PDFRef {
		dict.set(name('Length'), PDFNumber.of(data.length));
		this.objects.push({ ref, head: dict.toString(), stream: data });
		return ref;
	}

	addObject(ref: PDFRef, object: PDFObject): void {
		this.objects.push({ ref, head: object.toString() });
	}

	/** A dictionary of names (strings), numbers, objects and nested dictionaries. */
	dict(entries: { [key: string]: DictValue }): PDFDict {
		const d = PDFDict.withContext(this.context);
		for (const [key, value] of Object.entries(entries)) {
			d.set(
				name(key),
				typeof value === 'string'
					? name(value)
					: typeof value === 'number'
						? PDFNumber.of(value)
						: value instanceof PDFObject
							? value
							: this.dict(value)
			);
		}
		return d;
	}

	array(items: PDFObject[]): PDFArray {
		const a = PDFArray.withContext(this.context);
		for (const item of items) a.push(item);
		return a;
	}

	/** A shallow copy of a dictionary (its values shared, refs stay refs). */
	copy(source: PDFDict | undefined): PDFDict {
		const d = PDFDict.withContext(this.context);
		if (source) for (const [key, value] of source.entries()) d.set(key, value);
		return d;
	}

	imageObject(picture: PagePicture): PDFRef {
		const image = (colorSpace: 'DeviceRGB' | 'DeviceGray') =>
			this.dict(pictureImageEntries(picture, colorSpace));
		const dict = image('DeviceRGB');
		if (picture.alpha) dict.set(name('SMask'), this.addStream(image('DeviceGray'), picture.alpha));
		return this.addStream(dict, picture.rgb);
	}

	/** Rewrites the page to draw the strokes, then the pictures (in order), over its own content. */
	drawOverPage(
		page: PageEntry,
		pictures: PagePicture[],
		opening: PDFRef,
		strokes: PageStroke[] = []
	): void {
		const reader = this.reader;
		const own = (key: string) => page.dict.get(name(key));
		const inherited = (key: 'Resources' | 'MediaBox' | 'CropBox' | 'Rotate') =>
			own(key) ?? page.inherited[key];

		const media = box(reader, inherited('MediaBox')) ?? [0, 0, 612, 792];
		const crop = box(reader, inherited('CropBox'));
		const rotateValue = reader.lookup(inherited('Rotate'));
		const rotation = rotateValue instanceof PDFNumber ? rotateValue.asNumber() : 0;

		// Resources: a copy of the page's own (or inherited) dictionary, with a
		// copy of its XObject dictionary holding the pictures. Dictionaries the
		// original shares between pages stay untouched.
		const resourcesValue = reader.lookup(inherited('Resources'));
		const resources = this.copy(resourcesValue instanceof PDFDict ? resourcesValue : undefined);
		const xobjectsValue = reader.lookup(resources.get(name('XObject')));
		const xobjects = this.copy(xobjectsValue instanceof PDFDict ? xobjectsValue : undefined);
		resources.set(name('XObject'), xobjects);
		let states: PDFDict | null = null;

		const ops = ['Q'];
		if (strokes.length) {
			const statesValue = reader.lookup(resources.get(name('ExtGState')));
			states = this.copy(statesValue instanceof PDFDict ? statesValue : undefined);
			resources.set(name('ExtGState'), states);
			let h = 1;
			while (states.has(name(`VantirHighlight${h}`))) h++;
			const state = `VantirHighlight${h}`;
			states.set(name(state), this.dict({ Type: 'ExtGState', CA: 0.3, BM: 'Multiply' }));
			ops.push(strokeOperators(pictureFrame(media, crop, rotation), strokes, state));
		}
		let k = 1;
		for (const picture of pictures) {
			while (xobjects.has(name(`VantirPicture${k}`))) k++;
			const imageName = `VantirPicture${k}`;
			xobjects.set(name(imageName), this.imageObject(picture));
			ops.push('q');
			if (picture.blend) {
				if (!states) {
					const statesValue = reader.lookup(resources.get(name('ExtGState')));
					states = this.copy(statesValue instanceof PDFDict ? statesValue : undefined);
					resources.set(name('ExtGState'), states);
				}
				let g = 1;
				while (states.has(name(`VantirBlend${g}`))) g++;
				states.set(name(`VantirBlend${g}`), this.dict({ Type: 'ExtGState', BM: picture.blend }));
				ops.push(`/VantirBlend${g} gs`);
			}
			for (const m of pictureMatrices(pictureFrame(media, crop, rotation), picture.region)) {
				ops.push(`${m.map(num).join(' ')} cm`);
			}
			ops.push(`/${imageName} Do`, 'Q');
		}
		ops.push('');
		const drawing = this.addStream(this.dict({}), encoder.encode('\n' + ops.join('\n')));

		// Contents: the opening "q", the page's own streams, then the drawing,
		// so whatever state the page's content leaves behind is undone first.
		const contentsValue = own('Contents');
		const existing = reader.lookup(contentsValue);
		const streams: PDFObject[] =
			existing instanceof PDFArray
				? existing.asArray()
				: contentsValue !== undefined && existing !== undefined
					? [contentsValue]
					: [];
		const pageDict = this.copy(page.dict);
		pageDict.set(name('Contents'), this.array([opening, ...streams, drawing]));
		pageDict.set(name('Resources'), resources);
		this.addObject(page.ref, pageDict);
	}
}

/** Keys of the newest trailer that describe its own section, not the document. */
const SECTION_KEYS = new Set(
	[
		'Type',
		'Size',
		'Prev',
		'XRefStm',
		'W',
		'Index',
		'Filter',
		'DecodeParms',
		'Length',
		'F',
		'FFilter',
		'FDecodeParms',
		'DL'
	].map((k) => name(k))
);

/** Groups sorted object numbers into [first, count] runs. */
function runs(numbers: number[]): [number, number][] {
	const out: [number, number][] = [];
	for (const n of numbers) {
		const last = out[out.length - 1];
		if (last && last[0] + last[1] === n) last[1]++;
		else out.push([n, 1]);
	}
	return out;
}

/**
 * The original followed by an update that draws each picture over its page.
 * With no pictures, the original itself (once its structure has been read). Raises PdfStructureError when the
 * file cannot take an update (encrypted, unreadable cross-references, a page
 * that is not there).
 */
export async function appendPagePictures(
	original: Uint8Array,
	pictures: NumberedPagePicture[],
	strokes: ReadonlyMap<number, PageStroke[]> = new Map()
): Promise<Uint8Array> {
	const reader = await PdfFileReader.open(original);
	if (reader.encrypted) throw new PdfStructureError('encrypted document');
	const stroked = [...strokes].filter(([, list]) => list.length > 0);
	if (pictures.length === 0 && stroked.length === 0) return original;

	const builder = new UpdateBuilder(reader, reader.size);
	const opening = builder.addStream(builder.dict({}), encoder.encode('q\n'));
	const byPage = new Map<number, NumberedPagePicture[]>();
	for (const [n] of stroked) byPage.set(n, []);
	for (const p of pictures) byPage.set(p.pageNumber, [...(byPage.get(p.pageNumber) ?? []), p]);
	for (const [pageNumber, list] of [...byPage].sort((a, b) => a[0] - b[0])) {
		builder.drawOverPage(reader.page(pageNumber), list, opening, strokes.get(pageNumber));
	}
	return serialise(original, reader, builder);
}

function serialise(
	original: Uint8Array,
	reader: PdfFileReader,
	builder: UpdateBuilder
): Uint8Array {
	const chunks: Uint8Array[] = [];
	let position = original.length;
	const push = (bytes: Uint8Array) => {
		chunks.push(bytes);
		position += bytes.length;
	};
	const last = original[original.length - 1];
	if (last !== 0x0a && last !== 0x0d) push(latin1Bytes('\n'));

	const offsets = new Map<number, { offset: number; generation: number }>();
	for (const object of builder.objects) {
		offsets.set(object.ref.objectNumber, {
			offset: position,
			generation: object.ref.generationNumber
		});
		const head = `${object.ref.objectNumber} ${object.ref.generationNumber} obj\n${object.head}`;
		if (object.stream) {
			push(latin1Bytes(`${head}\nstream\n`));
			push(object.stream);
			push(latin1Bytes('\nendstream\nendobj\n'));
		} else {
			push(latin1Bytes(`${head}\nendobj\n`));
		}
	}

	const trailer = new Map<PDFName, PDFObject>();
	for (const [key, value] of reader.trailer.entries()) {
		if (!SECTION_KEYS.has(key)) trailer.set(key, value);
	}
	const context = PDFContext.create();
	const trailerText = (entries: Map<PDFName, PDFObject>) =>
		PDFDict.fromMapWithContext(entries, context).toString();

	if (reader.newestIsStream) {
		// The file uses cross-reference streams: the update's section is one too.
		const self = builder.allocate();
		const xrefAt = position;
		offsets.set(self.objectNumber, { offset: xrefAt, generation: 0 });
		const numbers = [...offsets.keys()].sort((a, b) => a - b);
		const offsetWidth = Math.max(4, Math.ceil(Math.log2(xrefAt + 1) / 8));
		const rowLength = 1 + offsetWidth + 2;
		const rows = new Uint8Array(numbers.length * rowLength);
		numbers.forEach((n, i) => {
			const { offset, generation } = offsets.get(n)!;
			const at = i * rowLength;
			rows[at] = 1;
			for (let b = 0; b < offsetWidth; b++) {
				rows[at + 1 + b] = Math.floor(offset / 256 ** (offsetWidth - 1 - b)) & 0xff;
			}
			rows[at + 1 + offsetWidth] = (generation >> 8) & 0xff;
			rows[at + 2 + offsetWidth] = generation & 0xff;
		});
		const index = runs(numbers).flat();
		const entries = new Map(trailer);
		entries.set(name('Type'), name('XRef'));
		entries.set(name('Size'), PDFNumber.of(Math.max(builder.size, reader.size)));
		entries.set(name('W'), arrayOf(context, [1, offsetWidth, 2]));
		entries.set(name('Index'), arrayOf(context, index));
		entries.set(name('Prev'), PDFNumber.of(reader.startXref));
		entries.set(name('Length'), PDFNumber.of(rows.length));
		push(latin1Bytes(`${self.objectNumber} 0 obj\n${trailerText(entries)}\nstream\n`));
		push(rows);
		push(latin1Bytes(`\nendstream\nendobj\nstartxref\n${xrefAt}\n%%EOF\n`));
	} else {
		const xrefAt = position;
		const numbers = [...offsets.keys()].sort((a, b) => a - b);
		let table = 'xref\n';
		let i = 0;
		for (const [first, count] of runs(numbers)) {
			table += `${first} ${count}\n`;
			for (let k = 0; k < count; k++, i++) {
				const { offset, generation } = offsets.get(numbers[i])!;
				table += `${String(offset).padStart(10, '0')} ${String(generation).padStart(5, '0')} n\r\n`;
			}
		}
		const entries = new Map(trailer);
		entries.set(name('Size'), PDFNumber.of(Math.max(builder.size, reader.size)));
		entries.set(name('Prev'), PDFNumber.of(reader.startXref));
		push(latin1Bytes(`${table}trailer\n${trailerText(entries)}\nstartxref\n${xrefAt}\n%%EOF\n`));
	}

	return joinBytes([original, ...chunks]);
}

function arrayOf(context: PDFContext, values: number[]): PDFArray {
	const a = PDFArray.withContext(context);
	for (const v of values) a.push(PDFNumber.of(v));
	return a;
}
