// The open document: the page view's state (written by the viewer, not
// stored) and the key its annotations are stored under.
import { get, writable, type Readable } from 'svelte/store';
import type { PDFDocumentProxy } from 'pdfjs-dist';

export interface PDFState {
	document: PDFDocumentProxy | null;
	currentPage: number;
	totalPages: number;
	/** Displayed pixels per page unit. */
	scale: number;
	isLoading: boolean;
}

export const DEFAULT_PDF_STATE: Readonly<PDFState> = Object.freeze({
	document: null,
	currentPage: 1,
	totalPages: 0,
	scale: 1.2,
	isLoading: false
});

export const pdfState = writable<PDFState>({ ...DEFAULT_PDF_STATE });

/**
 * A file picked on a document route is on its way to the uploaded-file route
 * (parsed, stored, then the route changes: a second or more for a large
 * file): the page view shows its opening state meanwhile. The view that
 * opens the file clears it; an intake that gives up clears it itself.
 */
export function showOpening(opening: boolean): void {
	pdfState.update((s) => ({ ...s, isLoading: opening }));
}

const currentKey = writable<string | null>(null);

/** The current document key (see `documentKey`), or null before any document. */
export const pdfKey: Readable<string | null> = { subscribe: currentKey.subscribe };

/** The key of a document the user opened: "<file name>_<size in bytes>". */
export function documentKey(fileName: string, fileSize: number): string {
	return `${fileName}_${fileSize}`;
}

/**
 * The key of a share's copy in this browser. It is the share's own, not the
 * file's: opening a share never replaces what the user made on the same file,
 * and what the recipient adds stays with the share.
 */
export function sharedDocumentKey(shareToken: string): string {
	return `shared_${shareToken}`;
}

export function getPdfKey(): string | null {
	return get(currentKey);
}

/**
 * Changes the current key. Only the autosave calls it, as it loads the
 * document's collections under the new key.
 */
export function setPdfKey(key: string | null): void {
	currentKey.set(key);
}
