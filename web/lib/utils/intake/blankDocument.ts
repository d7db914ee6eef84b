// "Start Fresh": a new document of one empty US Letter page.
//
// A blank page is made the same way every time, so it is never kept: the
// temporary store gives each file out for one view, and the tab keeps only
// the file it shows. What makes a blank page itself is its name (its
// annotations are kept under the name and the size, which is the same for
// every blank page). The store id each one was opened under is noted with its
// name, so that Back and reload, which come back to that id, make the same
// page again and find its annotations.
import { unusedDocumentName } from '$lib/stores/autosave';

/** Local-storage key: { [store id]: [blank page name, size] }, oldest first. */
export const BLANK_PAGES_KEY = 'vantirpdf_blank_pages';
/** How many blank pages are remembered (the oldest are forgotten first). */
export const BLANK_PAGES_KEPT = 200;

/** One empty US Letter page, under `name` or a new name of its own. */
export async function createBlankPDF(name?: string): Promise<File> {
	try {
		const { PDFDocument } = await import('pdf-lib');
		// No producer or dates: every blank page is the same bytes (the dates
		// sit in a compressed stream, whose length would change with them).
		const doc = await PDFDocument.create({ updateMetadata: false });
		doc.addPage([612, 792]);
		const bytes = await doc.save();
		return new File([bytes as BlobPart], name ?? unusedDocumentName('blank', bytes.length), {
			type: 'application/pdf',
			lastModified: Date.now()
		});
	} catch {
		throw new Error('Failed to create blank PDF');
	}
}

function readBlankPages(): Record<string, unknown> {
	try {
		const parsed = JSON.parse(localStorage.getItem(BLANK_PAGES_KEY) ?? '{}');
		return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : {};
	} catch {
		return {};
	}
}

/** Notes that the store id `id` opened the blank page `page`. */
export function rememberBlankPage(id: string, page: { name: string; size: number }): void {
	const pages = readBlankPages();
	delete pages[id];
	pages[id] = [page.name, page.size];
	const ids = Object.keys(pages);
	for (const old of ids.slice(0, Math.max(0, ids.length - BLANK_PAGES_KEPT))) delete pages[old];
	try {
		localStorage.setItem(BLANK_PAGES_KEY, JSON.stringify(pages));
	} catch {
		// Full or refused: that page is reached only while its file is stored.
	}
}

/**
 * The blank page opened under the store id `id`, made again; null for any
 * other id, and for a page that would not come out the size it had (its
 * annotations are kept under its name and size).
 */
export async function blankPageFor(id: string): Promise<File | null> {
	const noted = readBlankPages()[id];
	if (!Array.isArray(noted)) return null;
	const [name, size] = noted;
	if (typeof name !== 'string' || !/^blank-[\w-]+\.pdf$/.test(name)) return null;
	const page = await createBlankPDF(name);
	return page.size === size ? page : null;
}
