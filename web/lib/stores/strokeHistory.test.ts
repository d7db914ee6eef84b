import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';

import { clearPageDrawings, currentPagePaths, drawingPaths } from './annotations';
import {
	addDrawingPath,
	redo,
	redoStack,
	undo,
	undoStack,
	updatePagePathsWithUndo
} from './strokeHistory';
import { pdfState } from './document';
import { setCurrentPDF } from './autosave';
import { pageLoad } from '../../../tests/support/stores';

beforeEach(() => {
	localStorage.clear();
	pageLoad();
});

const stroke = (page: number, n: number) => ({
	tool: 'pencil' as const,
	color: '#2D3748',
	lineWidth: 2,
	points: [
		{ x: n, y: 0, pressure: 1 },
		{ x: n, y: 10, pressure: 1 }
	],
	pageNumber: page
});

const xs = (page: number) => (get(drawingPaths)[page] ?? []).map((p) => p.points[0].x);

describe('undo and redo', () => {
	it('undo with an empty history changes nothing', () => {
		const before = get(drawingPaths);
		undo();
		redo();
		expect(get(drawingPaths)).toBe(before);
	});

	it('keeps at most 50 snapshots: after 60 strokes, 50 undos leave the first 10', () => {
		for (let i = 1; i <= 60; i++) addDrawingPath(stroke(1, i));
		expect(get(undoStack)).toHaveLength(50);
		for (let i = 0; i < 50; i++) undo();
		expect(xs(1)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
		undo();
		expect(xs(1)).toHaveLength(10);
		expect(get(redoStack)).toHaveLength(50);
	});

	it('redo replays; a new stroke after an undo empties redo', () => {
		addDrawingPath(stroke(1, 1));
		addDrawingPath(stroke(1, 2));
		undo();
		expect(xs(1)).toEqual([1]);
		redo();
		expect(xs(1)).toEqual([1, 2]);
		undo();
		addDrawingPath(stroke(1, 3));
		expect(get(redoStack)).toEqual([]);
		redo();
		expect(xs(1)).toEqual([1, 3]);
	});

	it('is one history across pages: undo reverts page 2 while page 5 is shown', () => {
		pdfState.update((s) => ({ ...s, currentPage: 5 }));
		addDrawingPath(stroke(5, 50));
		addDrawingPath(stroke(2, 20));
		const page5 = get(drawingPaths)[5];
		const shown: unknown[] = [];
		const stop = currentPagePaths.subscribe((v) => shown.push(v));
		undo();
		stop();
		expect(xs(2)).toEqual([]);
		expect(get(drawingPaths)[5]).toBe(page5);
		expect(shown.every((v) => v === page5)).toBe(true);
	});

	it('an eraser pass that removes nothing still takes a snapshot and empties redo', () => {
		addDrawingPath(stroke(1, 1));
		addDrawingPath(stroke(1, 2));
		undo();
		updatePagePathsWithUndo(1, (paths) => paths);
		expect(get(redoStack)).toEqual([]);
		undo();
		expect(xs(1)).toEqual([1]);
	});

	it('after a page clear, undo restores the snapshot before the last stroke', () => {
		addDrawingPath(stroke(1, 1)); // A
		addDrawingPath(stroke(1, 2)); // B
		clearPageDrawings(1);
		expect(get(drawingPaths)[1]).toBeUndefined();
		expect(get(undoStack)).toHaveLength(2);
		undo();
		expect(xs(1)).toEqual([1]);
	});

	it('snapshots are unaffected by later changes and undo writes the page to storage', () => {
		setCurrentPDF('a.pdf', 1);
		addDrawingPath(stroke(1, 1));
		const snapshot = get(undoStack)[0];
		addDrawingPath(stroke(1, 2));
		expect(snapshot.paths).toEqual([]);
		undo();
		undo();
		expect(localStorage.getItem('vantirpdf_drawings_a.pdf_1')).toBe('{}');
	});

	it('a document change empties both stacks, so undo never crosses documents', () => {
		setCurrentPDF('one.pdf', 1);
		addDrawingPath(stroke(1, 1));
		addDrawingPath(stroke(1, 2));
		undo();
		expect(get(undoStack)).toHaveLength(1);
		expect(get(redoStack)).toHaveLength(1);

		setCurrentPDF('two.pdf', 2);
		addDrawingPath(stroke(1, 9));
		expect(get(undoStack)).toHaveLength(1);
		expect(get(redoStack)).toHaveLength(0);
		undo();
		undo();
		redo();
		redo();
		expect(localStorage.getItem('vantirpdf_drawings_two.pdf_2')).toContain('"x":9');
		expect(localStorage.getItem('vantirpdf_drawings_one.pdf_1')).toContain('"x":1');
		expect(localStorage.getItem('vantirpdf_drawings_one.pdf_1')).not.toContain('"x":9');
		expect(xs(1)).toEqual([9]);
	});
});
