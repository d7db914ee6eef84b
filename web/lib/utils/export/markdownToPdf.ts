// Markdown laid out as a plain A4 PDF: one source line at a time, no state
// across lines, set in the standard Helvetica and Courier faces.
import { jsPDF } from 'jspdf';
import { isValidMarkdownFile } from '$lib/utils/pdf/pdfLoader';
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

/**
 * Lays the Markdown out into `doc` (A4, millimetres) and answers every line
 * written, in order.
 */
export function layoutMarkdown(
	doc: jsPDF,
	markdown: string,
	options?: MarkdownOptions
): PlacedLine[] {
	const margin = options?.margin || DEFAULT_MARGIN_MM;
	const textWidth = PAGE_WIDTH_MM - 2 * margin;
	const bottom = PAGE_HEIGHT_MM - margin;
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
		const pieces = doc.splitTextToSize(toStandardFontText(text), textWidth) as string[];
		for (const piece of pieces.length ? pieces : ['']) {
			newPageIfFull();
			doc.text(piece, margin, y);
			placed.push({ page, y, kind, ...face, text: piece });
			y += LINE_ADVANCE_MM;
		}
		if (kind === 'h1' || kind === 'h2' || kind === 'h3') y += HEADING_EXTRA_MM;
	}
	return placed;
}

/** The Markdown text as an A4 PDF File named `fileName`. */
export async function convertMarkdownToPDF(
	markdown: string,
	fileName = 'document.pdf',
	options?: MarkdownOptions
): Promise<File> {
	try {
		const doc = new jsPDF({ orientation: 'portrait', unit: 'mm', format: 'a4' });
		layoutMarkdown(doc, markdown, options);
		const bytes = doc.output('arraybuffer');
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
