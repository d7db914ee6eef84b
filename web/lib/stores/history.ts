// Undo and redo of the freehand layer: one history across all pages, made of
// whole-page snapshots of the stroke list. Text boxes, notes, stamps and
// arrows have no undo.
//
// The history belongs to one document: `setCurrentPDF` empties both stacks,
// so a snapshot of one document never lands in another's strokes.
import { get, writable } from 'svelte/store';
import { drawingPaths, type DrawingPath } from './drawing';

export interface Snapshot {
	pageNumber: number;
	/** A shallow copy of the page's list; strokes are shared, never edited. */
	paths: DrawingPath[];
}

export const MAX_UNDO_SNAPSHOTS = 50;

/** Oldest first. */
export const undoStack = writable<Snapshot[]>([]);
/** Oldest first; only ever holds what undo moved there. */
export const redoStack = writable<Snapshot[]>([]);

/** Records a page's strokes before a change; drops the oldest beyond 50; empties redo. */
export function saveUndoState(pageNumber: number, paths: readonly DrawingPath[]): void {
	undoStack.update((stack) => {
		const next = [...stack, { pageNumber, paths: [...paths] }];
		return next.length > MAX_UNDO_SNAPSHOTS ? next.slice(next.length - MAX_UNDO_SNAPSHOTS) : next;
	});
	redoStack.set([]);
}

export function clearHistory(): void {
	undoStack.set([]);
	redoStack.set([]);
}

// Moves the newest snapshot of `from` onto the page, pushing the page's
// present state onto `to`.
function step(from: typeof undoStack, to: typeof undoStack): void {
	const stack = get(from);
	if (stack.length === 0) return;
	const snapshot = stack[stack.length - 1];
	from.set(stack.slice(0, -1));
	const page = snapshot.pageNumber;
	const current = get(drawingPaths)[page] ?? [];
	to.update((s) => [...s, { pageNumber: page, paths: [...current] }]);
	drawingPaths.update((map) => ({ ...map, [page]: [...snapshot.paths] }));
}

export function undo(): void {
	step(undoStack, redoStack);
}

export function redo(): void {
	step(redoStack, undoStack);
}
