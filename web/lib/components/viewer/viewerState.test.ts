// The page view's state without its component: plain objects stand in for
// the container and the canvases, a stand-in document for PDF.js.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { DEFAULT_PDF_STATE, pdfState } from '$lib/stores/document';
import {
	AHEAD_DELAY_MS,
	AHEAD_PIXEL_BUDGET,
	PAGE_SLOTS,
	PageViewState
} from './viewerState.svelte';

interface Call {
	page: number;
	scale: number;
	canvas: unknown;
	/** Drawn for a page ahead (the canvas was marked so when the drawing started). */
	ahead: boolean;
	cancelled?: boolean;
	released?: boolean;
	release: () => void;
}

function fakeDocument(numPages: number, calls: Call[]) {
	return {
		numPages,
		destroy: vi.fn(async () => {}),
		getPage: async (n: number) => ({
			getViewport: ({ scale }: { scale: number }) => ({
				width: 612 * scale,
				height: 792 * scale,
				scale
			}),
			render: ({ viewport, canvas }: { viewport: { scale: number }; canvas: unknown }) => {
				let release = () => {};
				const promise = new Promise<void>((ok) => (release = ok));
				const ahead = Boolean((canvas as HTMLCanvasElement | null)?.dataset?.ahead);
				const call: Call = { page: n, scale: viewport.scale, canvas, ahead, release };
				calls.push(call);
				return { promise, cancel: () => (call.cancelled = true) };
			}
		})
	};
}

/** Pixel copies between canvases, as drawImage calls on any fake canvas. */
let copies: { from: unknown; to: unknown }[] = [];

function fakeCanvas(): HTMLCanvasElement {
	const canvas = { width: 0, height: 0, style: {}, dataset: {} } as Record<string, unknown>;
	const context = new Proxy(
		{},
		{
			get: (_t, key) =>
				key === 'drawImage' ? (from: unknown) => copies.push({ from, to: canvas }) : () => undefined
		}
	);
	canvas.getContext = () => context;
	return canvas as never;
}

describe('PageViewState', () => {
	let calls: Call[];
	let view: PageViewState;

	beforeEach(() => {
		calls = [];
		copies = [];
		const doc = fakeDocument(5, calls) as unknown as PDFDocumentProxy;
		pdfState.set({ ...DEFAULT_PDF_STATE, document: doc, totalPages: 5, scale: 1 });
		view = new PageViewState();
		view.manager.document = doc;
		view.container = { clientWidth: 1264, clientHeight: 892 };
		for (const n of PAGE_SLOTS) view.pageCanvases[n] = fakeCanvas();
		view.detailCanvases[0] = fakeCanvas();
		view.detailCanvases[1] = fakeCanvas();
	});

	afterEach(() => {
		view.destroy();
		pdfState.set({ ...DEFAULT_PDF_STATE });
	});

	/** A drawing for the view rather than ahead of it. */
	const shownCanvas = (c: Call) => !c.ahead;

	/** Lets every drawing that is waiting finish (only those on screen when `shownOnly`). */
	async function settle(shownOnly = false) {
		for (let i = 0; i < 30; i++) {
			await new Promise((r) => setTimeout(r, 0));
			for (const c of calls.filter((c) => !c.released && (!shownOnly || shownCanvas(c)))) {
				c.released = true;
				c.release();
			}
		}
	}

	it.each([
		['width', () => view.fitToWidth(), (1264 - 40) / 612],
		['height', () => view.fitToHeight(), (892 - 100) / 792]
	])('fits the page to the %s and puts the pan back', async (_what, fit, scale) => {
		view.pan = { x: 50, y: -20 };
		await Promise.all([fit(), settle()]);
		expect(get(pdfState).scale).toBeCloseTo(scale, 10);
		expect(view.pan).toEqual({ x: 0, y: 0 });
		expect(view.shownScale).toBeCloseTo(scale, 10);
		expect(view.displayWidth).toBeCloseTo(612 * scale, 6);
		expect(view.renderCount).toBe(1);
	});

	it('draws a page on a hidden page canvas, then shows that canvas without a copy', async () => {
		await Promise.all([view.goToPage(1), settle(true)]);
		const first = view.pageCanvas!;
		let shownWhileDrawing: unknown = null;
		const turn = view.goToPage(3);
		// Read as the turn ends, before that canvas may be reused for a page ahead.
		const firstWidth = turn.then(() => first.width);
		await new Promise((r) => setTimeout(r, 0));
		shownWhileDrawing = view.pageCanvas;
		await Promise.all([turn, settle(true)]);
		const page3 = calls.filter((c) => c.page === 3 && !c.ahead);
		expect(page3).toHaveLength(1);
		// PDF.js never draws chunk by chunk on screen: the old page shows meanwhile.
		expect(shownWhileDrawing).toBe(first);
		expect(page3[0].canvas).not.toBe(first);
		// The canvas it was drawn on is the one shown, as it is.
		expect(view.pageCanvas).toBe(page3[0].canvas);
		expect(copies).toEqual([]);
		expect([view.pageCanvas!.width, view.pageCanvas!.height]).toEqual([612, 792]);
		expect(view.pageCanvas!.style.width).toBe('612px');
		// Page 1 is no neighbour of page 3: its canvas gives its pixels back.
		expect(await firstWidth).toBe(0);
	});

	it('merges requests made while a page is drawn: the newest page and zoom show', async () => {
		const started: number[] = [];
		const first = view.goToPage(2);
		await new Promise((r) => setTimeout(r, 0));
		started.push(...calls.map((c) => c.page));
		const rest = [view.goToPage(3), view.zoomIn(), view.goToPage(4)];
		await Promise.all([first, ...rest, settle()]);
		expect(started).toEqual([2]);
		expect(view.shownPage).toBe(4);
		expect(view.shownScale).toBeCloseTo(1.2, 10);
		expect(view.renderCount).toBe(2);
		expect(get(pdfState)).toMatchObject({ currentPage: 4 });
	});

	describe('drawing ahead', () => {
		const offScreen = () => calls.filter((c) => c.ahead);

		/** The drawings ahead under way, once they have had time to start. */
		async function underWayAhead(): Promise<Call[]> {
			await new Promise((r) => setTimeout(r, AHEAD_DELAY_MS + 10));
			return offScreen().filter((c) => !c.released && !c.cancelled);
		}

		/** The pages drawn ahead from now on; lets them finish. */
		async function drawnAhead(): Promise<number[]> {
			const pages = (await underWayAhead()).map((c) => c.page);
			await settle();
			return pages;
		}

		it('draws the next and the previous page off screen; a turn to one draws nothing on screen', async () => {
			await Promise.all([view.goToPage(2), settle(true)]);
			expect(await drawnAhead()).toEqual([3, 1]);

			const rendered = view.renderCount;
			const before = calls.length;
			const page2 = view.pageCanvas;
			const page3 = calls.find((c) => c.page === 3)!.canvas;
			await Promise.all([view.goToPage(3), settle(true)]);
			// Page 3 shows without a drawing of its own: its canvas drawn ahead
			// is the one shown now, and no pixels are copied.
			expect(calls.slice(before).filter((c) => c.page === 3)).toEqual([]);
			expect(view.shownPage).toBe(3);
			expect(view.renderCount).toBe(rendered + 1);
			expect(view.pageCanvas).toBe(page3);
			expect(view.pageCanvas!.width).toBe(612);
			expect(copies).toEqual([]);
			// Page 2 stays drawn on its own canvas; only page 4 is new.
			expect(page2!.width).toBe(612);
			expect(await drawnAhead()).toEqual([4]);

			// Back to page 2: the canvas it was shown on shows it again.
			await Promise.all([view.goToPage(2), settle(true)]);
			expect(view.pageCanvas).toBe(page2);
			expect(calls.slice(before).filter((c) => c.page === 2)).toEqual([]);
			expect(copies).toEqual([]);
		});

		it('a jump elsewhere cancels drawings ahead that are under way', async () => {
			await Promise.all([view.goToPage(2), settle(true)]);
			const underWay = await underWayAhead();
			expect(underWay.map((c) => c.page)).toEqual([3, 1]);
			await Promise.all([view.goToPage(5), settle(true)]);
			expect(underWay.every((c) => c.cancelled)).toBe(true);
			expect(view.shownPage).toBe(5);
			expect(await drawnAhead()).toEqual([4]);
		});

		it('stays within its memory budget, and far into a page draws nothing ahead', async () => {
			// A large window: a page 4.5 × as wide as its units is still drawn whole.
			view.container = { clientWidth: 4000, clientHeight: 3000 };
			pdfState.update((st) => ({ ...st, currentPage: 2 }));
			await Promise.all([view.requestRender(4.5), settle(true)]);
			expect(view.detailWanted).toBe(0);
			const pixels = Math.floor(612 * 4.5) * Math.floor(792 * 4.5);
			expect(2 * pixels).toBeGreaterThan(AHEAD_PIXEL_BUDGET);
			expect(await drawnAhead()).toEqual([3]);

			view.container = { clientWidth: 1264, clientHeight: 892 };
			await Promise.all([view.requestRender(10), settle(true)]);
			expect(view.detailWanted).toBe(1);
			expect(await drawnAhead()).toEqual([]);
		});
	});

	it('pans by the pointer travel and ends a pan once', () => {
		view.startPan(100, 100);
		view.movePan(130, 90);
		expect(view.pan).toEqual({ x: 30, y: -10 });
		expect(view.endPan()).toBe(true);
		view.movePan(500, 500);
		expect(view.pan).toEqual({ x: 30, y: -10 });
		expect(view.endPan()).toBe(false);
	});
});
