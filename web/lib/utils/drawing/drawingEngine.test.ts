import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeCanvas, pointer } from '../../../../tests/support/fakeCanvas';

import { setCurrentPDF } from '$lib/stores/autosave';
import { drawingPaths } from '$lib/stores/annotations';
import { pdfState } from '$lib/stores/document';
import { setEraserSize, setHighlightColor, setLineWidth, setTool } from '$lib/stores/tools';
import { addDrawingPath, undo, undoStack } from '$lib/stores/strokeHistory';
import * as e from './drawingEngine';
import { pageLoad } from '../../../../tests/support/stores';

beforeEach(() => {
	localStorage.clear();
	pageLoad();
	setCurrentPDF('doc.pdf', 100);
});

// The canvas box sits at (100, 50) in the window.
function setup(opts: { scale?: number; page?: number; viewOnly?: boolean } = {}) {
	const fake = createFakeCanvas({ left: 100, top: 50, width: 612, height: 792 });
	const engine = new e.DrawingEngine(fake.canvas);
	const committed: string[] = [];
	const handlers = e.createPointerHandlers({
		getEngine: () => engine,
		isViewOnly: () => opts.viewOnly ?? false,
		getPageNumber: opts.page === undefined ? undefined : () => opts.page!,
		getScale: opts.scale === undefined ? undefined : () => opts.scale!,
		onStrokeCommitted: (tool) => committed.push(tool)
	});
	// A drag through window positions.
	const drag = (points: [number, number][], init: { altKey?: boolean } = {}) => {
		const [first, ...rest] = points;
		handlers.handlePointerDown(pointer(first[0], first[1], init));
		for (const [x, y] of rest) handlers.handlePointerMove(pointer(x, y));
		handlers.handlePointerUp(pointer(points.at(-1)![0], points.at(-1)![1]));
	};
	return { fake, engine, handlers, committed, drag };
}

const paths = (page = 1) => get(drawingPaths)[page] ?? [];

describe('pointer input to page units', () => {
	it.each([1, 2.5])('at zoom %s a pen stroke is stored in page units', (scale) => {
		pdfState.update((s) => ({ ...s, scale, currentPage: 3 }));
		setLineWidth(5);
		const { drag, committed, fake } = setup();
		drag([
			[100 + 10 * scale, 50 + 20 * scale],
			[100 + 30 * scale, 50 + 20 * scale],
			[100 + 60 * scale, 50 + 40 * scale]
		]);
		const [stroke] = paths(3);
		expect(stroke).toMatchObject({
			tool: 'pencil',
			color: '#2D3748',
			lineWidth: 5,
			pageNumber: 3
		});
		expect(Object.keys(stroke)).toEqual(['tool', 'color', 'lineWidth', 'points', 'pageNumber']);
		const xy = stroke.points.map((p) => [+p.x.toFixed(9), +p.y.toFixed(9), p.pressure]);
		expect(xy).toEqual([
			[10, 20, 0.5],
			[30, 20, 0.5],
			[60, 40, 0.5]
		]);
		expect(committed).toEqual(['pencil']);
		expect(get(undoStack)).toHaveLength(1);
		expect(fake.captured.size).toBe(0);
	});

	it('the highlighter stores its own colour and the pen width', () => {
		setTool('highlight');
		setHighlightColor('#E91E63');
		const { drag } = setup({ scale: 1, page: 2 });
		drag([
			[110, 60],
			[150, 60]
		]);
		expect(paths(2)[0]).toMatchObject({ tool: 'highlight', color: '#E91E63', lineWidth: 2 });
	});

	it('pressure 0 is stored as 1; points outside the page are kept', () => {
		const { handlers } = setup({ scale: 1 });
		handlers.handlePointerDown(pointer(110, 60, { pressure: 0 }));
		handlers.handlePointerMove(pointer(50, 20, { pressure: 0 }));
		handlers.handlePointerUp(pointer(50, 20));
		expect(paths()[0].points).toEqual([
			{ x: 10, y: 10, pressure: 1 },
			{ x: -50, y: -30, pressure: 1 }
		]);
	});

	it.each(['pencil', 'highlight', 'eraser'] as const)(
		'a press and release without movement stores nothing (%s)',
		(tool) => {
			setTool(tool);
			const { handlers } = setup();
			handlers.handlePointerDown(pointer(120, 80));
			handlers.handlePointerUp(pointer(120, 80));
			expect(get(drawingPaths)).toEqual({});
			expect(get(undoStack)).toEqual([]);
		}
	);

	it.each([
		['view-only mode', { viewOnly: true }, {}, 'pencil'],
		['Ctrl held (panning)', {}, { ctrlKey: true }, 'pencil'],
		['the text tool', {}, {}, 'text'],
		['the select tool', {}, {}, 'select']
	] as const)('ignores presses in %s', (_name, opts, init, tool) => {
		setTool(tool);
		const { handlers, fake } = setup(opts);
		const down = pointer(110, 60, init);
		handlers.handlePointerDown(down);
		handlers.handlePointerMove(pointer(200, 60));
		handlers.handlePointerUp(pointer(200, 60));
		expect(down.defaultPrevented).toBe(false);
		expect(fake.captured.size).toBe(0);
		expect(get(drawingPaths)).toEqual({});
		expect(fake.ctx.calls.filter((c) => c.name === 'stroke')).toEqual([]);
	});

	it('a pointer leave ends the stroke like a release', () => {
		const { handlers } = setup({ scale: 1 });
		handlers.handlePointerDown(pointer(110, 60));
		handlers.handlePointerMove(pointer(140, 60));
		handlers.handlePointerUp(pointer(140, 60)); // leave goes to the same handler
		handlers.handlePointerMove(pointer(190, 60));
		handlers.handlePointerUp(pointer(190, 60));
		expect(paths()).toHaveLength(1);
		expect(paths()[0].points).toHaveLength(2);
	});
});

describe('eraser', () => {
	const horizontal = (y: number) => ({
		tool: 'pencil' as const,
		color: '#000000',
		lineWidth: 2,
		points: [
			{ x: 0, y, pressure: 1 },
			{ x: 100, y, pressure: 1 }
		],
		pageNumber: 1
	});

	it.each([
		[3.9, 0],
		[4.1, 1]
	])('at zoom 2 with size 8, a stroke %s units away is kept %s times', (gap, kept) => {
		addDrawingPath(horizontal(50 + gap));
		setTool('eraser');
		const { drag } = setup({ scale: 2, page: 1 });
		drag([
			[100 + 0, 50 + 100],
			[100 + 200, 50 + 100]
		]);
		expect(paths()).toHaveLength(kept);
	});

	it('a pass that erases nothing still takes a snapshot', () => {
		addDrawingPath(horizontal(10));
		setTool('eraser');
		const { drag } = setup({ scale: 1, page: 1 });
		drag([
			[100, 500],
			[300, 500]
		]);
		expect(paths()).toHaveLength(1);
		expect(get(undoStack)).toHaveLength(2);
	});

	it('Alt held at pointer down cuts; Alt pressed later does not', () => {
		const s = {
			...horizontal(50),
			points: [0, 20, 40, 60, 80, 100].map((x) => ({ x, y: 50, pressure: 1 }))
		};
		addDrawingPath(s);
		setTool('eraser');
		setEraserSize(12);
		const { drag, handlers } = setup({ scale: 1, page: 1 });

		handlers.handlePointerDown(pointer(150, 80));
		handlers.handlePointerMove({ ...pointer(150, 120), altKey: true });
		handlers.handlePointerUp({ ...pointer(150, 120), altKey: true });
		expect(paths()).toEqual([]); // plain eraser: whole stroke gone

		undo();
		drag(
			[
				[150, 80],
				[150, 120]
			],
			{ altKey: true }
		);
		expect(paths().map((p) => p.points.map((q) => q.x))).toEqual([
			[0, 20],
			[80, 100]
		]);
	});
});

describe('DrawingEngine', () => {
	it('fails without a 2-D context', () => {
		const { canvas } = createFakeCanvas({ left: 0, top: 0, width: 10, height: 10 }, false);
		expect(() => new e.DrawingEngine(canvas)).toThrow('Unable to get canvas context');
	});

	it('sizes the backing store to the box × device pixel ratio, or 800 × 600 without a box', () => {
		vi.stubGlobal('devicePixelRatio', 2);
		const a = createFakeCanvas({ left: 0, top: 0, width: 300, height: 200 });
		new e.DrawingEngine(a.canvas);
		expect([a.canvas.width, a.canvas.height]).toEqual([600, 400]);
		expect(a.ctx.calls).toContainEqual({ name: 'scale', args: [2, 2] });
		const b = createFakeCanvas({ left: 0, top: 0, width: 0, height: 0 });
		new e.DrawingEngine(b.canvas);
		expect([b.canvas.width, b.canvas.height]).toEqual([800, 600]);
		vi.unstubAllGlobals();
	});

	it('renders a saved stroke smoothed, at the zoom, with its tool style', () => {
		const { engine, fake } = setup();
		fake.ctx.calls.length = 0;
		engine.renderPath(
			{
				tool: 'highlight',
				color: '#FFEB3B',
				lineWidth: 4,
				points: [0, 10, 20, 30].map((x) => ({ x, y: x, pressure: 1 })),
				pageNumber: 1
			},
			2
		);
		const names = fake.ctx.calls.map((c) => c.name);
		expect(names).toEqual([
			'beginPath',
			'moveTo',
			'quadraticCurveTo',
			'quadraticCurveTo',
			'lineTo',
			'stroke'
		]);
		expect(fake.ctx.calls[2].args).toEqual([20, 20, 30, 30]);
		expect(fake.ctx.calls[4].args).toEqual([60, 60]);
		expect(fake.ctx.calls[5].style).toMatchObject({
			globalCompositeOperation: 'multiply',
			globalAlpha: 0.3,
			lineWidth: 12, // CSS pixels, not scaled by the zoom
			strokeStyle: '#FFEB3B',
			lineCap: 'round',
			lineJoin: 'round'
		});
	});

	it('renderPaths clears first and skips what is not a stroke', () => {
		const { engine, fake } = setup();
		fake.ctx.calls.length = 0;
		const two = [
			{ x: 0, y: 0, pressure: 1 },
			{ x: 5, y: 5, pressure: 1 }
		];
		engine.renderPaths(
			[
				{ tool: 'pencil', color: '#000000', lineWidth: 2, points: two, pageNumber: 1 },
				{ tool: 'eraser', color: '#000000', lineWidth: 2, points: two, pageNumber: 1 } as never,
				{ tool: 'pencil', color: '#000000', lineWidth: 2, points: [two[0]], pageNumber: 1 }
			],
			1
		);
		expect(fake.ctx.calls[0].name).toBe('clearRect');
		expect(fake.ctx.calls.filter((c) => c.name === 'stroke')).toHaveLength(1);
	});

	it('the live stroke curves from its third point; the eraser preview wipes 2 × its size', () => {
		const { engine, fake } = setup();
		fake.ctx.calls.length = 0;
		const p = (x: number) => ({ x, y: 0, pressure: 1, relativeX: 0, relativeY: 0 });
		engine.startDrawing(p(0), 'eraser', '#000000', 8);
		engine.continueDrawing(p(10));
		expect(fake.ctx.calls.some((c) => c.name === 'quadraticCurveTo')).toBe(false);
		engine.continueDrawing(p(20));
		const curve = fake.ctx.calls.find((c) => c.name === 'quadraticCurveTo');
		expect(curve?.args).toEqual([10, 0, 15, 0]);
		const stroke = fake.ctx.calls.find((c) => c.name === 'stroke');
		expect(stroke?.style).toMatchObject({
			globalCompositeOperation: 'destination-out',
			lineWidth: 16
		});
		expect(engine.endDrawing().map((q) => q.x)).toEqual([0, 10, 20]);
		expect(engine.endDrawing()).toEqual([]);
	});

	it.each([
		['pencil', false, "url('/cursors/pencil.svg') 2 26, crosshair"],
		['highlight', false, "url('/cursors/pencil.svg') 2 26, crosshair"],
		['eraser', false, "url('/cursors/eraser.svg') 16 16, crosshair"],
		['eraser', true, 'grab']
	] as const)('cursor for %s with Ctrl %s', (tool, ctrl, cursor) => {
		expect(e.drawingCursor(tool, ctrl)).toBe(cursor);
	});
});
