// The page view's state without its component: plain objects stand in for
// the container and the canvases, a stand-in document for PDF.js.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { DEFAULT_PDF_STATE, pdfState } from '$lib/stores/drawing';
import { PageViewState } from './viewerState.svelte';

interface Call {
	page: number;
	scale: number;
	canvas: unknown;
	cancelled?: boolean;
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
				const call: Call = { page: n, scale: viewport.scale, canvas, release };
				calls.push(call);
				return { promise, cancel: () => (call.cancelled = true) };
			}
		})
	};
}

function fakeCanvas(): HTMLCanvasElement {
	const context = new Proxy({}, { get: () => () => undefined });
	return { width: 0, height: 0, style: {}, getContext: () => context } as never;
}

describe('PageViewState', () => {
	let calls: Call[];
	let view: PageViewState;

	beforeEach(() => {
		calls = [];
		const doc = fakeDocument(5, calls) as unknown as PDFDocumentProxy;
		pdfState.set({ ...DEFAULT_PDF_STATE, document: doc, totalPages: 5, scale: 1 });
		view = new PageViewState();
		view.manager.document = doc;
		view.container = { clientWidth: 1264, clientHeight: 892 };
		view.pageCanvas = fakeCanvas();
		view.detailCanvases[0] = fakeCanvas();
		view.detailCanvases[1] = fakeCanvas();
	});

	afterEach(() => {
		view.destroy();
		pdfState.set({ ...DEFAULT_PDF_STATE });
	});

	/** Lets every drawing that is waiting finish, until none is left. */
	async function settle() {
		for (let i = 0; i < 30; i++) {
			await new Promise((r) => setTimeout(r, 0));
			for (const c of calls.splice(0)) c.release();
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
