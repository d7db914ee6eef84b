// Undo and redo of the freehand layer: one history across all pages, made of
// whole-page snapshots of the stroke list. Text boxes, notes, stamps and
// arrows have no undo. The history belongs to one document: making a document
// current empties both stacks, so a snapshot of one document never lands in
// another's strokes.
import { get, writable, type Writable } from 'svelte/store';
import type { DrawingPath, PageMap } from '$lib/annotations';
import { drawingPaths } from './annotations';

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
