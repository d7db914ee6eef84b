// The open document and everything that belongs to it: the PDF.js document
// and its page manager, the page shown and the zoom, the key its annotations
// are stored under, and what was current before it (a document that fails to
// open hands the place back). The page view, the exports and the routes all
// go through one session; `pdfState` follows it for the components that only
// read the document's state.
import { get, type Writable } from 'svelte/store';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { restoreCurrentDocument, setCurrentPDF, type CurrentDocument } from '$lib/stores/autosave';
import { getPdfKey, pdfKey, pdfState, type PDFState } from '$lib/stores/document';
import { PDFManager } from '$lib/utils/pdf/pdfLoader';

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
