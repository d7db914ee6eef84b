// The page-text panel's text: PDF.js text items joined into lines and
// paragraphs by their vertical positions.
import type { PDFDocumentProxy } from 'pdfjs-dist';

/** A text item as PDF.js gives it; marked-content markers have no `str`. */
export interface PageTextItem {
	str?: string;
	transform?: number[];
}

export const NO_TEXT = 'No text found on this page';
export const EXTRACTION_ERROR = 'Error extracting text from this page';
/** A larger vertical step starts a new line, more than twice that a paragraph. */
const LINE_STEP = 12;
const PARAGRAPH_STEP = 24;

const isBlank = (text: string | undefined) => !text || text.trim() === '';

/** The items' text with line breaks and blank lines where the position jumps. */
export function buildPageText(items: readonly PageTextItem[]): string {
	let out = '';
	let previousY: number | null = null;
	items.forEach((item, index) => {
		if (!item.str) return;
		const y = item.transform?.[5] ?? 0;
		if (previousY !== null && Math.abs(y - previousY) > LINE_STEP) {
			out += Math.abs(y - previousY) > PARAGRAPH_STEP ? '\n\n' : '\n';
		} else if (index > 0 && !isBlank(item.str)) {
			const before = items[index - 1].str;
			if (!isBlank(before) && !before!.endsWith(' ')) out += ' ';
		}
		out += item.str;
		previousY = y;
	});
	return out
		.replace(/[ \t]+/g, ' ')
		.replace(/\n{3,}/g, '\n\n')
		.trim();
}

/** The panel's text of one page: the joined text, or the fixed texts in its place. */
export async function extractPageText(doc: PDFDocumentProxy, pageNumber: number): Promise<string> {
	try {
		const page = await doc.getPage(pageNumber);
		const content = await page.getTextContent();
		return buildPageText(content.items as PageTextItem[]) || NO_TEXT;
	} catch {
		return EXTRACTION_ERROR;
	}
}

/** Paragraphs of the panel: the text split at blank lines, white-space-only blocks dropped. */
export function splitParagraphs(text: string): string[] {
	return text.split(/\n\s*\n/).filter((block) => block.trim() !== '');
}
