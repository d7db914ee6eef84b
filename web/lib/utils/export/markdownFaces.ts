// The TrueType faces the Markdown conversion embeds beside the standard PDF
// fonts, as the PDF library holds them, and what the library cannot do on its
// own with them.
//
// jsPDF sets text in an embedded face one UTF-16 unit at a time, through the
// face's 16-bit cmap only, and writes the text map of the font (ToUnicode)
// with one 16-bit value a glyph. A character past the Basic Multilingual
// Plane (most emoji) therefore has no way in. Here such a character gets a
// stand-in code from the Private Use Area that the face does not use, mapped
// to the character's real glyph (read from the face's 32-bit cmap); the text
// is set with the stand-in, and once the PDF is written the font's text map is
// written anew with the real character (a UTF-16 surrogate pair), so copying
// and searching give back what the user wrote.
import type { jsPDF } from 'jspdf';
import type { PDFObject } from 'pdf-lib';
import type { Shaper } from './markdownShaping';

/** A face's 32-bit character map: sorted groups of consecutive characters and glyphs. */
export interface WideCmap {
	starts: Uint32Array;
	ends: Uint32Array;
	glyphs: Uint32Array;
}

/**
 * The face's segmented-coverage character map (format 12) of its Unicode
 * full-repertoire table (Windows platform, encoding 10, or the Unicode
 * platform's full-repertoire encodings); null when the face has none or the
 * table is damaged.
 */
export function readWideCmap(bytes: Uint8Array): WideCmap | null {
	try {
		const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
		const tableCount = view.getUint16(4);
		let cmap = -1;
		for (let i = 0; i < tableCount; i++) {
			const record = 12 + 16 * i;
			const tag = String.fromCharCode(...bytes.subarray(record, record + 4));
			if (tag === 'cmap') cmap = view.getUint32(record + 8);
		}
		if (cmap < 0) return null;
		const subtables = view.getUint16(cmap + 2);
		for (let i = 0; i < subtables; i++) {
			const platform = view.getUint16(cmap + 4 + 8 * i);
			const encoding = view.getUint16(cmap + 6 + 8 * i);
			const offset = cmap + view.getUint32(cmap + 8 + 8 * i);
			const fullRepertoire =
				(platform === 3 && encoding === 10) ||
				(platform === 0 && (encoding === 4 || encoding === 6));
			if (!fullRepertoire || view.getUint16(offset) !== 12) continue;
			const groups = view.getUint32(offset + 12);
			if (offset + 16 + 12 * groups > bytes.byteLength) return null;
			const starts = new Uint32Array(groups);
			const ends = new Uint32Array(groups);
			const glyphs = new Uint32Array(groups);
			for (let g = 0; g < groups; g++) {
				const at = offset + 16 + 12 * g;
				starts[g] = view.getUint32(at);
				ends[g] = view.getUint32(at + 4);
				glyphs[g] = view.getUint32(at + 8);
				// the format requires ascending, disjoint groups; lookups rely on it
				if (ends[g] < starts[g] || (g > 0 && starts[g] <= ends[g - 1])) return null;
			}
			return { starts, ends, glyphs };
		}
		return null;
	} catch {
		return null;
	}
}

/** The glyph of a character in a 32-bit character map; 0 (no glyph) when it has none. */
export function wideGlyphOf(cmap: WideCmap, code: number): number {
	let low = 0;
	let high = cmap.starts.length - 1;
	while (low <= high) {
		const mid = (low + high) >> 1;
		if (code < cmap.starts[mid]) high = mid - 1;
		else if (code > cmap.ends[mid]) low = mid + 1;
		else return cmap.glyphs[mid] + (code - cmap.starts[mid]);
	}
	return 0;
}

/** What jsPDF keeps of an embedded TrueType face that this module reads and extends. */
interface FaceMetadata {
	cmap: { unicode: { codeMap: Record<number, number> } };
	toUnicode: Record<number, number>;
}

interface LibraryFont {
	metadata: FaceMetadata;
	objectNumber?: number;
}

const PRIVATE_USE_FIRST = 0xe000;
const PRIVATE_USE_LAST = 0xf8ff;

/** A face registered with one jsPDF document. */
export class EmbeddedFace {
	private readonly codeMap: Record<number, number>;
	/** Stand-in code → the character it stands for. */
	private readonly standIns = new Map<number, number>();
	/** Character → its stand-in code. */
	private readonly standInOf = new Map<number, number>();
	private nextStandIn = PRIVATE_USE_FIRST;
	/** Shapes the face's runs, for the scripts that need it (see markdownShaping); null: set as given. */
	shaper: Shaper | null = null;

	constructor(
		private readonly font: LibraryFont,
		private readonly wide: WideCmap | null
	) {
		this.codeMap = font.metadata.cmap.unicode.codeMap;
	}

	/** The face's glyph for a character; 0 when it has none. */
	glyphOf(code: number): number {
		if (code <= 0xffff) return this.standIns.has(code) ? 0 : (this.codeMap[code] ?? 0);
		return this.wide ? wideGlyphOf(this.wide, code) : 0;
	}

	/** True when the face can set the character (past 16 bits: through a stand-in). */
	covers(code: number): boolean {
		return this.glyphOf(code) !== 0 && (code <= 0xffff || this.standInFor(code) !== null);
	}

	/** What the library is given to set the character: itself, or its stand-in. */
	textFor(ch: string): string {
		const code = ch.codePointAt(0) ?? 0;
		if (code <= 0xffff) return ch;
		const standIn = this.standInFor(code);
		return standIn === null ? ch : String.fromCharCode(standIn);
	}

	private standInFor(code: number): number | null {
		const known = this.standInOf.get(code);
		if (known !== undefined) return known;
		const glyph = this.wide ? wideGlyphOf(this.wide, code) : 0;
		if (glyph === 0) return null;
		while (this.nextStandIn <= PRIVATE_USE_LAST && this.codeMap[this.nextStandIn] !== undefined) {
			this.nextStandIn += 1;
		}
		if (this.nextStandIn > PRIVATE_USE_LAST) return null;
		const standIn = this.nextStandIn++;
		this.codeMap[standIn] = glyph;
		this.standIns.set(standIn, code);
		this.standInOf.set(code, standIn);
		return standIn;
	}

	/** True once a stand-in was handed out: the written font's text map needs rewriting. */
	get usesStandIns(): boolean {
		return this.standIns.size > 0;
	}

	/** The font's object number in the written PDF (known once the PDF is written). */
	get objectNumber(): number | undefined {
		return this.font.objectNumber;
	}

	/** The font's text map (ToUnicode CMap) with each stand-in replaced by its character. */
	toUnicodeCmap(): string {
		const entries = Object.entries(this.font.metadata.toUnicode)
			.map(([glyph, code]) => [Number(glyph), this.standIns.get(code) ?? code] as const)
			.filter(([glyph]) => glyph > 0)
			.sort((a, b) => a[0] - b[0]);
		const hex = (n: number) => n.toString(16).padStart(4, '0');
		const utf16 = (code: number) =>
			String.fromCodePoint(code)
				.split('')
				.map((unit) => hex(unit.charCodeAt(0)))
				.join('');
		let blocks = '';
		for (let i = 0; i < entries.length; i += 100) {
			const block = entries.slice(i, i + 100);
			blocks += `${block.length} beginbfchar\n`;
			blocks += block.map(([glyph, code]) => `<${hex(glyph)}><${utf16(code)}>`).join('\n');
			blocks += '\nendbfchar\n';
		}
		return (
			'/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n' +
			'/CIDSystemInfo <<\n  /Registry (Adobe)\n  /Ordering (UCS)\n  /Supplement 0\n>> def\n' +
			'/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n' +
			'1 begincodespacerange\n<0000><ffff>\nendcodespacerange\n' +
			blocks +
			'endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend'
		);
	}
}

/** The face `name` as registered with `doc` (after addFont), with its 32-bit map (see readWideCmap). */
export function embeddedFace(doc: jsPDF, name: string, wide: WideCmap | null): EmbeddedFace {
	doc.setFont(name, 'normal');
	return new EmbeddedFace(doc.getFont() as unknown as LibraryFont, wide);
}

/**
 * The written PDF finished for its embedded faces: each font that set a
 * stand-in gets its text map with the real characters; each embedded font
 * program, page drawing and shaped glyph's outline, which the library writes
 * uncompressed, is compressed; and each font's character collection is named
 * "Identity" (the library writes the encoding's name there, which readers do
 * not know). Answers the bytes unchanged when no face was embedded.
 */
export async function finishEmbeddedFaces(
	bytes: Uint8Array<ArrayBuffer>,
	faces: Iterable<EmbeddedFace>
): Promise<Uint8Array<ArrayBuffer>> {
	const used = [...faces];
	if (used.length === 0) return bytes;
	// Loaded here, not with the module: the home page reads Markdown files
	// through this module and fetches the PDF library only when it is used.
	const { PDFArray, PDFDict, PDFDocument, PDFName, PDFRawStream, PDFRef, PDFString } = await import(
		'pdf-lib'
	);
	const pdf = await PDFDocument.load(bytes, { updateMetadata: false });
	const context = pdf.context;
	for (const face of used) {
		if (!face.usesStandIns || face.objectNumber === undefined) continue;
		const font = context.lookup(PDFRef.of(face.objectNumber));
		if (!(font instanceof PDFDict)) throw new Error('Embedded font not found in the PDF');
		const old = font.get(PDFName.of('ToUnicode'));
		font.set(PDFName.of('ToUnicode'), context.register(context.flateStream(face.toUnicodeCmap())));
		if (old instanceof PDFRef) context.delete(old);
	}
	// The pages' drawing and the shaped glyphs' outlines (markdownShaping),
	// which the library writes uncompressed too: a page of shaped text places
	// each glyph by a matrix of its own.
	const drawings = new Set<string>();
	for (const page of pdf.getPages()) {
		const contents = page.node.get(PDFName.of('Contents'));
		const refs = contents instanceof PDFArray ? contents.asArray() : [contents];
		for (const ref of refs) if (ref instanceof PDFRef) drawings.add(ref.toString());
	}
	for (const [objectRef, object] of context.enumerateIndirectObjects()) {
		if (
			object instanceof PDFRawStream &&
			!object.dict.get(PDFName.of('Filter')) &&
			(drawings.has(objectRef.toString()) ||
				object.dict.get(PDFName.of('Subtype')) === PDFName.of('Form'))
		) {
			const entries: Record<string, PDFObject> = {};
			for (const [key, value] of object.dict.entries()) {
				if (key !== PDFName.of('Length')) entries[key.decodeText()] = value;
			}
			context.assign(objectRef, context.flateStream(object.getContents(), entries));
			continue;
		}
		if (!(object instanceof PDFDict)) continue;
		const collection = object.lookupMaybe(PDFName.of('CIDSystemInfo'), PDFDict);
		if (collection?.get(PDFName.of('Ordering'))?.toString() === '(Identity-H)') {
			collection.set(PDFName.of('Ordering'), PDFString.of('Identity'));
		}
		const ref = object.get(PDFName.of('FontFile2'));
		const program = ref instanceof PDFRef ? context.lookup(ref) : undefined;
		if (!(ref instanceof PDFRef) || !(program instanceof PDFRawStream)) continue;
		if (program.dict.get(PDFName.of('Filter'))) continue;
		const contents = program.getContents();
		context.assign(ref, context.flateStream(contents, { Length1: contents.length }));
	}
	return new Uint8Array(await pdf.save({ useObjectStreams: false }));
}
