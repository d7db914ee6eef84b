// The annotation data model and its one owner: tool settings, the open
// document's view state, the five per-page collections and their per-document
// autosave in local storage.
//
// Rules every caller relies on:
// - A change never edits a published map or list in place; it publishes a new
//   one. Observers and undo snapshots may keep old values.
// - Each change of a collection rewrites that whole collection, synchronously,
//   under "<prefix>_<pdfKey>". With no current key, changes live in memory only.
import { derived, get, writable, type Readable, type Writable } from 'svelte/store';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { toastStore } from './toastStore';
import { clearHistory, saveUndoState } from './history';

// The stamp catalogue lookup belongs with the records that name its ids.
export { getStampById } from '$lib/utils/stamps';

// ---------------------------------------------------------------------------
// Records

/** A pointer position in page units (one unit per PDF point, y downwards). */
export interface Point {
	x: number;
	y: number;
	pressure: number;
}

export type StrokeTool = 'pencil' | 'highlight';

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

/** One pen or highlighter stroke; points in page units. */
export interface DrawingPath {
	tool: StrokeTool;
	color: string;
	lineWidth: number;
	points: Point[];
	pageNumber: number;
	// Carried by strokes from older project files; kept, never used here.
	highlightColor?: string;
	highlightOpacity?: number;
	viewerScale?: number;
}

/** A text box; position and size in page units. */
export interface TextAnnotation {
	id: string;
	pageNumber: number;
	x: number;
	y: number;
	text: string;
	fontSize: number;
	color: string;
	fontFamily: string;
	width: number;
	height: number;
	relativeX: number;
	relativeY: number;
	relativeWidth: number;
	relativeHeight: number;
}

/** A sticky note; position and size in page units. */
export interface StickyNote {
	id: string;
	pageNumber: number;
	x: number;
	y: number;
	text: string;
	fontSize: number;
	fontFamily: string;
	backgroundColor: string;
	width: number;
	height: number;
	relativeX: number;
	relativeY: number;
	relativeWidth: number;
	relativeHeight: number;
}

/**
 * A placed stamp. The relative fields are its position of record; `x`, `y`
 * and `size` are displayed pixels at the zoom of the last change.
 */
export interface StampPlacement {
	id: string;
	pageNumber: number;
	x: number;
	y: number;
	stampId?: string;
	width: number;
	height: number;
	size: number;
	rotation: number;
	relativeX: number;
	relativeY: number;
	relativeSize: number;
	/** Legacy SVG markup of records without `stampId`. Never inserted as HTML. */
	stamp?: string;
}

/**
 * An arrow, head at the end. The relative fields are its position of record;
 * `x1`..`y2` are displayed pixels at the zoom of the last change.
 */
export interface ArrowAnnotation {
	id: string;
	pageNumber: number;
	x1: number;
	y1: number;
	x2: number;
	y2: number;
	relativeX1: number;
	relativeY1: number;
	relativeX2: number;
	relativeY2: number;
	stroke: string;
	strokeWidth: number;
	arrowHead: boolean;
}

/** Page number (1-based) → that page's records in drawing order. */
export type PageMap<T> = Record<number, T[]>;

// ---------------------------------------------------------------------------
// Constants

export const STORAGE_KEY_CURRENT_PDF = 'vantirpdf_current_pdf';
export const STORAGE_PREFIX = {
	drawings: 'vantirpdf_drawings',
	textAnnotations: 'vantirpdf_text_annotations',
	stickyNotes: 'vantirpdf_sticky_note_annotations',
	stamps: 'vantirpdf_stamp_annotations',
	arrows: 'vantirpdf_arrow_annotations'
} as const;

export const DEFAULT_TEXT_FONT_FAMILY = 'ReenieBeanie, cursive';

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
// Record ids: "<prefix><ms><sep><up to nine base-36 characters>"

function randomSuffix(): string {
	return Math.random().toString(36).substring(2, 11);
}

export function generateId(kind: 'text' | 'sticky-note' | 'stamp' | 'arrow'): string {
	const sep = kind === 'text' ? '_' : '-';
	return `${kind}${sep}${Date.now()}${sep}${randomSuffix()}`;
}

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

// ---------------------------------------------------------------------------
// The five collections

export const drawingPaths = writable<PageMap<DrawingPath>>({});
export const textAnnotations = writable<PageMap<TextAnnotation>>({});
export const stickyNotes = writable<PageMap<StickyNote>>({});
export const stampAnnotations = writable<PageMap<StampPlacement>>({});
export const arrowAnnotations = writable<PageMap<ArrowAnnotation>>({});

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

/** Replaces one page's strokes with `change(current list)`, after an undo snapshot. */
export function updatePagePathsWithUndo(
	pageNumber: number,
	change: (paths: DrawingPath[]) => DrawingPath[]
): void {
	drawingPaths.update((map) => {
		const before = map[pageNumber] ?? [];
		saveUndoState(pageNumber, before);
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

type AnyCollection = Writable<PageMap<unknown>>;

// The fixed order of loading and of forced saves.
const COLLECTIONS: { prefix: string; store: AnyCollection }[] = [
	{ prefix: STORAGE_PREFIX.drawings, store: drawingPaths as unknown as AnyCollection },
	{ prefix: STORAGE_PREFIX.textAnnotations, store: textAnnotations as unknown as AnyCollection },
	{ prefix: STORAGE_PREFIX.stickyNotes, store: stickyNotes as unknown as AnyCollection },
	{ prefix: STORAGE_PREFIX.stamps, store: stampAnnotations as unknown as AnyCollection },
	{ prefix: STORAGE_PREFIX.arrows, store: arrowAnnotations as unknown as AnyCollection }
];

const currentKey = writable<string | null>(null);

/** The current document key ("<file name>_<size>"), or null before any document. */
export const pdfKey: Readable<string | null> = { subscribe: currentKey.subscribe };

/** True when any of the five collections holds a record for the page. */
export function pageHasAnyAnnotations(pageNumber: number): boolean {
	return COLLECTIONS.some(({ store }) => (get(store)[pageNumber]?.length ?? 0) > 0);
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

function storageKey(prefix: string, key: string): string {
	return `${prefix}_${key}`;
}

function loadCollection(index: number): void {
	const key = get(currentKey);
	if (key === null) return;
	const { prefix, store } = COLLECTIONS[index];
	let text: string | null = null;
	try {
		text = storage()?.getItem(storageKey(prefix, key)) ?? null;
	} catch {
		text = null;
	}
	store.set(parseCollection(text));
}

export const loadDrawingsForCurrentPDF = (): void => loadCollection(0);
export const loadTextAnnotationsForCurrentPDF = (): void => loadCollection(1);
export const loadStickyNotesForCurrentPDF = (): void => loadCollection(2);
export const loadStampAnnotationsForCurrentPDF = (): void => loadCollection(3);
export const loadArrowAnnotationsForCurrentPDF = (): void => loadCollection(4);

function writeCollection(prefix: string, map: PageMap<unknown>): void {
	const key = get(currentKey);
	if (key === null) return;
	writeEntry(storageKey(prefix, key), serializeCollection(map));
}

/** Makes a document current and loads its five collections. */
export function setCurrentPDF(fileName: string, fileSize: number): void {
	const key = `${fileName}_${fileSize}`;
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
	for (let i = 0; i < COLLECTIONS.length; i++) loadCollection(i);
}

/** Writes all five collections of the current document now. */
export function forceSaveAllAnnotations(): void {
	for (const { prefix, store } of COLLECTIONS) writeCollection(prefix, get(store));
}

// ---------------------------------------------------------------------------
// Start: restore the last document, then attach the writers (each writes once
// at once, normalising what was stored).

function restoreCurrentDocument(): void {
	const ls = storage();
	if (!ls) return;
	try {
		const record: unknown = JSON.parse(ls.getItem(STORAGE_KEY_CURRENT_PDF) ?? 'null');
		if (record && typeof record === 'object' && !Array.isArray(record)) {
			const key = (record as { pdfKey?: unknown }).pdfKey;
			if (typeof key === 'string' && key !== '') currentKey.set(key);
		}
	} catch {
		return;
	}
	if (get(currentKey) !== null) for (let i = 0; i < COLLECTIONS.length; i++) loadCollection(i);
}

restoreCurrentDocument();
for (const { prefix, store } of COLLECTIONS) {
	store.subscribe((map) => writeCollection(prefix, map));
}
