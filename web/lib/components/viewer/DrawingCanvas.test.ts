import { fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeContext } from '../../../../tests/support/fakeCanvas';
import DrawingCanvas, { LAYER_SETTLE_MS } from './DrawingCanvas.svelte';
import { MAX_CANVAS_PIXELS } from '$lib/utils/pdf/canvasLimits';
import { addDrawingPath } from '$lib/stores/strokeHistory';
import { drawingPaths } from '$lib/stores/annotations';
import { pdfState } from '$lib/stores/document';
import { setTool } from '$lib/stores/tools';

let ctx: ReturnType<typeof createFakeContext>;

beforeEach(() => {
	ctx = createFakeContext();
	vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => ctx as never);
	drawingPaths.set({});
	setTool('pencil');
	pdfState.update((s) => ({ ...s, currentPage: 1, scale: 1.2 }));
});
afterEach(() => vi.restoreAllMocks());

const strokes = () => ctx.calls.filter((c) => c.name === 'stroke');

/** The drawing layer of a page (jsdom lays nothing out: its box is at (0, 0)). */
function layer(props: { pageWidth: number; pageHeight: number } & Record<string, unknown>) {
	return render(DrawingCanvas, props).container.querySelector('canvas')!;
}

/** A straight drag on the canvas between two client points. */
function drag(canvas: HTMLCanvasElement, [x1, y1]: number[], [x2, y2]: number[]) {
	fireEvent.pointerDown(canvas, { clientX: x1, clientY: y1, pointerId: 1 });
	fireEvent.pointerMove(canvas, { clientX: x2, clientY: y2, pointerId: 1 });
	fireEvent.pointerUp(canvas, { clientX: x2, clientY: y2, pointerId: 1 });
}

describe('DrawingCanvas', () => {
	it('is the page size at the zoom, one backing pixel per CSS pixel', () => {
		const canvas = layer({ pageWidth: 612, pageHeight: 792, scale: 1.5 });
		expect(canvas.style.width).toBe('918px');
		expect(canvas.style.height).toBe('1188px');
		expect([canvas.width, canvas.height]).toEqual([918, 1188]);
		expect(canvas.classList.contains('drawing-canvas')).toBe(true);
	});

	it('past the canvas limits: fewer backing pixels, drawing still in CSS pixels', () => {
		// The largest PDF page at 120 %: 17280 CSS pixels a side.
		const canvas = layer({ pageWidth: 14400, pageHeight: 14400, scale: 1.2, pageNumber: 2 });
		expect(canvas.style.width).toBe('17280px');
		expect(canvas.width * canvas.height).toBeLessThanOrEqual(MAX_CANVAS_PIXELS);
		expect(canvas.width).toBe(canvas.height);
		const density = canvas.width / 17280;
		expect(density).toBeGreaterThan(0.45);
		// The context maps CSS pixels onto the smaller backing store.
		const transform = ctx.calls.filter((c) => c.name === 'setTransform').at(-1)!;
		expect(transform.args).toEqual([transform.args[0], 0, 0, transform.args[0], 0, 0]);
		expect(transform.args[0]).toBeCloseTo(density, 3);
		const applied = transform.args[0] as number;

		ctx.calls.length = 0;
		drag(canvas, [12000, 600], [12120, 600]);
		flushSync();
		expect(ctx.calls.find((c) => c.name === 'moveTo')?.args).toEqual([12000, 600]);
		const [stroke] = get(drawingPaths)[2];
		expect(stroke.points.map((p) => [p.x, p.y])).toEqual([
			[10000, 500],
			[10100, 500]
		]);
		// The redraw after the commit clears the whole backing store, not a corner of it.
		const clear = ctx.calls.find((c) => c.name === 'clearRect')!;
		expect((clear.args[2] as number) * applied).toBeGreaterThanOrEqual(canvas.width - 1e-6);
		expect((clear.args[3] as number) * applied).toBeGreaterThanOrEqual(canvas.height - 1e-6);
	});

	it('draws a stroke in page units at its zoom and redraws the page from the store', () => {
		const canvas = layer({ pageWidth: 612, pageHeight: 792, scale: 2, pageNumber: 4 });
		drag(canvas, [20, 40], [60, 40]);
		flushSync();
		const [stroke] = get(drawingPaths)[4];
		expect(stroke.points.map((p) => [p.x, p.y])).toEqual([
			[10, 20],
			[30, 20]
		]);

		ctx.calls.length = 0;
		addDrawingPath({ ...stroke, points: stroke.points.map((p) => ({ ...p, y: p.y + 5 })) });
		flushSync();
		expect(ctx.calls[0].name).toBe('clearRect');
		expect(strokes()).toHaveLength(2);
	});

	it('covering a region of the page: sized to it, strokes and the pointer map through its offset', () => {
		// Letter at 1000 %: 6120 × 7920 CSS pixels, of which the layer covers a view's worth.
		const region = { x: 2100, y: 3300, width: 1900, height: 1400 };
		const canvas = layer({ pageWidth: 612, pageHeight: 792, scale: 10, pageNumber: 3, region });
		expect([canvas.style.left, canvas.style.top]).toEqual(['2100px', '3300px']);
		expect([canvas.style.width, canvas.style.height]).toEqual(['1900px', '1400px']);
		expect([canvas.width, canvas.height]).toEqual([1900, 1400]);
		const transform = ctx.calls.filter((c) => c.name === 'setTransform').at(-1)!;
		expect(transform.args).toEqual([1, 0, 0, 1, -2100, -3300]);

		// jsdom puts the canvas's box at (0, 0): a press at (100, 50) is 100, 50 into the region.
		ctx.calls.length = 0;
		drag(canvas, [100, 50], [300, 50]);
		flushSync();
		expect(ctx.calls.find((c) => c.name === 'moveTo')?.args).toEqual([2200, 3350]);
		const [stroke] = get(drawingPaths)[3];
		expect(stroke.points.map((p) => [p.x, p.y])).toEqual([
			[220, 335],
			[240, 335]
		]);
		// The redraw clears the whole backing store through the offset.
		const clear = ctx.calls.find((c) => c.name === 'clearRect')!;
		expect(clear.args).toEqual([2100, 3300, 1900, 1400]);
	});

	it("draws nothing in view-only mode; the eraser shows the cursor table's image", () => {
		const canvas = layer({ pageWidth: 100, pageHeight: 100, scale: 1, viewOnlyMode: true });
		drag(canvas, [5, 5], [50, 5]);
		expect(get(drawingPaths)).toEqual({});
		setTool('eraser');
		fireEvent.pointerEnter(canvas);
		flushSync();
		expect(canvas.style.cursor).toContain('/cursors/eraser.svg');
	});

	describe('a run of zoom steps on an empty layer', () => {
		/** Counts the sizings of the layer's backing store. */
		function countResizes(canvas: HTMLCanvasElement) {
			const sizes: string[] = [];
			for (const side of ['width', 'height'] as const) {
				const own = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, side)!;
				Object.defineProperty(canvas, side, {
					configurable: true,
					get: () => own.get!.call(canvas),
					set: (v: number) => {
						sizes.push(`${side}=${v}`);
						own.set!.call(canvas, v);
					}
				});
			}
			return sizes;
		}
		const steps = [1.1, 1.25, 1.5, 2, 2.5, 3];

		afterEach(() => vi.useRealTimers());

		it.each([
			// name, what ends the run (Letter, 100 % to 300 %)
			['a stroke started at once', 'stroke'],
			['the zoom settling', 'settle']
		])('is resized once, by %s, and strokes land where the page shows', (_name, end) => {
			vi.useFakeTimers();
			const { container, rerender } = render(DrawingCanvas, {
				pageWidth: 612,
				pageHeight: 792,
				scale: 1,
				pageNumber: 5
			});
			const canvas = container.querySelector('canvas')!;
			flushSync();
			const resizes = countResizes(canvas);
			for (const scale of steps) {
				void rerender({ pageWidth: 612, pageHeight: 792, scale, pageNumber: 5 });
				flushSync();
				vi.advanceTimersByTime(LAYER_SETTLE_MS / 4);
			}
			// The box follows every step; the backing store is not sized per step.
			expect(canvas.style.width).toBe('1836px');
			expect(resizes).toEqual([]);

			if (end === 'settle') vi.advanceTimersByTime(LAYER_SETTLE_MS);
			ctx.calls.length = 0;
			fireEvent.pointerDown(canvas, { clientX: 300, clientY: 150, pointerId: 1 });
			fireEvent.pointerMove(canvas, { clientX: 600, clientY: 150, pointerId: 1 });
			// The stroke in progress is drawn on a layer of the page's size as shown.
			expect([canvas.width, canvas.height]).toEqual([1836, 2376]);
			fireEvent.pointerUp(canvas, { clientX: 600, clientY: 150, pointerId: 1 });
			flushSync();
			expect(resizes).toEqual(['width=1836', 'height=2376']);
			// At 300 %, CSS pixels (300, 150) are page units (100, 50), drawn back at (300, 150).
			const [stroke] = get(drawingPaths)[5];
			expect(stroke.points.map((p) => [p.x, p.y])).toEqual([
				[100, 50],
				[200, 50]
			]);
			expect(ctx.calls.find((c) => c.name === 'moveTo')?.args).toEqual([300, 150]);
		});
	});
});
