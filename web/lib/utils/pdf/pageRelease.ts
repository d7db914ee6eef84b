// PDF.js keeps every page it has drawn ready for the next drawing: its
// drawing instructions and its images stay with the page object until the
// page is cleaned up. Over a long session that is most of what the window's
// memory grows by. The page view holds the pages it shows and draws ahead;
// any page that nobody holds is cleaned up once it has been drawn.
import type { PDFDocumentProxy } from 'pdfjs-dist';

const holders = new WeakMap<PDFDocumentProxy, Map<object, ReadonlySet<number>>>();

/** Records the pages `owner` keeps of `doc` (replacing what it kept before). */
export function holdPages(doc: PDFDocumentProxy, owner: object, pages: Iterable<number>): void {
	let owners = holders.get(doc);
	if (!owners) {
		owners = new Map();
		holders.set(doc, owners);
	}
	owners.set(owner, new Set(pages));
}

/** Whether anyone keeps page `n` of `doc`. */
export function isHeld(doc: PDFDocumentProxy, n: number): boolean {
	for (const pages of holders.get(doc)?.values() ?? []) if (pages.has(n)) return true;
	return false;
}

/**
 * Lets PDF.js drop page `n`'s drawing data unless someone keeps the page. A
 * drawing of it still under way finishes first (PDF.js cleans up after it);
 * a new drawing simply asks the worker again.
 */
export function releasePage(doc: PDFDocumentProxy, n: number): void {
	if (isHeld(doc, n)) return;
	doc
		.getPage(n)
		.then((page) => {
			if (!isHeld(doc, n)) page.cleanup();
		})
		.catch(() => {});
}
