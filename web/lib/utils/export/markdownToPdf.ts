// Markdown laid out as a plain A4 PDF: one source line at a time, no state
// across lines, set in the standard Helvetica and Courier faces. Characters
// those faces cannot set (Greek, Cyrillic, CJK, mathematical signs, emoji)
// are set in Debian's DejaVu, Droid Sans Fallback and Symbola faces, each
// fetched and embedded only when the document needs it, with only the glyphs
// it uses. Thai and Devanagari are set in Debian's Noto faces and shaped
// (markdownShaping).
// The PDF writer is fetched with the first conversion, not with the page.
import type { jsPDF } from 'jspdf';
import {
	embeddedFace,
	finishEmbeddedFaces,
	readWideCmap,
	wideGlyphOf,
	type EmbeddedFace
} from './markdownFaces';
import { drawShaped, loadShaper, shapedWidth } from './markdownShaping';
import { paragraphDirection, visualOrder } from './textOrder';
import { isValidMarkdownFile } from '$lib/utils/fileTypes';
import { readBlobBytes } from '$lib/utils/blobBytes';

export type MarkdownLineClass = 'space' | 'h1' | 'h2' | 'h3' | 'bold' | 'code' | 'quote' | 'normal';

export interface ClassifiedLine {
	kind: MarkdownLineClass;
	text: string;
}

/** One written line of the result: page (1-based), baseline y in mm, face and text. */
export interface PlacedLine {
	page: number;
	y: number;
	kind: MarkdownLineClass;
	font: 'helvetica' | 'courier';
	style: 'normal' | 'bold' | 'italic';
	size: number;
	text: string;
}

export interface MarkdownOptions {
	margin?: number;
}

export const PAGE_WIDTH_MM = 210;
export const PAGE_HEIGHT_MM = 297;
export const LINE_ADVANCE_MM = 8;
export const HEADING_EXTRA_MM = 4;
const DEFAULT_MARGIN_MM = 20;

export const LINE_FONTS: Record<
	MarkdownLineClass,
	{ font: PlacedLine['font']; style: PlacedLine['style']; size: number }
> = {
	h1: { font: 'helvetica', style: 'bold', size: 24 },
	h2: { font: 'helvetica', style: 'bold', size: 20 },
	h3: { font: 'helvetica', style: 'bold', size: 16 },
	bold: { font: 'helvetica', style: 'bold', size: 12 },
	code: { font: 'courier', style: 'normal', size: 10 },
	quote: { font: 'helvetica', style: 'italic', size: 11 },
	normal: { font: 'helvetica', style: 'normal', size: 12 },
	space: { font: 'helvetica', style: 'normal', size: 12 }
};

const unwrap = (text: string, marker: string): string => {
	const m = marker.replace(/[*`~]/g, '\\$&');
	return text.replace(new RegExp(`${m}(.*?)${m}`, 'g'), '$1');
};

/** The class of one source line and the text it lays out (first rule that applies wins). */
export function classifyMarkdownLine(source: string): ClassifiedLine {
	const line = source.trim();
	if (line === '') return { kind: 'space', text: '' };
	if (line.startsWith('# ')) return { kind: 'h1', text: line.slice(2) };
	if (line.startsWith('## ')) return { kind: 'h2', text: line.slice(3) };
	if (line.startsWith('### ')) return { kind: 'h3', text: line.slice(4) };
	if (line.includes('**')) return { kind: 'bold', text: unwrap(line, '**') };
	if (line.startsWith('```')) return { kind: 'code', text: 'Code Block:' };
	if (/^[-*] /.test(line)) return { kind: 'normal', text: `• ${line.slice(2)}` };
	if (/^\d+\. /.test(line)) return { kind: 'normal', text: line };
	if (line.startsWith('> ')) return { kind: 'quote', text: line.slice(2) };
	let text = line;
	for (const marker of ['**', '*', '`', '~~']) text = unwrap(text, marker);
	return { kind: 'normal', text };
}

// Windows-1252's characters above 0x7F that are not Latin-1 (0x80-0x9F).
const WIN_ANSI_EXTRA = new Set('€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ');

function encodable(ch: string): boolean {
	const code = ch.codePointAt(0) ?? 0;
	return (code >= 0x20 && code <= 0x7e) || (code >= 0xa0 && code <= 0xff) || WIN_ANSI_EXTRA.has(ch);
}

/**
 * Text the standard fonts can set. One character outside their Windows-1252
 * set would make the PDF library encode the whole line differently and
 * garble it; such a character becomes its plain decomposed form when that is
 * encodable ("Ā" → "A", "ﬁ" → "fi"), else "?". Tabs become spaces.
 */
export function toStandardFontText(text: string): string {
	let out = '';
	for (const ch of text) {
		if (ch === '\t') out += ' ';
		else if (encodable(ch)) out += ch;
		else {
			const plain = ch.normalize('NFKD').replace(/[\u0300-\u036f]/g, '');
			out += plain !== '' && [...plain].every(encodable) ? plain : '?';
		}
	}
	return out;
}

/** Faces for what the standard fonts cannot set, by the characters they serve. */
export type ExtraFace =
	| 'sans'
	| 'sansBold'
	| 'sansOblique'
	| 'mono'
	| 'cjk'
	| 'symbols'
	| 'thai'
	| 'devanagari';

/** Faces whose runs are shaped: their scripts join, reorder and stack their letters. */
export const SHAPED_FACES: ReadonlySet<ExtraFace> = new Set<ExtraFace>(['thai', 'devanagari']);

/** The files of the extra faces, served under /fonts/ (copied in by the build). */
export const EXTRA_FACE_FILES: Record<ExtraFace, string> = {
	sans: 'DejaVuSans.ttf',
	sansBold: 'DejaVuSans-Bold.ttf',
	sansOblique: 'DejaVuSans-Oblique.ttf',
	mono: 'DejaVuSansMono.ttf',
	cjk: 'DroidSansFallback.ttf',
	symbols: 'Symbola.ttf',
	thai: 'NotoSansThai-Regular.ttf',
	devanagari: 'NotoSansDevanagari-Regular.ttf'
};

function isCjk(code: number): boolean {
	return (
		(code >= 0x2e80 && code <= 0x9fff) ||
		(code >= 0xac00 && code <= 0xd7af) ||
		(code >= 0xf900 && code <= 0xfaff) ||
		(code >= 0xfe30 && code <= 0xfe4f) ||
		(code >= 0xff00 && code <= 0xffef) ||
		(code >= 0x20000 && code <= 0x2fa1f)
	);
}

function isEmoji(code: number): boolean {
	return (
		(code >= 0x1f000 && code <= 0x1faff) ||
		(code >= 0x2600 && code <= 0x27bf) ||
		(code >= 0x2b00 && code <= 0x2bff)
	);
}

/** The face a character is set in first: null for the standard faces. */
export function extraFaceFor(ch: string, kind: MarkdownLineClass): ExtraFace | null {
	if (ch === '\t' || encodable(ch)) return null;
	const code = ch.codePointAt(0) ?? 0;
	if (isCjk(code)) return 'cjk';
	if (isEmoji(code)) return 'symbols';
	if (code >= 0x0e00 && code <= 0x0e7f) return 'thai';
	if ((code >= 0x0900 && code <= 0x097f) || (code >= 0xa8e0 && code <= 0xa8ff)) return 'devanagari';
	const { font, style } = LINE_FONTS[kind];
	if (font === 'courier') return 'mono';
	return style === 'bold' ? 'sansBold' : style === 'italic' ? 'sansOblique' : 'sans';
}

/** Variation selectors and joiners: they shape emoji and have no glyph of their own. */
const INVISIBLE = /\u200d|\ufe0e|\ufe0f/gu;
/** One such character. */
const INVISIBLE_ONE = /^(?:\u200d|\ufe0e|\ufe0f)$/u;
/** The zero-width non-joiner and joiner. */
const JOINERS = new Set(['\u200c', '\u200d']);

/** Each laid-out line's class and the characters it sets. */
function* laidOutCharacters(markdown: string): Generator<[string, MarkdownLineClass]> {
	for (const source of markdown.split('\n')) {
		const { kind, text } = classifyMarkdownLine(source);
		for (const ch of text.replace(INVISIBLE, '')) yield [ch, kind];
	}
}

/** The extra faces a Markdown text needs first (see FALLBACK_FACES). */
export function extraFacesNeeded(markdown: string): Set<ExtraFace> {
	const faces = new Set<ExtraFace>();
	for (const [ch, kind] of laidOutCharacters(markdown)) {
		const face = extraFaceFor(ch, kind);
		if (face) faces.add(face);
	}
	return faces;
}

/** The extra faces registered with one document, by name. */
export type ExtraFaces = ReadonlyMap<ExtraFace, EmbeddedFace>;

/**
 * Faces tried, in this order, for a character its first face has no glyph
 * for; one that none has becomes its plain form or "?" in the standard face
 * (the PDF library would drop it, or cut the rest of its run).
 */
export const FALLBACK_FACES: readonly ExtraFace[] = ['sans', 'symbols', 'cjk'];

/** The registered face that sets a character; null for the standard faces. */
function faceOf(ch: string, kind: MarkdownLineClass, faces: ExtraFaces): ExtraFace | null {
	const first = extraFaceFor(ch, kind);
	if (!first) return null;
	const code = ch.codePointAt(0) ?? 0;
	for (const name of [first, ...FALLBACK_FACES]) {
		if (faces.get(name)?.covers(code)) return name;
	}
	return null;
}

/** A line's pieces set in one face each, as the PDF library is given them. */
function runsOf(
	text: string,
	kind: MarkdownLineClass,
	faces: ExtraFaces
): { face: ExtraFace | null; text: string }[] {
	const runs: { face: ExtraFace | null; text: string }[] = [];
	for (const ch of text) {
		const last = runs[runs.length - 1];
		// A joiner chooses between a conjunct and half forms in a shaped run;
		// elsewhere it has no glyph.
		if (JOINERS.has(ch) && last?.face && faces.get(last.face)?.shaper) {
			last.text += ch;
			continue;
		}
		if (INVISIBLE_ONE.test(ch)) continue;
		const face = faceOf(ch, kind, faces);
		const piece = face ? faces.get(face)!.textFor(ch) : toStandardFontText(ch);
		if (last && last.face === face) last.text += piece;
		else runs.push({ face, text: piece });
	}
	return runs;
}

function useFace(doc: jsPDF, face: ExtraFace | null, kind: MarkdownLineClass): void {
	const standard = LINE_FONTS[kind];
	if (face) doc.setFont(face, 'normal');
	else doc.setFont(standard.font, standard.style);
}

function widthOf(doc: jsPDF, text: string, kind: MarkdownLineClass, faces: ExtraFaces) {
	let width = 0;
	for (const run of runsOf(text, kind, faces)) {
		useFace(doc, run.face, kind);
		const shaper = run.face ? faces.get(run.face)?.shaper : null;
		width += shaper ? shapedWidth(doc, shaper, run.text) : doc.getTextWidth(run.text);
	}
	return width;
}

/**
 * Greedy breaking at spaces, between CJK characters and inside words wider
 * than the line, for lines set in several faces.
 */
function wrapMixed(
	doc: jsPDF,
	text: string,
	width: number,
	kind: MarkdownLineClass,
	faces: ExtraFaces
): string[] {
	const tokens =
		text.match(
			/\s+|[\u2e80-\u9fff\uac00-\ud7af\uf900-\ufaff\uff00-\uffef]|[^\s\u2e80-\u9fff\uac00-\ud7af\uf900-\ufaff\uff00-\uffef]+/gu
		) ?? [];
	const lines: string[] = [];
	let line = '';
	// a word wider than the line is broken between its characters
	const pieces = tokens.flatMap((token) =>
		/\S/.test(token) && widthOf(doc, token, kind, faces) > width ? [...token] : [token]
	);
	for (const token of pieces) {
		const next = line + token;
		if (line.trim() !== '' && widthOf(doc, next.trimEnd(), kind, faces) > width) {
			lines.push(line.trimEnd());
			line = token.trimStart();
		} else {
			line = next;
		}
	}
	if (line.trim() !== '' || lines.length === 0) lines.push(line.trimEnd());
	return lines;
}

/**
 * Text options that make the PDF library draw a run as it is given: the run
 * is already in the order it is seen in (see visualOrder), and the library's
 * own reordering, run by run, would turn right-to-left words around again.
 */
const AS_DRAWN = {
	isInputVisual: true,
	isOutputVisual: true,
	isInputRtl: false,
	isOutputRtl: false
} as const;

/** Arabic letters in their joined forms (the PDF library's shaping), in the order written. */
function shapeArabic(doc: jsPDF, text: string): string {
	if (!/[\u0600-\u06ff]/.test(text)) return text;
	const shape = (doc as unknown as { processArabic?: (text: string) => string }).processArabic;
	return shape ? shape.call(doc, text) : text;
}

/**
 * Widths (thousandths of the type size) of the Windows-1252 characters
 * outside Latin-1 in the standard faces, which the PDF library sets but does
 * not measure (it takes a default width): a run after one of them would be
 * placed over its end, and the space before it lost. Courier's are all 600.
 */
const WIN_ANSI_EXTRA_WIDTHS: Record<'normal' | 'bold', Record<string, number>> = {
	normal: {
		'€': 556,
		'‚': 222,
		ƒ: 556,
		'„': 333,
		'…': 1000,
		'†': 556,
		'‡': 556,
		ˆ: 333,
		'‰': 1000,
		Š: 667,
		'‹': 333,
		Œ: 1000,
		Ž: 611,
		'‘': 222,
		'’': 222,
		'“': 333,
		'”': 333,
		'•': 350,
		'–': 556,
		'—': 1000,
		'˜': 333,
		'™': 1000,
		š: 500,
		'›': 333,
		œ: 944,
		ž: 500,
		Ÿ: 667
	},
	bold: {
		'€': 556,
		'‚': 278,
		ƒ: 556,
		'„': 500,
		'…': 1000,
		'†': 556,
		'‡': 556,
		ˆ: 333,
		'‰': 1000,
		Š: 667,
		'‹': 333,
		Œ: 1000,
		Ž: 611,
		'‘': 278,
		'’': 278,
		'“': 500,
		'”': 500,
		'•': 350,
		'–': 556,
		'—': 1000,
		'˜': 333,
		'™': 1000,
		š: 556,
		'›': 333,
		œ: 944,
		ž: 500,
		Ÿ: 667
	}
};

/** Gives the standard faces' width tables the characters the library leaves out. */
function measureWinAnsiExtras(doc: jsPDF): void {
	for (const { font, style } of Object.values(LINE_FONTS)) {
		doc.setFont(font, style);
		const metadata = (
			doc.getFont() as unknown as {
				metadata?: { Unicode?: { widths?: Record<number | string, number> } };
			}
		).metadata;
		const widths = metadata?.Unicode?.widths;
		if (!widths) continue;
		const unit = Number(widths.fof) || 1000;
		const table = WIN_ANSI_EXTRA_WIDTHS[style === 'bold' ? 'bold' : 'normal'];
		for (const [ch, width] of Object.entries(table)) {
			const code = ch.charCodeAt(0);
			if (widths[code] === undefined)
				widths[code] = ((font === 'courier' ? 600 : width) * unit) / 1000;
		}
	}
}

/**
 * Lays the Markdown out into `doc` (A4, millimetres) and answers every line
 * written, in order. `faces`: the extra faces registered with `doc` (see
 * registerExtraFaces); characters none of them sets become their plain form
 * or "?".
 */
export function layoutMarkdown(
	doc: jsPDF,
	markdown: string,
	options?: MarkdownOptions,
	faces: ExtraFaces = new Map()
): PlacedLine[] {
	const margin = options?.margin || DEFAULT_MARGIN_MM;
	const textWidth = PAGE_WIDTH_MM - 2 * margin;
	const bottom = PAGE_HEIGHT_MM - margin;
	measureWinAnsiExtras(doc);
	const placed: PlacedLine[] = [];
	let page = 1;
	let y = margin;
	const newPageIfFull = () => {
		if (y > bottom) {
			doc.addPage();
			page += 1;
			y = margin;
		}
	};
	for (const source of markdown.split('\n')) {
		const { kind, text } = classifyMarkdownLine(source);
		const face = LINE_FONTS[kind];
		newPageIfFull();
		doc.setFont(face.font, face.style);
		doc.setFontSize(face.size);
		const mixed = [...text].some((ch) => faceOf(ch, kind, faces) !== null);
		// Arabic letters take their joined forms from the letters beside them
		// in the order written, before the line is wrapped and turned around.
		const shaped = mixed ? shapeArabic(doc, text) : text;
		const direction = mixed ? paragraphDirection(shaped) : 'ltr';
		const pieces = mixed
			? wrapMixed(doc, shaped, textWidth, kind, faces)
			: (doc.splitTextToSize(
					toStandardFontText(text.replace(INVISIBLE, '')),
					textWidth
				) as string[]);
		for (const piece of pieces.length ? pieces : ['']) {
			newPageIfFull();
			if (mixed) {
				let x = margin;
				for (const run of runsOf(visualOrder(piece, direction), kind, faces)) {
					useFace(doc, run.face, kind);
					const shaper = run.face ? faces.get(run.face)?.shaper : null;
					if (shaper) {
						x += drawShaped(doc, shaper, run.face!, run.text, x, y, AS_DRAWN);
						continue;
					}
					doc.text(run.text, x, y, AS_DRAWN);
					x += doc.getTextWidth(run.text);
				}
			} else {
				doc.text(piece, margin, y);
			}
			placed.push({ page, y, kind, ...face, text: piece });
			y += LINE_ADVANCE_MM;
		}
		if (kind === 'h1' || kind === 'h2' || kind === 'h3') y += HEADING_EXTRA_MM;
	}
	return placed;
}

/** Reads a face's TrueType file; null when it cannot be had. */
export type FaceLoader = (file: string) => Promise<Uint8Array | null>;

const fetchFace: FaceLoader = async (file) => {
	try {
		const response = await fetch(`/fonts/${file}`);
		return response.ok ? new Uint8Array(await response.arrayBuffer()) : null;
	} catch {
		return null;
	}
};

function base64Of(bytes: Uint8Array): string {
	let text = '';
	for (let i = 0; i < bytes.length; i += 0x8000) {
		text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
	}
	return btoa(text);
}

/**
 * Fetches and registers with `doc` the extra faces the Markdown needs: first
 * the faces its characters are set in first, then, while some character has
 * no glyph in those, the fallback faces one at a time. A face none of whose
 * glyphs would be set is not embedded. Answers the faces it registered.
 */
export async function registerExtraFaces(
	doc: jsPDF,
	markdown: string,
	load: FaceLoader = fetchFace
): Promise<Map<ExtraFace, EmbeddedFace>> {
	const registered = new Map<ExtraFace, EmbeddedFace>();
	const tried = new Set<ExtraFace>();
	const wanted = () => {
		const codes = new Set<number>();
		for (const [ch, kind] of laidOutCharacters(markdown)) {
			if (extraFaceFor(ch, kind) !== null && faceOf(ch, kind, registered) === null) {
				codes.add(ch.codePointAt(0) ?? 0);
			}
		}
		return codes;
	};
	const register = async (face: ExtraFace, codes: ReadonlySet<number>) => {
		tried.add(face);
		const bytes = await load(EXTRA_FACE_FILES[face]);
		if (!bytes) return;
		const cmap = readWideCmap(bytes);
		if (cmap && ![...codes].some((code) => wideGlyphOf(cmap, code) !== 0)) return;
		try {
			const file = EXTRA_FACE_FILES[face];
			doc.addFileToVFS(file, base64Of(bytes));
			doc.addFont(file, face, 'normal', 'Identity-H');
			const embedded = embeddedFace(doc, face, cmap);
			if (SHAPED_FACES.has(face)) embedded.shaper = await loadShaper(bytes);
			registered.set(face, embedded);
		} catch (error) {
			console.warn(`Font ${face} could not be embedded:`, error);
		}
	};
	const first = wanted();
	await Promise.all([...extraFacesNeeded(markdown)].map((face) => register(face, first)));
	for (const face of FALLBACK_FACES) {
		if (tried.has(face)) continue;
		const codes = wanted();
		if (codes.size === 0) break;
		await register(face, codes);
	}
	return registered;
}

/** The Markdown text as an A4 PDF File named `fileName`. */
export async function convertMarkdownToPDF(
	markdown: string,
	fileName = 'document.pdf',
	options?: MarkdownOptions,
	load: FaceLoader = fetchFace
): Promise<File> {
	try {
		const { jsPDF } = await import('jspdf');
		const doc = new jsPDF({ orientation: 'portrait', unit: 'mm', format: 'a4' });
		const faces = await registerExtraFaces(doc, markdown, load);
		layoutMarkdown(doc, markdown, options, faces);
		let bytes = new Uint8Array(doc.output('arraybuffer'));
		try {
			bytes = await finishEmbeddedFaces(bytes, faces.values());
		} catch (error) {
			// the document as the library wrote it still shows every glyph
			console.warn('Embedded fonts could not be finished:', error);
		}
		return new File([bytes], fileName, { type: 'application/pdf', lastModified: Date.now() });
	} catch (err) {
		console.error('Markdown layout failed:', err);
		throw new Error('Failed to convert markdown to PDF');
	}
}

/**
 * Text of a file's bytes as a browser reads a text file: UTF-8, unless a byte
 * order mark names UTF-16; the mark itself is dropped.
 */
export function decodeText(bytes: Uint8Array): string {
	let encoding = 'utf-8';
	if (bytes[0] === 0xff && bytes[1] === 0xfe) encoding = 'utf-16le';
	else if (bytes[0] === 0xfe && bytes[1] === 0xff) encoding = 'utf-16be';
	return new TextDecoder(encoding).decode(bytes);
}

/** The file's text (UTF-8); refuses what is not a Markdown file. */
export async function readMarkdownFile(file: File): Promise<string> {
	if (!isValidMarkdownFile(file)) throw new Error('Invalid markdown file');
	try {
		return decodeText(new Uint8Array(await readBlobBytes(file)));
	} catch {
		throw new Error('Failed to read markdown file');
	}
}
