import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';

import * as d from './drawing';
import { pageLoad } from '../../../tests/support/stores';

// The history lives in the annotation store.
const h = d;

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

const xs = (page: number) => (get(d.drawingPaths)[page] ?? []).map((p) => p.points[0].x);

describe('undo and redo', () => {
	it('undo with an empty history changes nothing', () => {
		const before = get(d.drawingPaths);
		h.undo();
		h.redo();
		expect(get(d.drawingPaths)).toBe(before);
	});

	it('keeps at most 50 snapshots: after 60 strokes, 50 undos leave the first 10', () => {
		for (let i = 1; i <= 60; i++) d.addDrawingPath(stroke(1, i));
		expect(get(h.undoStack)).toHaveLength(50);
		for (let i = 0; i < 50; i++) h.undo();
		expect(xs(1)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
		h.undo();
		expect(xs(1)).toHaveLength(10);
		expect(get(h.redoStack)).toHaveLength(50);
	});

	it('redo replays; a new stroke after an undo empties redo', () => {
		d.addDrawingPath(stroke(1, 1));
		d.addDrawingPath(stroke(1, 2));
		h.undo();
		expect(xs(1)).toEqual([1]);
		h.redo();
		expect(xs(1)).toEqual([1, 2]);
		h.undo();
		d.addDrawingPath(stroke(1, 3));
		expect(get(h.redoStack)).toEqual([]);
		h.redo();
		expect(xs(1)).toEqual([1, 3]);
	});

	it('is one history across pages: undo reverts page 2 while page 5 is shown', () => {
		d.pdfState.update((s) => ({ ...s, currentPage: 5 }));
		d.addDrawingPath(stroke(5, 50));
		d.addDrawingPath(stroke(2, 20));
		const page5 = get(d.drawingPaths)[5];
		const shown: unknown[] = [];
		const stop = d.currentPagePaths.subscribe((v) => shown.push(v));
		h.undo();
		stop();
		expect(xs(2)).toEqual([]);
		expect(get(d.drawingPaths)[5]).toBe(page5);
		expect(shown.every((v) => v === page5)).toBe(true);
	});

	it('an eraser pass that removes nothing still takes a snapshot and empties redo', () => {
		d.addDrawingPath(stroke(1, 1));
		d.addDrawingPath(stroke(1, 2));
		h.undo();
		d.updatePagePathsWithUndo(1, (paths) => paths);
		expect(get(h.redoStack)).toEqual([]);
		h.undo();
		expect(xs(1)).toEqual([1]);
	});

	it('after a page clear, undo restores the snapshot before the last stroke', () => {
		d.addDrawingPath(stroke(1, 1)); // A
		d.addDrawingPath(stroke(1, 2)); // B
		d.clearPageDrawings(1);
		expect(get(d.drawingPaths)[1]).toBeUndefined();
		expect(get(h.undoStack)).toHaveLength(2);
		h.undo();
		expect(xs(1)).toEqual([1]);
	});

	it('snapshots are unaffected by later changes and undo writes the page to storage', () => {
		d.setCurrentPDF('a.pdf', 1);
		d.addDrawingPath(stroke(1, 1));
		const snapshot = get(h.undoStack)[0];
		d.addDrawingPath(stroke(1, 2));
		expect(snapshot.paths).toEqual([]);
		h.undo();
		h.undo();
		expect(localStorage.getItem('vantirpdf_drawings_a.pdf_1')).toBe('{}');
	});

	it('a document change empties both stacks, so undo never crosses documents', () => {
		d.setCurrentPDF('one.pdf', 1);
		d.addDrawingPath(stroke(1, 1));
		d.addDrawingPath(stroke(1, 2));
		h.undo();
		expect(get(h.undoStack)).toHaveLength(1);
		expect(get(h.redoStack)).toHaveLength(1);

		d.setCurrentPDF('two.pdf', 2);
		d.addDrawingPath(stroke(1, 9));
		expect(get(h.undoStack)).toHaveLength(1);
		expect(get(h.redoStack)).toHaveLength(0);
		h.undo();
		h.undo();
		h.redo();
		h.redo();
		expect(localStorage.getItem('vantirpdf_drawings_two.pdf_2')).toContain('"x":9');
		expect(localStorage.getItem('vantirpdf_drawings_one.pdf_1')).toContain('"x":1');
		expect(localStorage.getItem('vantirpdf_drawings_one.pdf_1')).not.toContain('"x":9');
		expect(xs(1)).toEqual([9]);
	});
});
