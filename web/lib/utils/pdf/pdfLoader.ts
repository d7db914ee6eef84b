// Folder pdf/: documents through PDF.js (the worker, loading, page drawing, page text, canvas limits).
// Opens documents from files, bytes and links, has the worker start on page
// 1 before a view asks for it, and draws single pages.
import type { PDFDocumentProxy, PDFPageProxy, RenderTask } from 'pdfjs-dist';
import {
	PAGE_CONTEXT,
	documentOptions,
	loadedPdfJs,
	noteDocumentRequested,
	readyWorker,
	type PdfJsModule
} from '$lib/utils/pdf/pdfRuntime';
import {
	PDFLoadError,
	errorMessage,
	fetchPdfWithRelays,
	type RetryCallback
} from '$lib/utils/pdf/linkFetch';
import { drawApart } from '$lib/utils/pdf/drawingDocument';
import { drawUnpaced } from '$lib/utils/pdf/unpacedDrawing';

export const PASSWORD_PROTECTED_MESSAGE =
	'This PDF is protected by a password, so it cannot be opened here.';
export const UNREADABLE_PAGES_MESSAGE =
	"This PDF's pages cannot be read: the file is damaged (its page list is broken).";

/** PDF.js asks for a password: the document is encrypted with a user password. */
function isPasswordError(error: unknown): boolean {
	return (error as { name?: unknown } | null)?.name === 'PasswordException';
}

/** A document whose page list cannot be read opens without pages, or with one that is not there. */
class UnreadablePagesError extends Error {}

/** What a failed opening tells the user: why, where that is known. */
function openFailureMessage(error: unknown, otherwise: string): string {
	if (isPasswordError(error)) return PASSWORD_PROTECTED_MESSAGE;
	if (error instanceof UnreadablePagesError) return UNREADABLE_PAGES_MESSAGE;
	return otherwise;
}

// The worker turns a page into drawing instructions (parsing its content,
// converting its fonts) before anything is drawn; for a large manual's first
// page that is most of the time to the first picture. PDF.js keeps one set of
// instructions per page for every drawing of it, so an early opening starts
// a drawing of page 1 that never draws (paused from the start, into a canvas
// of one pixel): the worker works on the instructions while the route
// changes, and the page view's own drawing takes them up wherever the worker
// has got. The paused drawing is cancelled once the view draws.
const pausedDrawings = new WeakMap<PDFDocumentProxy, RenderTask>();

/**
 * Has the worker start on page 1's drawing instructions before any view
 * draws it (see above). Resolves once they are asked for, or could not be.
 */
export async function requestFirstPageInstructions(doc: PDFDocumentProxy): Promise<void> {
	const page = await doc.getPage(1).catch(() => null);
	if (page) requestDrawingInstructions(doc, page);
}

function requestDrawingInstructions(doc: PDFDocumentProxy, page: PDFPageProxy): void {
	try {
		const canvas = document.createElement('canvas');
		canvas.width = 1;
		canvas.height = 1;
		const context = canvas.getContext('2d');
		if (!context) return;
		const task = page.render({
			canvas,
			canvasContext: context,
			viewport: page.getViewport({ scale: 1 })
		});
		task.onContinue = () => {}; // never draws
		task.promise.catch(() => {}); // cancelled
		pausedDrawings.set(doc, task);
	} catch {
		// The view then asks for the instructions itself.
	}
}

/** Cancels a paused drawing of the document, after the view's drawing has taken its instructions. */
function releasePausedDrawing(doc: PDFDocumentProxy): void {
	const task = pausedDrawings.get(doc);
	if (!task) return;
	pausedDrawings.delete(doc);
	task.cancel();
}

export class PDFManager {
	document: PDFDocumentProxy | null = null;

	ensurePDFJSLoaded(): Promise<PdfJsModule> {
		return loadedPdfJs();
	}

	private async open(lib: PdfJsModule, bytes: Uint8Array, own = false): Promise<PDFDocumentProxy> {
		noteDocumentRequested();
		const worker = await readyWorker(lib);
		const task = lib.getDocument({ ...documentOptions(bytes, own), worker });
		const doc = await task.promise;
		// PDF.js opens a document whose page tree is broken and counts its
		// pages, but cannot give page 1; or, when it cannot read the tree at
		// all, it stands in one blank page that is no object of the file. The
		// view would show a blank page as if all were well. (The page is asked
		// for first anyway, and kept.)
		try {
			if (doc.numPages < 1) throw new Error('no pages');
			const first = await doc.getPage(1);
			if (!first.ref) throw new Error('a stand-in page');
		} catch {
			void doc.destroy().catch(() => {});
			throw new UnreadablePagesError(UNREADABLE_PAGES_MESSAGE);
		}
		this.document = doc;
		return doc;
	}

	async loadFromFile(file: File): Promise<PDFDocumentProxy> {
		// The read starts at once, while the display layer is made ready: the
		// worker can start on the document no sooner than its bytes are in.
		let reading: Promise<ArrayBuffer>;
		try {
			reading = file.arrayBuffer();
		} catch (error) {
			reading = Promise.reject(error);
		}
		reading.catch(() => {}); // reported below
		const lib = await this.ensurePDFJSLoaded();
		try {
			// Read once; the buffer goes to the worker without a further copy.
			const bytes = new Uint8Array(await reading);
			return await this.open(lib, bytes, true);
		} catch (error) {
			throw new Error(openFailureMessage(error, 'Failed to load PDF file'));
		}
	}

	/** Makes a document opened elsewhere (an opening started early) this manager's. */
	take(doc: PDFDocumentProxy): void {
		this.document = doc;
	}

	/** Opens bytes already in memory (a fetched body, a generated document). */
	async loadFromBytes(bytes: Uint8Array): Promise<PDFDocumentProxy> {
		const lib = await this.ensurePDFJSLoaded();
		return this.open(lib, bytes);
	}

	async loadFromUrl(address: string, onRetry?: RetryCallback): Promise<PDFDocumentProxy> {
		const lib = await this.ensurePDFJSLoaded();
		try {
			const bytes = await fetchPdfWithRelays(address, onRetry);
			return await this.open(lib, bytes, true);
		} catch (error) {
			if (error instanceof PDFLoadError) throw error;
			throw new Error(
				openFailureMessage(error, `Failed to load PDF from URL: ${errorMessage(error)}`)
			);
		}
	}

	/**
	 * Draws the whole page at `scale` into the canvas, sized to it. Aborting
	 * `signal` cancels the drawing; the promise then rejects.
	 */
	async renderPage(
		pageNumber: number,
		{ scale, canvas, signal }: { scale: number; canvas: HTMLCanvasElement; signal?: AbortSignal }
	): Promise<void> {
		const doc = this.document;
		if (!doc) throw new Error('No PDF document loaded');
		try {
			const page = await doc.getPage(pageNumber);
			const viewport = page.getViewport({ scale });
			// The context PDF.js's own viewer draws pages into: opaque and kept
			// in memory (a canvas on the GPU is far slower to draw a page into
			// where rendering is done in software).
			const context = canvas.getContext('2d', PAGE_CONTEXT);
			if (!context) throw new Error('no 2D context');
			// Setting the size clears the canvas (even to the size it had), and
			// PDF.js fills an opaque page white first: no clear of its own.
			canvas.width = Math.floor(viewport.width);
			canvas.height = Math.floor(viewport.height);
			if (signal?.aborted) throw new Error('Rendering cancelled');
			await drawApart(
				context,
				(c, canvasContext) => {
					const task = drawUnpaced(page.render({ canvas: c, canvasContext, viewport }));
					releasePausedDrawing(doc);
					return task;
				},
				{ signal, settings: PAGE_CONTEXT, canvas }
			);
		} catch {
			throw new Error(`Failed to render page ${pageNumber}`);
		}
	}

	/**
	 * Renders a rectangle of the page at `scale` (device pixels of the page
	 * drawn at that scale, origin at its top-left) into the canvas, sized to
	 * the rectangle. Aborting `signal` cancels the drawing; the promise then
	 * rejects.
	 */
	async renderPageRegion(
		pageNumber: number,
		{
			scale,
			canvas,
			region,
			signal
		}: {
			scale: number;
			canvas: HTMLCanvasElement;
			region: { x: number; y: number; width: number; height: number };
			signal?: AbortSignal;
		}
	): Promise<void> {
		const doc = this.document;
		if (!doc) throw new Error('No PDF document loaded');
		const page = await doc.getPage(pageNumber);
		if (signal?.aborted) throw new Error('Rendering cancelled');
		const context = canvas.getContext('2d', PAGE_CONTEXT);
		if (!context) throw new Error(`Failed to render page ${pageNumber}`);
		canvas.width = Math.max(1, Math.floor(region.width));
		canvas.height = Math.max(1, Math.floor(region.height));
		// Paced by frames, unlike whole pages: a close-up is drawn while the
		// reader zooms, and unpaced it made each zoom step's sharp view arrive
		// later (far zoom on R-intro took 1.2–1.4 s of steps, against 0.83 s).
		await drawApart(
			context,
			(_canvas, canvasContext) => {
				const task = page.render({
					canvas: null,
					canvasContext,
					viewport: page.getViewport({ scale }),
					transform: [1, 0, 0, 1, -region.x, -region.y]
				});
				releasePausedDrawing(doc);
				return task;
			},
			{ signal, settings: PAGE_CONTEXT, canvas }
		);
	}

	/** Renders at scale 1 into the canvas as it is: callers size it and scale the context. */
	async renderPageToCanvas(
		page: PDFPageProxy | null | undefined,
		{ canvas }: { canvas: HTMLCanvasElement; scale?: number }
	): Promise<void> {
		if (!page) throw new Error('No page proxy provided');
		try {
			const context = canvas.getContext('2d');
			if (!context) throw new Error('no 2D context');
			const viewport = page.getViewport({ scale: 1 });
			// canvas: null keeps PDF.js from resizing the canvas or resetting its transform.
			await drawApart(
				context,
				(_canvas, canvasContext) => page.render({ canvas: null, canvasContext, viewport }),
				{ canvas }
			);
		} catch {
			throw new Error('Failed to render page to canvas');
		}
	}

	destroy(): void {
		const doc = this.document;
		this.document = null;
		doc?.destroy().catch(() => {});
	}
}
