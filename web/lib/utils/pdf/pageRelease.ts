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

// While the page view draws the page the user asked for, the other drawings
// of the window (the navigator's pictures) wait: they share the one worker.
let viewDrawing = 0;
const waiting = new Set<() => void>();

/** Marks the start of the view's drawing of a requested page; the returned function marks its end. */
export function viewDrawingStarted(): () => void {
	viewDrawing++;
	let ended = false;
	return () => {
		if (ended) return;
		ended = true;
		viewDrawing--;
		if (viewDrawing === 0) {
			const run = [...waiting];
			waiting.clear();
			for (const resume of run) resume();
		}
	};
}

/** Whether the view is drawing a requested page now. */
export function isViewDrawing(): boolean {
	return viewDrawing > 0;
}

/** Calls `resume` once the view has no requested page to draw (at once when it has none). */
export function whenViewIdle(resume: () => void): void {
	if (viewDrawing === 0) resume();
	else waiting.add(resume);
}
