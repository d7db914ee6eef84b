// Folder pages/: merging and reordering the pages of several PDFs.
// The page-operations page's logic: files and page cards, reordering, the
// thumbnails and the merge. Pages are copied with pdf-lib as they are, never
// redrawn.
import { PDFDocument, type PDFPage } from 'pdf-lib';
import { finishMergedLinks, prepareSourceLinks, type SourceLinks } from './mergeLinks';
import { downloadBlob } from '$lib/utils/download';
import { PDFManager } from '$lib/utils/pdf/pdfLoader';
import { readBlobBytes } from '$lib/utils/blobBytes';
import { canvasDensity } from '$lib/utils/pdf/canvasLimits';

export interface PDFInfo {
	id: string;
	file: File;
	pageCount: number;
}

export interface PageItem {
	id: string;
	sourceFileId: string;
	sourceFileName: string;
	pageNumber: number;
	thumbnailDataUrl?: string;
}

export const THUMBNAIL_WIDTH = 150;
const THUMBNAIL_QUALITY = 0.8;

export function generateId(now = Date.now(), random = Math.random()): string {
	return `${now}-${random.toString(36).slice(2, 11)}`;
}

const SIZE_UNITS = ['Bytes', 'KB', 'MB', 'GB', 'TB', 'PB', 'EB'];

export function formatFileSize(bytes: number): string {
	if (bytes === 0) return '0 Bytes';
	const unit = Math.min(6, Math.max(0, Math.floor(Math.log(bytes) / Math.log(1024))));
	return `${parseFloat((bytes / 1024 ** unit).toFixed(2))} ${SIZE_UNITS[unit]}`;
}

/** What the upload zone takes: PDFs by media type or by name, any case. */
export function filterPdfFiles(files: ArrayLike<File>): File[] {
	return Array.from(files).filter(
		(f) => f.type === 'application/pdf' || f.name.toLowerCase().endsWith('.pdf')
	);
}

const readFileBytes = async (file: Blob) => new Uint8Array(await readBlobBytes(file));

export function pageItemsFor(info: PDFInfo): PageItem[] {
	return Array.from({ length: info.pageCount }, (_, i) => ({
		id: `${info.id}-page-${i + 1}`,
		sourceFileId: info.id,
		sourceFileName: info.file.name,
		pageNumber: i + 1
	}));
}

/** Loads one file with pdf-lib's defaults (an encrypted PDF fails). */
export async function loadPdfInfo(file: File): Promise<PDFInfo> {
	const doc = await PDFDocument.load(await readFileBytes(file));
	return { id: generateId(), file, pageCount: doc.getPageCount() };
}

export type LoadOutcome = { ok: true; info: PDFInfo } | { ok: false; file: File };

/** Loads every file at once; answers the outcomes in the order handed in. */
export function loadPdfInfos(files: File[]): Promise<LoadOutcome[]> {
	return Promise.all(
		files.map((file) =>
			loadPdfInfo(file).then(
				(info): LoadOutcome => ({ ok: true, info }),
				(): LoadOutcome => ({ ok: false, file })
			)
		)
	);
}

/** The card at `from` takes the place of the card at `to` (the end when beyond). */
export function reorderPages<T>(pages: readonly T[], from: number, to: number): T[] {
	const next = pages.slice();
	const [moved] = next.splice(from, 1);
	if (moved === undefined) return pages.slice();
	next.splice(Math.min(to, next.length), 0, moved);
	return next;
}

/**
 * The merged document, pages in strip order. Each source is read and parsed
 * once. The pages a source gives are copied in one copy call, so what they
 * share (fonts, images) is copied once, not once per page: page by page, two
 * 1,000-page documents would copy their shared resources 2,000 times.
 */
export async function mergePages(
	pages: readonly Pick<PageItem, 'sourceFileId' | 'pageNumber'>[],
	files: ReadonlyMap<string, Blob>
): Promise<Uint8Array> {
	const merged = await PDFDocument.create();
	const sources = new Map<string, PDFDocument>();
	const wanted = new Map<string, number[]>();
	for (const page of pages) {
		const file = files.get(page.sourceFileId);
		if (!file) throw new Error(`No file for page ${page.sourceFileId}/${page.pageNumber}`);
		if (!sources.has(page.sourceFileId)) {
			sources.set(page.sourceFileId, await PDFDocument.load(await readFileBytes(file)));
			wanted.set(page.sourceFileId, []);
		}
		const source = sources.get(page.sourceFileId)!;
		const index = page.pageNumber - 1;
		if (index < 0 || index >= source.getPageCount()) {
			throw new Error(`Page ${page.pageNumber} is not in ${page.sourceFileId}`);
		}
		wanted.get(page.sourceFileId)!.push(index);
	}
	// The links of each source are rewritten for the merge before its pages
	// are copied (see mergeLinks), and pointed at the merged pages after.
	const taken = new Set<string>();
	const order = [...wanted.keys()];
	const links: SourceLinks[] = [];
	const copied = new Map<string, PDFPage[]>();
	for (const [id, indices] of wanted) {
		const source = sources.get(id)!;
		links.push(prepareSourceLinks(source, new Set(indices), taken));
		copied.set(id, await merged.copyPages(source, indices));
	}
	const used = new Map<string, number>();
	const sourceOfPage = new Map<PDFPage, number>();
	const firstCopy = order.map(() => new Map<number, PDFPage>());
	for (const page of pages) {
		const n = used.get(page.sourceFileId) ?? 0;
		used.set(page.sourceFileId, n + 1);
		const copy = copied.get(page.sourceFileId)![n];
		merged.addPage(copy);
		const source = order.indexOf(page.sourceFileId);
		sourceOfPage.set(copy, source);
		if (!firstCopy[source].has(page.pageNumber - 1)) {
			firstCopy[source].set(page.pageNumber - 1, copy);
		}
	}
	finishMergedLinks(merged, links, sourceOfPage, (source, index) => firstCopy[source]?.get(index));
	return merged.save();
}

/** "merged_<UTC date YYYY-MM-DD>.pdf". */
export function mergedFileName(now = new Date()): string {
	return `merged_${now.toISOString().slice(0, 10)}.pdf`;
}

/** Hands the bytes to the browser as a download. */
export function downloadPdf(bytes: Uint8Array, name: string): void {
	downloadBlob(new Blob([bytes as BlobPart], { type: 'application/pdf' }), name);
}

const thumbnailLoader = new PDFManager();

let pause: Promise<void> | null = null;

/**
 * Holds the thumbnail runs back between two pages until the answered function
 * is called: a merge then has the page's thread to itself instead of sharing
 * it with thousands of page renders and picture encodings.
 */
export function pauseThumbnails(): () => void {
	let release!: () => void;
	const gate = new Promise<void>((resolve) => (release = resolve));
	pause = gate;
	return () => {
		if (pause === gate) pause = null;
		release();
	};
}

/** Resolves when thumbnail runs may go on. */
export async function thumbnailTurn(): Promise<void> {
	while (pause) await pause;
}

/**
 * JPEG thumbnails of a file's pages, one after another in page order, each
 * handed to `onThumbnail` as soon as it exists. The file is parsed once for
 * its whole run (once per page would parse a 1,000-page file 1,000 times)
 * and released at the end. A page that fails is skipped.
 */
export async function generateThumbnailsForPages(
	file: File,
	pageNumbers: readonly number[],
	onThumbnail: (pageNumber: number, dataUrl: string) => void,
	width = THUMBNAIL_WIDTH
): Promise<void> {
	const lib = await thumbnailLoader.ensurePDFJSLoaded();
	const doc = await lib.getDocument({ data: await readFileBytes(file), isEvalSupported: false })
		.promise;
	try {
		for (const pageNumber of pageNumbers) {
			await thumbnailTurn();
			// A render the worker drops under load is tried once more; after
			// that the card keeps its placeholder.
			for (let attempt = 0; attempt < 2; attempt++) {
				try {
					onThumbnail(pageNumber, await renderThumbnail(doc, pageNumber, width));
					break;
				} catch {
					// next attempt, or the placeholder stays
				}
			}
		}
	} finally {
		await doc.destroy().catch(() => {});
	}
}

async function renderThumbnail(
	doc: import('pdfjs-dist').PDFDocumentProxy,
	pageNumber: number,
	width: number
): Promise<string> {
	const page = await doc.getPage(pageNumber);
	const unit = page.getViewport({ scale: 1 });
	// A page far taller than wide would pass the canvas limits at the card's width.
	const viewport = page.getViewport({
		scale: canvasDensity(unit.width, unit.height, width / unit.width)
	});
	const canvas = document.createElement('canvas');
	canvas.width = Math.floor(viewport.width);
	canvas.height = Math.floor(viewport.height);
	const context = canvas.getContext('2d');
	if (!context) throw new Error('no 2D context');
	await page.render({ canvas, canvasContext: context, viewport }).promise;
	page.cleanup();
	return canvas.toDataURL('image/jpeg', THUMBNAIL_QUALITY);
}

/** One page's thumbnail as a JPEG data URL. */
export async function generateThumbnail(
	file: File,
	pageNumber: number,
	width = THUMBNAIL_WIDTH
): Promise<string> {
	let result: string | undefined;
	await generateThumbnailsForPages(file, [pageNumber], (_, url) => (result = url), width);
	if (!result) throw new Error(`No thumbnail for page ${pageNumber}`);
	return result;
}
