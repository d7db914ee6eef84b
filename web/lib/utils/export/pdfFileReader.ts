// Reads what an incremental update needs from an existing PDF file without
// parsing the whole file: the cross-reference chain (classic tables, xref
// streams and hybrid files, following /Prev), single objects by reference
// (also from object streams), and page n through the page tree's /Count.
// The cost grows with the objects asked for, not with the document.
import {
	PDFArray,
	PDFContext,
	PDFDict,
	PDFName,
	PDFNumber,
	PDFObjectParser,
	PDFRawStream,
	PDFRef,
	decodePDFRawStream,
	type PDFObject
} from 'pdf-lib';

/** The file cannot be read this way (broken or unusual structure). */
export class PdfStructureError extends Error {
	constructor(message: string) {
		super(message);
		this.name = 'PdfStructureError';
	}
}

type XrefEntry =
	| { kind: 'free' }
	| { kind: 'offset'; offset: number; generation: number }
	| { kind: 'compressed'; stream: number; index: number };

interface XrefSection {
	/** Where the section starts (what startxref or /Prev point at). */
	offset: number;
	/** True for a cross-reference stream, false for a classic table. */
	isStream: boolean;
	trailer: PDFDict;
	entry(objectNumber: number): XrefEntry | undefined;
}

/** Attributes a page takes from its ancestors when it lacks them itself. */
const INHERITABLE = ['Resources', 'MediaBox', 'CropBox', 'Rotate'] as const;
export type Inheritable = (typeof INHERITABLE)[number];

export interface PageEntry {
	ref: PDFRef;
	dict: PDFDict;
	/** The inheritable attributes the page takes from its parents (its own ones win). */
	inherited: Partial<Record<Inheritable, PDFObject>>;
}

const latin1 = new TextDecoder('latin1');

/** zlib inflate by the browser. */
async function inflate(bytes: Uint8Array): Promise<Uint8Array> {
	const stream = new Blob([bytes as BlobPart])
		.stream()
		.pipeThrough(new DecompressionStream('deflate'));
	return new Uint8Array(await new Response(stream).arrayBuffer());
}
const name = (n: string) => PDFName.of(n);

/** Undoes the PNG predictors (10 to 15) of a Flate-coded stream. */
function undoPngPredictor(data: Uint8Array, columns: number, bytesPerPixel: number): Uint8Array {
	const rowLength = columns * bytesPerPixel;
	const rows = Math.floor(data.length / (rowLength + 1));
	const out = new Uint8Array(rows * rowLength);
	for (let r = 0; r < rows; r++) {
		const type = data[r * (rowLength + 1)];
		const src = r * (rowLength + 1) + 1;
		const dst = r * rowLength;
		const prev = dst - rowLength;
		for (let i = 0; i < rowLength; i++) {
			const raw = data[src + i];
			const left = i >= bytesPerPixel ? out[dst + i - bytesPerPixel] : 0;
			const up = r > 0 ? out[prev + i] : 0;
			const upLeft = r > 0 && i >= bytesPerPixel ? out[prev + i - bytesPerPixel] : 0;
			let value: number;
			switch (type) {
				case 0:
					value = raw;
					break;
				case 1:
					value = raw + left;
					break;
				case 2:
					value = raw + up;
					break;
				case 3:
					value = raw + ((left + up) >> 1);
					break;
				case 4: {
					const p = left + up - upLeft;
					const pa = Math.abs(p - left);
					const pb = Math.abs(p - up);
					const pc = Math.abs(p - upLeft);
					value = raw + (pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft);
					break;
				}
				default:
					throw new PdfStructureError(`unknown PNG predictor row type ${type}`);
			}
			out[dst + i] = value & 0xff;
		}
	}
	return out;
}

export class PdfFileReader {
	readonly bytes: Uint8Array;
	private readonly context = PDFContext.create();
	private readonly sections: XrefSection[] = [];
	private readonly objects = new Map<string, PDFObject>();
	private readonly objectStreams = new Map<number, { data: Uint8Array; offsets: number[] }>();

	/** Offset of the newest cross-reference section (the file's last startxref). */
	readonly startXref: number;

	private constructor(bytes: Uint8Array) {
		this.bytes = bytes;
		this.startXref = this.findStartXref();
	}

	/** Reads the file's cross-reference chain; PdfStructureError when it cannot. */
	static async open(bytes: Uint8Array): Promise<PdfFileReader> {
		const reader = new PdfFileReader(bytes);
		const seen = new Set<number>();
		let offset: number | undefined = reader.startXref;
		while (offset !== undefined) {
			if (seen.has(offset) || reader.sections.length > 10_000) {
				throw new PdfStructureError('cross-reference sections form a loop');
			}
			seen.add(offset);
			const section = await reader.readSection(offset);
			reader.sections.push(section);
			const prev = section.trailer.get(name('Prev'));
			offset = prev instanceof PDFNumber ? prev.asNumber() : undefined;
		}
		return reader;
	}

	/** The newest trailer (for a cross-reference stream: its dictionary). */
	get trailer(): PDFDict {
		return this.sections[0].trailer;
	}

	/** True when the newest section is a cross-reference stream. */
	get newestIsStream(): boolean {
		return this.sections[0].isStream;
	}

	/** One more than the largest object number any section knows of. */
	get size(): number {
		let size = 0;
		for (const s of this.sections) {
			const value = s.trailer.get(name('Size'));
			if (value instanceof PDFNumber) size = Math.max(size, value.asNumber());
		}
		return size;
	}

	get encrypted(): boolean {
		return this.sections.some((s) => s.trailer.has(name('Encrypt')));
	}

	private findStartXref(): number {
		const tailStart = Math.max(0, this.bytes.length - 2048);
		const tail = latin1.decode(this.bytes.subarray(tailStart));
		const at = tail.lastIndexOf('startxref');
		if (at < 0) throw new PdfStructureError('no startxref');
		const match = /^startxref\s+(\d+)/.exec(tail.slice(at));
		if (!match) throw new PdfStructureError('unreadable startxref');
		const offset = Number(match[1]);
		if (!(offset > 0 && offset < this.bytes.length)) {
			throw new PdfStructureError('startxref outside the file');
		}
		return offset;
	}

	private text(start: number, length: number): string {
		return latin1.decode(this.bytes.subarray(start, Math.min(this.bytes.length, start + length)));
	}

	private parserAt(offset: number, bytes: Uint8Array = this.bytes): PDFObjectParser {
		// A view from the offset on: nothing is copied.
		return PDFObjectParser.forBytes(bytes.subarray(offset), this.context);
	}

	/** Parses "n g obj <object>" at offset; checks the number when one is expected. */
	private parseIndirectAt(offset: number, expected?: PDFRef): { ref: PDFRef; object: PDFObject } {
		const head = /^\s*(\d+)\s+(\d+)\s+obj\b/.exec(this.text(offset, 64));
		if (!head) throw new PdfStructureError(`no object at offset ${offset}`);
		const ref = PDFRef.of(Number(head[1]), Number(head[2]));
		if (expected && ref.objectNumber !== expected.objectNumber) {
			throw new PdfStructureError(
				`offset ${offset} holds object ${ref.objectNumber}, not ${expected.objectNumber}`
			);
		}
		const object = this.parserAt(offset + head[0].length).parseObject();
		return { ref, object };
	}

	private async readSection(offset: number): Promise<XrefSection> {
		if (/^\s*xref\b/.test(this.text(offset, 16))) return this.readTable(offset);
		const { object } = this.parseIndirectAt(offset);
		if (!(object instanceof PDFRawStream) || object.dict.get(name('Type')) !== name('XRef')) {
			throw new PdfStructureError(`no cross-reference section at ${offset}`);
		}
		return this.readXrefStream(offset, object);
	}

	/** A classic table; its entries are read only when asked for (fixed 20-byte rows). */
	private async readTable(offset: number): Promise<XrefSection> {
		const subsections: { first: number; count: number; at: number; rowLength: number }[] = [];
		let pos = offset + /^\s*xref/.exec(this.text(offset, 16))![0].length;
		for (;;) {
			const chunk = this.text(pos, 64);
			const header = /^\s*(\d+)\s+(\d+)[ \t]*(\r\n|\r|\n)/.exec(chunk);
			if (!header) break;
			const first = Number(header[1]);
			const count = Number(header[2]);
			const at = pos + header[0].length;
			// A row is "oooooooooo ggggg n" and a two-byte end of line; a few
			// writers end rows with one byte.
			let rowLength = 20;
			if (count > 0) {
				const row = this.text(at, 21);
				if (!/^\d{10} \d{5} [nf]/.test(row)) throw new PdfStructureError('bad xref row');
				rowLength = /^.{18}(\r\n| \r| \n)/s.test(row) ? 20 : 19;
			}
			subsections.push({ first, count, at, rowLength });
			pos = at + count * rowLength;
		}
		const trailerAt = /^\s*trailer/.exec(this.text(pos, 32));
		if (!trailerAt) throw new PdfStructureError('no trailer after the xref table');
		const trailer = this.parserAt(pos + trailerAt[0].length).parseObject();
		if (!(trailer instanceof PDFDict)) throw new PdfStructureError('trailer is not a dictionary');

		const tableEntry = (n: number): XrefEntry | undefined => {
			for (const s of subsections) {
				if (n < s.first || n >= s.first + s.count) continue;
				const row = this.text(s.at + (n - s.first) * s.rowLength, 18);
				const m = /^(\d{10}) (\d{5}) ([nf])$/.exec(row);
				if (!m) throw new PdfStructureError('bad xref row');
				if (m[3] === 'f') return { kind: 'free' };
				return { kind: 'offset', offset: Number(m[1]), generation: Number(m[2]) };
			}
			return undefined;
		};

		// A hybrid file: a stream holding the compressed objects' entries beside the table.
		const streamAt = trailer.get(name('XRefStm'));
		let hidden: XrefSection | null = null;
		if (streamAt instanceof PDFNumber) {
			const { object } = this.parseIndirectAt(streamAt.asNumber());
			if (object instanceof PDFRawStream) {
				hidden = await this.readXrefStream(streamAt.asNumber(), object);
			}
		}
		return {
			offset,
			isStream: false,
			trailer,
			entry(n) {
				const own = tableEntry(n);
				if (own && own.kind !== 'free') return own;
				return hidden?.entry(n) ?? own;
			}
		};
	}

	/**
	 * A stream's decoded data, inflated by the browser when Flate is its only
	 * filter (many times faster than pdf-lib's decoder on a large
	 * cross-reference stream), else by pdf-lib.
	 */
	private async decodeStreamFast(stream: PDFRawStream): Promise<Uint8Array> {
		if (
			stream.dict.get(name('Filter')) === name('FlateDecode') &&
			typeof DecompressionStream !== 'undefined'
		) {
			try {
				return this.decodeStream(stream, await inflate(stream.contents));
			} catch {
				// a stream the browser refuses (a missing checksum, say): pdf-lib's turn
			}
		}
		return this.decodeStream(stream);
	}

	/** Decodes a stream (or, given `inflated`, only undoes its predictor). */
	private decodeStream(stream: PDFRawStream, inflated?: Uint8Array): Uint8Array {
		const params = stream.dict.get(name('DecodeParms'));
		const parms = params instanceof PDFDict ? params : undefined;
		const predictor = parms?.get(name('Predictor'));
		// The decoder of pdf-lib does not apply predictors; PNG ones are undone here.
		const dict = PDFDict.withContext(this.context);
		for (const [key, value] of stream.dict.entries()) {
			if (key !== name('DecodeParms')) dict.set(key, value);
		}
		const filter = dict.get(name('Filter'));
		if (filter instanceof PDFRef) throw new PdfStructureError('indirect /Filter');
		const decoded = inflated ?? decodePDFRawStream(PDFRawStream.of(dict, stream.contents)).decode();
		const p = predictor instanceof PDFNumber ? predictor.asNumber() : 1;
		if (p <= 1) return decoded;
		if (p < 10) throw new PdfStructureError(`predictor ${p} is not supported`);
		const num = (key: string, fallback: number) => {
			const v = parms?.get(name(key));
			return v instanceof PDFNumber ? v.asNumber() : fallback;
		};
		const bytesPerPixel = Math.max(
			1,
			Math.ceil((num('Colors', 1) * num('BitsPerComponent', 8)) / 8)
		);
		return undoPngPredictor(decoded, num('Columns', 1), bytesPerPixel);
	}

	private async readXrefStream(offset: number, stream: PDFRawStream): Promise<XrefSection> {
		const dict = stream.dict;
		const numbers = (key: string): number[] | undefined => {
			const value = dict.get(name(key));
			if (!(value instanceof PDFArray)) return undefined;
			return value.asArray().map((v) => {
				if (!(v instanceof PDFNumber)) throw new PdfStructureError(`bad /${key}`);
				return v.asNumber();
			});
		};
		const widths = numbers('W');
		if (!widths || widths.length < 3) throw new PdfStructureError('xref stream without /W');
		const sizeValue = dict.get(name('Size'));
		const size = sizeValue instanceof PDFNumber ? sizeValue.asNumber() : 0;
		const index = numbers('Index') ?? [0, size];
		const data = await this.decodeStreamFast(stream);
		const rowLength = widths[0] + widths[1] + widths[2];
		const ranges: { first: number; count: number; row: number }[] = [];
		let row = 0;
		for (let i = 0; i + 1 < index.length; i += 2) {
			ranges.push({ first: index[i], count: index[i + 1], row });
			row += index[i + 1];
		}
		if (row * rowLength > data.length) throw new PdfStructureError('xref stream too short');
		const field = (at: number, width: number) => {
			let v = 0;
			for (let k = 0; k < width; k++) v = v * 256 + data[at + k];
			return v;
		};
		return {
			offset,
			isStream: true,
			trailer: dict,
			entry(n) {
				for (const r of ranges) {
					if (n < r.first || n >= r.first + r.count) continue;
					const at = (r.row + n - r.first) * rowLength;
					const type = widths[0] === 0 ? 1 : field(at, widths[0]);
					const a = field(at + widths[0], widths[1]);
					const b = field(at + widths[0] + widths[1], widths[2]);
					if (type === 1) return { kind: 'offset', offset: a, generation: b };
					if (type === 2) return { kind: 'compressed', stream: a, index: b };
					return { kind: 'free' };
				}
				return undefined;
			}
		};
	}

	private entryOf(objectNumber: number): XrefEntry | undefined {
		for (const section of this.sections) {
			const entry = section.entry(objectNumber);
			if (entry) return entry;
		}
		return undefined;
	}

	/** The generation an object number has now (0 for compressed and unknown ones). */
	generationOf(objectNumber: number): number {
		const entry = this.entryOf(objectNumber);
		return entry?.kind === 'offset' ? entry.generation : 0;
	}

	/** The object a reference names; undefined for a free or unknown one (read as null). */
	getObject(ref: PDFRef): PDFObject | undefined {
		const key = `${ref.objectNumber} ${ref.generationNumber}`;
		if (this.objects.has(key)) return this.objects.get(key);
		const entry = this.entryOf(ref.objectNumber);
		let object: PDFObject | undefined;
		if (entry?.kind === 'offset') {
			if (entry.offset <= 0 || entry.offset >= this.bytes.length) {
				throw new PdfStructureError(`object ${ref.objectNumber} outside the file`);
			}
			object = this.parseIndirectAt(entry.offset, ref).object;
		} else if (entry?.kind === 'compressed') {
			object = this.objectFromStream(entry.stream, entry.index, ref.objectNumber);
		}
		this.objects.set(key, object as PDFObject);
		if (object) this.context.assign(ref, object);
		return object;
	}

	private objectFromStream(streamNumber: number, index: number, objectNumber: number): PDFObject {
		let cached = this.objectStreams.get(streamNumber);
		if (!cached) {
			const stream = this.getObject(PDFRef.of(streamNumber, 0));
			if (!(stream instanceof PDFRawStream)) {
				throw new PdfStructureError(`object stream ${streamNumber} is missing`);
			}
			const data = this.decodeStream(stream);
			const n = this.lookup(stream.dict.get(name('N')));
			const first = this.lookup(stream.dict.get(name('First')));
			if (!(n instanceof PDFNumber) || !(first instanceof PDFNumber)) {
				throw new PdfStructureError(`object stream ${streamNumber} lacks /N or /First`);
			}
			const header = latin1.decode(data.subarray(0, first.asNumber())).trim().split(/\s+/);
			const offsets: number[] = [];
			for (let i = 0; i < n.asNumber(); i++) {
				offsets[Number(header[2 * i])] = first.asNumber() + Number(header[2 * i + 1]);
			}
			cached = { data, offsets };
			this.objectStreams.set(streamNumber, cached);
		}
		const at = cached.offsets[objectNumber];
		if (at === undefined) {
			throw new PdfStructureError(`object ${objectNumber} is not in stream ${streamNumber}`);
		}
		void index; // the header names each object; its position in the list is not needed
		return this.parserAt(at, cached.data).parseObject();
	}

	/** Follows a reference (and references to references) to the object. */
	lookup(value: PDFObject | undefined): PDFObject | undefined {
		let v = value;
		for (let hops = 0; v instanceof PDFRef; hops++) {
			if (hops > 32) throw new PdfStructureError('reference chain too long');
			v = this.getObject(v);
		}
		return v;
	}

	/** Page n (from 1) of the page tree, found by descending through /Count. */
	page(pageNumber: number): PageEntry {
		const catalog = this.lookup(this.trailer.get(name('Root')));
		if (!(catalog instanceof PDFDict)) throw new PdfStructureError('no document catalog');
		let nodeRef = catalog.get(name('Pages'));
		let index = pageNumber - 1;
		const inherited: PageEntry['inherited'] = {};
		for (let depth = 0; depth < 64; depth++) {
			if (!(nodeRef instanceof PDFRef))
				throw new PdfStructureError('page tree node is not a reference');
			const node = this.lookup(nodeRef);
			if (!(node instanceof PDFDict))
				throw new PdfStructureError('page tree node is not a dictionary');
			const kids = this.lookup(node.get(name('Kids')));
			if (!(kids instanceof PDFArray)) {
				if (index !== 0) throw new PdfStructureError(`page ${pageNumber} is beyond the page tree`);
				return { ref: nodeRef, dict: node, inherited };
			}
			for (const key of INHERITABLE) {
				const value = node.get(name(key));
				if (value !== undefined) inherited[key] = value;
			}
			let next: PDFObject | undefined;
			for (const kid of kids.asArray()) {
				const kidNode = this.lookup(kid);
				if (!(kidNode instanceof PDFDict))
					throw new PdfStructureError('page tree kid is not a dictionary');
				const isLeaf = !(this.lookup(kidNode.get(name('Kids'))) instanceof PDFArray);
				const count = isLeaf ? 1 : this.lookup(kidNode.get(name('Count')));
				const n =
					typeof count === 'number' ? count : count instanceof PDFNumber ? count.asNumber() : NaN;
				if (!(n >= 0)) throw new PdfStructureError('page tree node without /Count');
				if (index < n) {
					next = kid;
					break;
				}
				index -= n;
			}
			if (next === undefined)
				throw new PdfStructureError(`page ${pageNumber} is beyond the page tree`);
			nodeRef = next;
		}
		throw new PdfStructureError('page tree too deep');
	}
}
