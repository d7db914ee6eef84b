// The annotation collections, one per annotation kind (`KINDS`), each a map
// of page number to that page's records, with a view of the current page and
// the add, update and delete of each kind.
//
// A change never edits a published map or list in place; it publishes a new
// one. Observers and undo snapshots may keep old values.
import { derived, get, writable, type Readable, type Writable } from 'svelte/store';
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
import { pdfState } from './document';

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

/** The records of page `page` in a collection's map (a shared empty list when none). */
export function recordsOn<T>(map: PageMap<T>, page: number): T[] {
	return map[page] ?? (EMPTY as unknown as T[]);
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

/** True when any collection holds a record for the page. */
export function pageHasAnyAnnotations(pageNumber: number): boolean {
	return KINDS.some((kind) => (get(collectionOf(kind))[pageNumber]?.length ?? 0) > 0);
}
