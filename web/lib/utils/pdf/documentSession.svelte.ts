// The open document and everything that belongs to it: the PDF.js document
// and its page manager, the page shown and the zoom, the key its annotations
// are stored under, what was current before it (a document that fails to
// open hands the place back), and the opening of a picked file started
// before its page view exists. The page view, the exports and the routes all
// go through one session; `pdfState` follows it for the components that only
// read the document's state.
import { get, type Writable } from 'svelte/store';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { restoreCurrentDocument, setCurrentPDF, type CurrentDocument } from '$lib/stores/autosave';
import { getPdfKey, pdfKey, pdfState, type PDFState } from '$lib/stores/document';
import { PDFManager, requestFirstPageInstructions } from '$lib/utils/pdf/pdfLoader';
import { pdfJsReady } from '$lib/utils/pdf/pdfRuntime';

/** Longest time a route change waits for an early opening (see openEarly). */
export const ROUTE_HOLD_LIMIT_MS = 1000;
/** An early opening no page view takes is dropped after this long. */
export const EARLY_OPENING_TTL_MS = 60_000;

interface EarlyOpening {
	file: File;
	opening: Promise<PDFDocumentProxy>;
	timer: ReturnType<typeof setTimeout>;
}

export interface DocumentSessionOptions {
	/** The store the session keeps up to date; `pdfState` unless given. */
	state?: Writable<PDFState>;
}

export class DocumentSession {
	/** The page manager of the document shown (each page view opens with its own). */
	manager: PDFManager = $state.raw(new PDFManager());
	/** The key the open document's annotations are stored under. */
	readonly pdfKey = pdfKey;
	private readonly state: Writable<PDFState>;
	// What was current before the document made current last (see makeCurrent).
	private before: CurrentDocument | null = $state.raw(null);
	// A picked file opening before its page view exists; one at a time.
	private early: EarlyOpening | null = null;

	constructor(options: DocumentSessionOptions = {}) {
		this.state = options.state ?? pdfState;
	}

	get document(): PDFDocumentProxy | null {
		return get(this.state).document;
	}

	get currentPage(): number {
		return get(this.state).currentPage;
	}

	get totalPages(): number {
		return get(this.state).totalPages;
	}

	get scale(): number {
		return get(this.state).scale;
	}

	get isLoading(): boolean {
		return get(this.state).isLoading;
	}

	/** The current key (see `documentKey`), or null before any document. */
	get key(): string | null {
		return getPdfKey();
	}

	private update(change: Partial<PDFState>): void {
		this.state.update((s) => ({ ...s, ...change }));
	}

	setLoading(isLoading: boolean): void {
		this.update({ isLoading });
	}

	setPage(currentPage: number): void {
		this.update({ currentPage });
	}

	setScale(scale: number): void {
		if (this.scale !== scale) this.update({ scale });
	}

	/**
	 * Shows a newly opened document from its first page; the previous one,
	 * with its worker and caches, is destroyed.
	 */
	adopt(doc: PDFDocumentProxy, manager: PDFManager = this.manager): void {
		const previous = this.document;
		this.manager = manager;
		this.update({ document: doc, totalPages: doc.numPages, currentPage: 1, isLoading: false });
		if (previous && previous !== doc) previous.destroy().catch(() => {});
	}

	/**
	 * Lets the document of `manager` go (a page view that goes away): nothing
	 * may keep using a destroyed document. Another view's document, opened
	 * meanwhile, stays.
	 */
	close(manager: PDFManager = this.manager): void {
		const doc = manager.document;
		manager.destroy();
		if (doc && this.document === doc) {
			this.update({ document: null, totalPages: 0, currentPage: 1 });
		}
	}

	/**
	 * Starts opening a picked file before the page view that will show it
	 * exists: its bytes go to the worker as soon as they are read, and the
	 * worker goes on to page 1's drawing instructions. Resolves once that is
	 * under way, once the opening failed, or after ROUTE_HOLD_LIMIT_MS: the
	 * caller holds the route change until then. The change keeps the main
	 * thread busy for a while, and the worker would otherwise wait for it
	 * twice: for the bytes and for the request of page 1. The view takes the
	 * opening over through `openFile`; one nobody takes is dropped after
	 * EARLY_OPENING_TTL_MS.
	 */
	openEarly(file: File): Promise<void> {
		// Before the display layer has arrived the view waits for it anyway.
		if (!pdfJsReady() || this.early?.file === file) return Promise.resolve();
		this.dropEarly(true);
		let ready: () => void = () => {};
		const underWay = new Promise<void>((resolve) => (ready = resolve));
		const limit = setTimeout(() => ready(), ROUTE_HOLD_LIMIT_MS);
		const opening = new PDFManager().loadFromFile(file).then(async (doc) => {
			await requestFirstPageInstructions(doc);
			return doc;
		});
		// The taker reports a failure.
		opening
			.catch(() => {})
			.finally(() => {
				clearTimeout(limit);
				ready();
			});
		const timer = setTimeout(() => this.dropEarly(true), EARLY_OPENING_TTL_MS);
		this.early = { file, opening, timer };
		return underWay;
	}

	/**
	 * Opens a picked file into `manager`: the early opening of the same file
	 * when there is one (taken once), else anew.
	 */
	async openFile(manager: PDFManager, file: File): Promise<PDFDocumentProxy> {
		const early = this.early?.file === file ? this.early.opening : null;
		if (!early) return manager.loadFromFile(file);
		this.dropEarly(false);
		try {
			const doc = await early;
			manager.take(doc);
			return doc;
		} catch (error) {
			// Opened by loadFromFile itself: its message already says why.
			throw new Error(error instanceof Error ? error.message : 'Failed to load PDF file');
		}
	}

	private dropEarly(destroy: boolean): void {
		const early = this.early;
		if (!early) return;
		this.early = null;
		clearTimeout(early.timer);
		if (destroy) void early.opening.then((doc) => doc.destroy()).catch(() => {});
	}

	/**
	 * Makes a document current (its annotations load) and keeps what was
	 * current before, for `forgetFailedDocument`.
	 */
	makeCurrent(fileName: string, fileSize: number, key?: string): void {
		this.before = setCurrentPDF(fileName, fileSize, key);
	}

	/**
	 * The document made current last could not be opened: nothing stays
	 * stored for it, and what was current before it is current again.
	 */
	forgetFailedDocument(): void {
		const before = this.before;
		if (!before) return;
		this.before = null;
		restoreCurrentDocument(before);
	}
}

/** The session of the editor pages. */
export const documentSession = new DocumentSession();
