// The annotation store, the one owner of the annotation data: tool settings,
// the open document's view state, one per-page collection per annotation kind
// (`KINDS`), the strokes' undo history and the per-document autosave in local
// storage. Importing it does nothing; `startStores` starts it.
//
// Rules every caller relies on:
// - A change never edits a published map or list in place; it publishes a new
//   one. Observers and undo snapshots may keep old values.
// - Each change of a collection rewrites that whole collection, synchronously,
//   under "<prefix>_<pdfKey>". With no current key, changes live in memory only.
import { derived, get, writable, type Readable, type Writable } from 'svelte/store';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { toastStore } from './toastStore';
import {
	KINDS,
	perKind,
	type AnnotationKind,
	type ArrowAnnotation,
	type DrawingPath,
	type PageMap,
	type PerKind,
	type StampPlacement,
	type StickyNote,
	type TextAnnotation
} from '$lib/annotations';

export type {
	ArrowAnnotation,
	DrawingPath,
	PageMap,
	Point,
	StampPlacement,
	StickyNote,
	StrokeTool,
	TextAnnotation
} from '$lib/annotations';
export { generateId } from '$lib/annotations';

export type Tool =
	| 'pencil'
	| 'eraser'
	| 'text'
	| 'arrow'
	| 'highlight'
	| 'note'
	| 'select'
	| 'stamp';

export const TOOLS: readonly Tool[] = [
	'pencil',
	'eraser',
	'text',
	'arrow',
	'highlight',
	'note',
	'select',
	'stamp'
];

// ---------------------------------------------------------------------------
// Constants

export const STORAGE_KEY_CURRENT_PDF = 'vantirpdf_current_pdf';

export const colorPalette = [
	'#2D3748',
	'#87A96B',
	'#C4A5E7',
	'#FFB5A7',
	'#A8E6CF',
	'#64748B',
	'#EF4444',
	'#3B82F6',
	'#10B981',
	'#F59E0B',
	'#8B5CF6',
	'#EC4899'
] as const;
export const highlightColors = [
	'#FFEB3B',
	'#FF9800',
	'#E91E63',
	'#9C27B0',
	'#2196F3',
	'#4CAF50',
	'#FF5722',
	'#607D8B'
] as const;
export const lineWidths = [1, 2, 3, 5, 8, 12] as const;
export const eraserSizes = [4, 8, 12, 16, 24, 32] as const;

// ---------------------------------------------------------------------------
// Tool settings (not stored; defaults at every start)

export interface DrawingState {
	tool: Tool;
	color: string;
	lineWidth: number;
	eraserSize: number;
	highlightColor: string;
	noteColor: string;
	stampId: string;
}

export const DEFAULT_DRAWING_STATE: Readonly<DrawingState> = Object.freeze({
	tool: 'pencil',
	color: '#2D3748',
	lineWidth: 2,
	eraserSize: 8,
	highlightColor: '#FFEB3B',
	noteColor: '#FFF59D',
	stampId: 'star'
});

export const drawingState = writable<DrawingState>({ ...DEFAULT_DRAWING_STATE });

const setField =
	<K extends keyof DrawingState>(key: K) =>
	(value: DrawingState[K]): void =>
		drawingState.update((s) => ({ ...s, [key]: value }));

export const setTool = setField('tool');
export const setStampId = setField('stampId');
export const setColor = setField('color');
export const setHighlightColor = setField('highlightColor');
export const setLineWidth = setField('lineWidth');
export const setEraserSize = setField('eraserSize');

// ---------------------------------------------------------------------------
// Open document (written by the viewer, not stored)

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

// ---------------------------------------------------------------------------
// The collections, one per annotation kind

const collections: PerKind<Writable<PageMap<object>>> = perKind(() => writable({}));

export const drawingPaths = collections.drawings as Writable<PageMap<DrawingPath>>;
export const textAnnotations = collections.textAnnotations as Writable<PageMap<TextAnnotation>>;
export const stickyNotes = collections.stickyNotes as Writable<PageMap<StickyNote>>;
export const stampAnnotations = collections.stamps as Writable<PageMap<StampPlacement>>;
export const arrowAnnotations = collections.arrows as Writable<PageMap<ArrowAnnotation>>;

/** The collection of each kind, by the kind's member name. */
export function collectionOf(kind: AnnotationKind): Writable<PageMap<object>> {
	return collections[kind.member];
}

// One shared, frozen empty list for pages without records, so a view never
// hands out a list that someone could fill in place.
const EMPTY: readonly never[] = Object.freeze([]);

function pageView<T>(collection: Readable<PageMap<T>>): Readable<T[]> {
	return derived(
		[collection, pdfState],
		([$map, $pdf]) => $map[$pdf.currentPage] ?? (EMPTY as unknown as T[])
	);
}

export const currentPagePaths = pageView(drawingPaths);
export const currentPageTextAnnotations = pageView(textAnnotations);
export const currentPageStickyNotes = pageView(stickyNotes);
export const currentPageStampAnnotations = pageView(stampAnnotations);
export const currentPageArrowAnnotations = pageView(arrowAnnotations);

// Building blocks of the named operations: each returns a new map.

function appendToPage<T>(map: PageMap<T>, page: number, record: T): PageMap<T> {
	return { ...map, [page]: [...(map[page] ?? []), record] };
}

function replaceById<T extends { id: string }>(
	map: PageMap<T>,
	page: number,
	record: T
): PageMap<T> {
	return { ...map, [page]: (map[page] ?? []).map((r) => (r.id === record.id ? record : r)) };
}

function removeById<T extends { id: string }>(
	map: PageMap<T>,
	page: number,
	id: string
): PageMap<T> {
	return { ...map, [page]: (map[page] ?? []).filter((r) => r.id !== id) };
}

// ---------------------------------------------------------------------------
// Undo and redo of the freehand layer: one history across all pages, made of
// whole-page snapshots of the stroke list. Text boxes, notes, stamps and
// arrows have no undo. The history belongs to one document: `setCurrentPDF`
// empties both stacks, so a snapshot of one document never lands in
// another's strokes.

export interface Snapshot<T = DrawingPath> {
	pageNumber: number;
	/** A shallow copy of the page's list; records are shared, never edited. */
	paths: T[];
}

export const MAX_UNDO_SNAPSHOTS = 50;

/** A history of whole-page snapshots over one page-keyed collection. */
export function createHistory<T>(pages: Writable<PageMap<T>>, limit = MAX_UNDO_SNAPSHOTS) {
	/** Oldest first. */
	const undoStack = writable<Snapshot<T>[]>([]);
	/** Oldest first; only ever holds what undo moved there. */
	const redoStack = writable<Snapshot<T>[]>([]);

	// Moves the newest snapshot of `from` onto its page, pushing the page's
	// present state onto `to`.
	function step(from: typeof undoStack, to: typeof undoStack): void {
		const stack = get(from);
		if (stack.length === 0) return;
		const snapshot = stack[stack.length - 1];
		from.set(stack.slice(0, -1));
		const page = snapshot.pageNumber;
		const current = get(pages)[page] ?? [];
		to.update((s) => [...s, { pageNumber: page, paths: [...current] }]);
		pages.update((map) => ({ ...map, [page]: [...snapshot.paths] }));
	}

	return {
		undoStack,
		redoStack,
		/** Records a page's list before a change; drops the oldest beyond the limit; empties redo. */
		save(pageNumber: number, paths: readonly T[]): void {
			undoStack.update((stack) => {
				const next = [...stack, { pageNumber, paths: [...paths] }];
				return next.length > limit ? next.slice(next.length - limit) : next;
			});
			redoStack.set([]);
		},
		clear(): void {
			undoStack.set([]);
			redoStack.set([]);
		},
		undo: () => step(undoStack, redoStack),
		redo: () => step(redoStack, undoStack)
	};
}

const history = createHistory(drawingPaths);

export const { undoStack, redoStack, undo, redo } = history;
export const clearHistory = history.clear;

/** Replaces one page's strokes with `change(current list)`, after an undo snapshot. */
export function updatePagePathsWithUndo(
	pageNumber: number,
	change: (paths: DrawingPath[]) => DrawingPath[]
): void {
	drawingPaths.update((map) => {
		const before = map[pageNumber] ?? [];
		history.save(pageNumber, before);
		return { ...map, [pageNumber]: change(before) };
	});
}

/** Appends a stroke to its page, after an undo snapshot of that page. */
export function addDrawingPath(path: DrawingPath): void {
	updatePagePathsWithUndo(path.pageNumber, (before) => [...before, path]);
}

/** Drops one page's strokes; no undo snapshot (the toolbar's page clear). */
export function clearPageDrawings(pageNumber: number): void {
	drawingPaths.update((map) => {
		const next = { ...map };
		delete next[pageNumber];
		return next;
	});
}

/** Add, update and delete of one annotation collection (no undo snapshots). */
function recordOps<T extends { id: string; pageNumber: number }>(store: Writable<PageMap<T>>) {
	return {
		add: (r: T): void => store.update((m) => appendToPage(m, r.pageNumber, r)),
		update: (r: T): void => store.update((m) => replaceById(m, r.pageNumber, r)),
		remove: (id: string, page: number): void => store.update((m) => removeById(m, page, id))
	};
}

export const {
	add: addTextAnnotation,
	update: updateTextAnnotation,
	remove: deleteTextAnnotation
} = recordOps(textAnnotations);
export const {
	add: addStickyNote,
	update: updateStickyNote,
	remove: deleteStickyNote
} = recordOps(stickyNotes);
export const {
	add: addStampAnnotation,
	update: updateStampAnnotation,
	remove: deleteStampAnnotation
} = recordOps(stampAnnotations);
export const {
	add: addArrowAnnotation,
	update: updateArrowAnnotation,
	remove: deleteArrowAnnotation
} = recordOps(arrowAnnotations);

// ---------------------------------------------------------------------------
// Persistence

const currentKey = writable<string | null>(null);

/** The current document key ("<file name>_<size>"), or null before any document. */
export const pdfKey: Readable<string | null> = { subscribe: currentKey.subscribe };

/** True when any collection holds a record for the page. */
export function pageHasAnyAnnotations(pageNumber: number): boolean {
	return KINDS.some((kind) => (get(collectionOf(kind))[pageNumber]?.length ?? 0) > 0);
}

export function getPdfKey(): string | null {
	return get(currentKey);
}

function storage(): Storage | null {
	try {
		return typeof window !== 'undefined' && typeof localStorage !== 'undefined'
			? localStorage
			: null;
	} catch {
		return null; // access itself can throw when storage is disabled
	}
}

let quotaWarningShown = false;

/** Test hook: lets the next failed write raise its notification again. */
export function _resetStorageWarning(): void {
	quotaWarningShown = false;
}

// Autosave failures must not lose data silently: memory keeps everything and
// later writes retry, but the user learns once that restarting would lose it.
function writeEntry(key: string, text: string): void {
	if (typeof window === 'undefined') return; // prerendering: no storage, no user
	try {
		window.localStorage.setItem(key, text);
	} catch {
		// Full, or storage disabled altogether (then even the access throws).
		if (!quotaWarningShown) {
			quotaWarningShown = true;
			toastStore.warning(
				'Annotations Not Saved',
				'Browser storage is full or unavailable, so your annotations are kept only until this window closes. Export the document to keep them.',
				{ duration: 0 }
			);
		}
	}
}

/** The stored text of a collection: compact JSON, non-empty pages only. */
export function serializeCollection(map: PageMap<unknown>): string {
	const out: Record<string, unknown[]> = {};
	for (const [page, list] of Object.entries(map)) {
		if (Array.isArray(list) && list.length > 0) out[page] = list;
	}
	return JSON.stringify(out);
}

/**
 * Reads a stored collection back. Anything that is not a JSON object gives an
 * empty map. Members whose name is not a page number or whose value is not a
 * list of records are skipped, so one damaged page cannot break every view.
 */
export function parseCollection<T>(text: string | null): PageMap<T> {
	if (text === null) return {};
	let data: unknown;
	try {
		data = JSON.parse(text);
	} catch {
		return {};
	}
	if (data === null || typeof data !== 'object' || Array.isArray(data)) return {};
	const map: PageMap<T> = {};
	for (const [name, list] of Object.entries(data as Record<string, unknown>)) {
		if (!/^\d+$/.test(name) || !Array.isArray(list)) continue;
		const page = parseInt(name, 10);
		if (page < 1) continue;
		map[page] = list.filter((r) => r !== null && typeof r === 'object') as T[];
	}
	return map;
}

function storageKey(kind: AnnotationKind, key: string): string {
	return `${kind.storagePrefix}_${key}`;
}

function loadCollection(kind: AnnotationKind): void {
	const key = get(currentKey);
	if (key === null) return;
	let text: string | null = null;
	try {
		text = storage()?.getItem(storageKey(kind, key)) ?? null;
	} catch {
		text = null;
	}
	collectionOf(kind).set(parseCollection(text));
}

function writeCollection(kind: AnnotationKind, map: PageMap<unknown>): void {
	const key = get(currentKey);
	if (key === null) return;
	writeEntry(storageKey(kind, key), serializeCollection(map));
}

// What was current before the last setCurrentPDF: a document that then fails
// to open hands the place back (forgetFailedDocument).
let keyBefore: string | null = null;
let recordBefore: string | null = null;

/** Makes a document current and loads its collections. */
export function setCurrentPDF(fileName: string, fileSize: number): void {
	const key = `${fileName}_${fileSize}`;
	keyBefore = get(currentKey);
	try {
		recordBefore = storage()?.getItem(STORAGE_KEY_CURRENT_PDF) ?? null;
	} catch {
		recordBefore = null;
	}
	// A new document (or a reload of one) starts a fresh stroke history, so an
	// undo can never write one document's snapshot into another's strokes.
	clearHistory();
	currentKey.set(key);
	try {
		storage()?.setItem(
			STORAGE_KEY_CURRENT_PDF,
			JSON.stringify({ fileName, fileSize, pdfKey: key })
		);
	} catch {
		// The record only restores the last document at start; losing it is harmless.
	}
	for (const kind of KINDS) loadCollection(kind);
}

/**
 * The document made current last could not be opened: nothing stays stored
 * for it (its empty collections, the current-document record), and what was
 * current before is current again. A document that already holds records (a
 * project file's annotations) keeps them.
 */
export function forgetFailedDocument(): void {
	const key = get(currentKey);
	if (key === null || key === keyBefore) return;
	const holdsRecords = KINDS.some((kind) =>
		Object.values(get(collectionOf(kind))).some((list) => list.length > 0)
	);
	if (holdsRecords) return;
	clearHistory();
	currentKey.set(keyBefore);
	const store = storage();
	try {
		for (const kind of KINDS) store?.removeItem(storageKey(kind, key));
		if (recordBefore === null) store?.removeItem(STORAGE_KEY_CURRENT_PDF);
		else store?.setItem(STORAGE_KEY_CURRENT_PDF, recordBefore);
	} catch {
		// Storage unavailable: there is nothing stored to take back either.
	}
	for (const kind of KINDS) {
		if (keyBefore === null) collectionOf(kind).set({});
		else loadCollection(kind);
	}
}

/** Writes every collection of the current document now. */
export function forceSaveAllAnnotations(): void {
	for (const kind of KINDS) writeCollection(kind, get(collectionOf(kind)));
}

// ---------------------------------------------------------------------------
// Start (called once per page load by `startStores`)

/** The key of the last document, from its stored record, or null. */
function storedCurrentKey(): string | null {
	try {
		const record: unknown = JSON.parse(storage()?.getItem(STORAGE_KEY_CURRENT_PDF) ?? 'null');
		if (record && typeof record === 'object' && !Array.isArray(record)) {
			const key = (record as { pdfKey?: unknown }).pdfKey;
			if (typeof key === 'string' && key !== '') return key;
		}
	} catch {
		// unreadable: start without a document
	}
	return null;
}

/**
 * Restores the last document's annotations, then attaches the writers (each
 * writes once at once, normalising what was stored). Returns the stop.
 */
export function startAnnotationStore(): () => void {
	clearHistory();
	currentKey.set(storedCurrentKey());
	for (const kind of KINDS) {
		if (get(currentKey) === null) collectionOf(kind).set({});
		else loadCollection(kind);
	}
	const stops = KINDS.map((kind) =>
		collectionOf(kind).subscribe((map) => writeCollection(kind, map))
	);
	if (typeof window !== 'undefined') {
		window.addEventListener('storage', adoptOtherTabWrite);
		stops.push(() => window.removeEventListener('storage', adoptOtherTabWrite));
	}
	return () => stops.forEach((stop) => stop());
}

/**
 * Another tab wrote a collection of this tab's document: take its stored
 * state over before this tab writes again. Each tab writes its whole list, so
 * without this the next write of either tab would drop the other's records.
 * The stroke history goes with an adopted stroke list: undoing to a snapshot
 * taken before it would drop the other tab's strokes.
 */
function adoptOtherTabWrite(event: StorageEvent): void {
	const key = get(currentKey);
	if (key === null || event.key === null) return;
	if (event.storageArea && event.storageArea !== storage()) return;
	const kind = KINDS.find((k) => storageKey(k, key) === event.key);
	if (!kind) return;
	if (kind.member === 'drawings') clearHistory();
	// Written back unchanged by the autosave, which the browser does not
	// announce again: no echo between the tabs.
	collectionOf(kind).set(parseCollection(event.newValue));
}
