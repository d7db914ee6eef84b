// The per-document autosave in local storage. Each change of a collection
// rewrites that whole collection, synchronously, under "<prefix>_<pdfKey>".
// With no current key, changes live in memory only. Importing it does
// nothing; `startStores` starts it.
import { get } from 'svelte/store';
import { KINDS, type AnnotationKind, type PageMap } from '$lib/annotations';
import { toastStore } from './toastStore';
import { documentKey, getPdfKey, setPdfKey } from './document';
import { collectionOf } from './annotations';
import { clearHistory } from './strokeHistory';

export const STORAGE_KEY_CURRENT_PDF = 'vantirpdf_current_pdf';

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

/** Test hook: lets the next failed write raise its toast again. */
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
	const key = getPdfKey();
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
	const key = getPdfKey();
	if (key === null) return;
	writeEntry(storageKey(kind, key), serializeCollection(map));
}

/** What is current: the document's key and its stored record (the record a start reads). */
export interface CurrentDocument {
	key: string | null;
	record: string | null;
}

function storedRecord(): string | null {
	try {
		return storage()?.getItem(STORAGE_KEY_CURRENT_PDF) ?? null;
	} catch {
		return null;
	}
}

/**
 * Makes a document current and loads its collections. The key is the file's
 * own unless given (a share's copy has one of its own); the record keeps the
 * key, so a start finds it again without deriving it. Gives what was current
 * before, for a document that then fails to open to hand the place back
 * (`restoreCurrentDocument`).
 */
export function setCurrentPDF(
	fileName: string,
	fileSize: number,
	key: string = documentKey(fileName, fileSize)
): CurrentDocument {
	const before = { key: getPdfKey(), record: storedRecord() };
	// A new document (or a reload of one) starts a fresh stroke history, so an
	// undo can never write one document's snapshot into another's strokes.
	clearHistory();
	setPdfKey(key);
	try {
		storage()?.setItem(
			STORAGE_KEY_CURRENT_PDF,
			JSON.stringify({ fileName, fileSize, pdfKey: key })
		);
	} catch {
		// The record only restores the last document at start; losing it is harmless.
	}
	for (const kind of KINDS) loadCollection(kind);
	return before;
}

/** True when local storage holds any collection of the document with this key. */
export function hasStoredAnnotations(key: string): boolean {
	try {
		const store = storage();
		return store !== null && KINDS.some((kind) => store.getItem(storageKey(kind, key)) !== null);
	} catch {
		return false;
	}
}

/**
 * Copies the stored collections of one document to another that has none
 * stored, so nothing the user made there is replaced. Gives true when copied.
 */
export function copyStoredAnnotations(fromKey: string, toKey: string): boolean {
	if (hasStoredAnnotations(toKey)) return false;
	try {
		const store = storage();
		if (store === null) return false;
		for (const kind of KINDS) {
			const text = store.getItem(storageKey(kind, fromKey));
			if (text !== null) store.setItem(storageKey(kind, toKey), text);
		}
		return true;
	} catch {
		return false; // full or disabled: the copy is a convenience only
	}
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

/**
 * A file name for a document made here, such as a blank page, whose key
 * holds no annotations yet: "<base>-<date>-<time>.pdf" in local time, then
 * "-2", "-3"... while that key is taken. Every blank page of the same size
 * would otherwise share one key, and so one set of annotations.
 */
export function unusedDocumentName(base: string, fileSize: number, now = new Date()): string {
	const stamp =
		`${now.getFullYear()}-${twoDigits(now.getMonth() + 1)}-${twoDigits(now.getDate())}-` +
		`${twoDigits(now.getHours())}${twoDigits(now.getMinutes())}${twoDigits(now.getSeconds())}`;
	for (let n = 1; ; n++) {
		const name = `${base}-${stamp}${n === 1 ? '' : `-${n}`}.pdf`;
		const key = documentKey(name, fileSize);
		if (key !== getPdfKey() && !hasStoredAnnotations(key)) return name;
	}
}

/**
 * The current document could not be opened: nothing stays stored for it (its
 * empty collections, the current-document record), and `before` (what
 * setCurrentPDF gave when it became current) is current again. A document
 * that already holds records (a project file's annotations) keeps them.
 */
export function restoreCurrentDocument(before: CurrentDocument): void {
	const key = getPdfKey();
	if (key === null || key === before.key) return;
	const holdsRecords = KINDS.some((kind) =>
		Object.values(get(collectionOf(kind))).some((list) => list.length > 0)
	);
	if (holdsRecords) return;
	clearHistory();
	setPdfKey(before.key);
	const store = storage();
	try {
		for (const kind of KINDS) store?.removeItem(storageKey(kind, key));
		if (before.record === null) store?.removeItem(STORAGE_KEY_CURRENT_PDF);
		else store?.setItem(STORAGE_KEY_CURRENT_PDF, before.record);
	} catch {
		// Storage unavailable: there is nothing stored to take back either.
	}
	for (const kind of KINDS) {
		if (before.key === null) collectionOf(kind).set({});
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
	setPdfKey(storedCurrentKey());
	for (const kind of KINDS) {
		if (getPdfKey() === null) collectionOf(kind).set({});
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
	const key = getPdfKey();
	if (key === null || event.key === null) return;
	if (event.storageArea && event.storageArea !== storage()) return;
	const kind = KINDS.find((k) => storageKey(k, key) === event.key);
	if (!kind) return;
	if (kind.member === 'drawings') clearHistory();
	// Written back unchanged by the autosave, which the browser does not
	// announce again: no echo between the tabs.
	collectionOf(kind).set(parseCollection(event.newValue));
}
