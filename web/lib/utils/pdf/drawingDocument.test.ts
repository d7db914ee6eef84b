import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RenderTask } from 'pdfjs-dist';
import { drawApart, drawPagesApart, drawingDocument } from './drawingDocument';
import { documentOptions } from './pdfRuntime';

/** A 2D context that records what is done to it. */
function recordingContext(canvas: HTMLCanvasElement) {
	const calls: { name: string; args: unknown[] }[] = [];
	let transform = [1, 0, 0, 1, 0, 0];
	const context = {
		canvas,
		calls,
		getTransform: () => ({ a: transform[0], d: transform[3], e: transform[4], f: transform[5] }),
		setTransform: (...args: unknown[]) => {
			calls.push({ name: 'setTransform', args });
			if (typeof args[0] === 'number') transform = args as number[];
		},
		translate: (x: number, y: number) => {
			transform = [transform[0], 0, 0, transform[3], transform[4] + x, transform[5] + y];
		},
		save: () => calls.push({ name: 'save', args: [] }),
		restore: () => calls.push({ name: 'restore', args: [] }),
		drawImage: (...args: unknown[]) => calls.push({ name: 'drawImage', args })
	};
	return context;
}

describe('pages drawn for a document apart', () => {
	const contexts = new Map<HTMLCanvasElement, ReturnType<typeof recordingContext>>();

	beforeEach(() => {
		drawPagesApart(true);
		// The frame's canvases are its own window's kind.
		const frameWindow = drawingDocument()?.defaultView as typeof window | null | undefined;
		for (const kind of [HTMLCanvasElement, frameWindow?.HTMLCanvasElement]) {
			if (!kind) continue;
			vi.spyOn(kind.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
				let context = contexts.get(this);
				if (!context) {
					context = recordingContext(this);
					contexts.set(this, context);
				}
				return context as never;
			});
		}
	});

	afterEach(() => {
		vi.restoreAllMocks();
		contexts.clear();
		drawPagesApart(false);
	});

	it('PDF.js loads the fonts of a page into that document, not the interface', () => {
		const owner = documentOptions(new Uint8Array(4)).ownerDocument;
		expect(owner).toBeDefined();
		expect(owner === drawingDocument()).toBe(true);
		expect(owner === document).toBe(false);
	});

	// [case, the drawing's outcome, whether the signal is aborted while it runs, copied onto the target]
	it.each([
		['a finished drawing is copied onto the target', 'finishes', false, true],
		['a failed drawing leaves the target as it was', 'fails', false, false],
		['an abort cancels the drawing, and nothing is copied', 'waits', true, false]
	] as const)('%s', async (_case, outcome, abort, copied) => {
		const target = document.createElement('canvas');
		target.width = 120;
		target.height = 160;
		const targetContext = target.getContext('2d') as unknown as ReturnType<typeof recordingContext>;
		targetContext.translate(7, 9);
		let drawnOn: HTMLCanvasElement | null = null;
		let size: number[] = [];
		let placed: unknown[] = [];
		const cancel = vi.fn();
		const job = new AbortController();
		let fail: (e: Error) => void = () => {};
		const drawing = drawApart(
			targetContext as unknown as CanvasRenderingContext2D,
			(canvas, context) => {
				drawnOn = canvas;
				size = [canvas.width, canvas.height];
				placed = (context as unknown as ReturnType<typeof recordingContext>).calls[0]?.args ?? [];
				const promise =
					outcome === 'finishes'
						? Promise.resolve()
						: new Promise<void>((_ok, no) => {
								fail = no;
								if (outcome === 'fails') no(new Error('broken page'));
							});
				cancel.mockImplementation(() => fail(new Error('Rendering cancelled')));
				return { promise, cancel } as unknown as RenderTask;
			},
			{ signal: job.signal }
		);
		if (abort) job.abort();
		const settled = await drawing.then(
			() => 'done',
			() => 'failed'
		);
		expect(settled).toBe(outcome === 'finishes' ? 'done' : 'failed');
		expect(cancel).toHaveBeenCalledTimes(abort ? 1 : 0);
		// Drawn on a canvas of the drawing document, the target's size, placed as the target is.
		expect(drawnOn!.ownerDocument === drawingDocument()).toBe(true);
		expect(drawnOn!.ownerDocument === document).toBe(false);
		expect(size).toEqual([120, 160]);
		expect(placed).toEqual([{ a: 1, d: 1, e: 7, f: 9 }]);
		const copies = targetContext.calls.filter((c) => c.name === 'drawImage');
		expect(copies).toHaveLength(copied ? 1 : 0);
		if (copied) expect(copies[0].args[0] === drawnOn).toBe(true);
		// Its pixels are given back at once.
		expect([drawnOn!.width, drawnOn!.height]).toEqual([0, 0]);
	});
});
