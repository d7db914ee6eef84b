// The page view's state without its component: plain objects stand in for
// the container and the canvases, a stand-in document for PDF.js.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { DEFAULT_PDF_STATE, pdfState } from '$lib/stores/document';
import {
	AHEAD_AFTER_ZOOM_MS,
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
	const pages = new Map<number, Promise<unknown>>();
	return {
		numPages,
		destroy: vi.fn(async () => {}),
		/** Page n's drawing data let go (PDF.js's page.cleanup()), as many times as asked. */
		cleanups: [] as number[],
		/** While set, the worker answers a page's first lookup only when `answerLookups()` is called. */
		holdLookups: false,
		unanswered: [] as (() => void)[],
		answerLookups() {
			for (const answer of this.unanswered.splice(0)) answer();
		},
		// As PDF.js does, one lookup a page; later ones get the same answer.
		getPage(n: number) {
			if (!pages.has(n)) {
				const page = this.makePage(n);
				pages.set(
					n,
					this.holdLookups
						? new Promise((ok) => this.unanswered.push(() => ok(page)))
						: Promise.resolve(page)
				);
			}
			return pages.get(n);
		},
		makePage(n: number) {
			const cleanups = this.cleanups;
			return {
				cleanup: () => {
					cleanups.push(n);
					return true;
				},
				getViewport: ({ scale }: { scale: number }) => ({
					width: 612 * scale,
					height: 792 * scale,
					scale
				}),
				render: ({ viewport, canvas }: { viewport: { scale: number }; canvas: unknown }) => {
					let release = () => {};
					let fail: (error: Error) => void = () => {};
					const promise = new Promise<void>((ok, no) => {
						release = ok;
						fail = no;
					});
					const ahead = Boolean((canvas as HTMLCanvasElement | null)?.dataset?.ahead);
					const call: Call = { page: n, scale: viewport.scale, canvas, ahead, release };
					calls.push(call);
					// As PDF.js does, a cancelled drawing fails.
					const cancel = () => {
						call.cancelled = true;
						fail(new Error('Rendering cancelled'));
					};
					return { promise, cancel };
				}
			};
		}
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
		view.frame.container = { clientWidth: 1264, clientHeight: 892 };
		for (const n of PAGE_SLOTS) view.slots.canvases[n] = fakeCanvas();
		view.detail.canvases[0] = fakeCanvas();
		view.detail.canvases[1] = fakeCanvas();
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
		['width', () => view.frame.fitToWidth(), (1264 - 40) / 612],
		['height', () => view.frame.fitToHeight(), (892 - 100) / 792]
	])('fits the page to the %s and puts the pan back', async (_what, fit, scale) => {
		view.frame.pan = { x: 50, y: -20 };
		await Promise.all([fit(), settle()]);
		expect(get(pdfState).scale).toBeCloseTo(scale, 10);
		expect(view.frame.pan).toEqual({ x: 0, y: 0 });
		expect(view.slots.shownScale).toBeCloseTo(scale, 10);
		expect(view.slots.displayWidth).toBeCloseTo(612 * scale, 6);
		expect(view.slots.renderCount).toBe(1);
	});

	it('draws a page on a hidden page canvas, then shows that canvas without a copy', async () => {
		await Promise.all([view.goToPage(1), settle(true)]);
		const first = view.pageCanvas!;
		let shownWhileDrawing: unknown = null;
		const turn = view.goToPage(3);
		// Read as the turn ends: given back, or already reused for a page ahead.
		const firstAfter = turn.then(() => ({ width: first.width, ahead: first.dataset.ahead }));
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
		// Page 1 is no neighbour of page 3: its canvas gives its pixels back
		// (or draws another page ahead), it does not keep page 1.
		const after = await firstAfter;
		expect(after.ahead).not.toBe('1');
		expect(after.width === 0 || after.ahead !== undefined).toBe(true);
	});

	it('merges requests made while a page is drawn: the newest page and zoom show', async () => {
		const started: number[] = [];
		const first = view.goToPage(2);
		await new Promise((r) => setTimeout(r, 0));
		started.push(...calls.map((c) => c.page));
		const rest = [view.goToPage(3), view.frame.zoomIn(), view.goToPage(4)];
		await Promise.all([first, ...rest, settle()]);
		expect(started).toEqual([2]);
		// Page 2 was left for a page two turns away: its drawing is cancelled
		// rather than shown on the way.
		expect(calls.find((c) => c.page === 2)?.cancelled).toBe(true);
		expect(view.slots.shownPage).toBe(4);
		expect(view.slots.shownScale).toBeCloseTo(1.2, 10);
		expect(view.slots.renderCount).toBe(1);
		expect(get(pdfState)).toMatchObject({ currentPage: 4 });
	});

	it('shows a page one turn from the one being drawn on the way, so a held key shows every page', async () => {
		const shown: number[] = [];
		const first = view.goToPage(2);
		const watch = setInterval(() => {
			if (shown.at(-1) !== view.slots.shownPage) shown.push(view.slots.shownPage);
		}, 0);
		await new Promise((r) => setTimeout(r, 0));
		const next = view.goToPage(3);
		await Promise.all([first, next, settle(true)]);
		clearInterval(watch);
		expect(calls.find((c) => c.page === 2)?.cancelled).toBeUndefined();
		expect(shown).toEqual([1, 2, 3]);
	});

	it('a turn never waits for the worker to find its page: the pages ahead were looked up while the reader read', async () => {
		const doc = get(pdfState).document as unknown as ReturnType<typeof fakeDocument>;
		doc.holdLookups = true;
		const shown: number[] = [];
		const watch = setInterval(() => {
			if (shown.at(-1) !== view.slots.shownPage) shown.push(view.slots.shownPage);
		}, 0);
		try {
			const opened = view.goToPage(1);
			doc.answerLookups();
			await Promise.all([opened, settle(true)]);
			// The reader reads page 1: the worker answers whatever it was asked.
			await settle();
			doc.answerLookups();
			await settle();
			// Then holds the key: the worker, busy elsewhere, answers nothing more.
			const turns: Promise<void>[] = [];
			for (const n of [2, 3, 4, 5]) {
				turns.push(view.goToPage(n));
				await settle();
			}
			let done = false;
			void Promise.all(turns).then(() => (done = true));
			for (let i = 0; i < 10 && !done; i++) await settle();
			expect(done).toBe(true);
			expect(view.slots.shownPage).toBe(5);
			expect(shown).toEqual([1, 2, 3, 4, 5]);
		} finally {
			clearInterval(watch);
			doc.answerLookups();
		}
	});

	it('a jump far away cancels the page drawing under way and shows the far page at once', async () => {
		await Promise.all([view.goToPage(1), settle(true)]);
		const first = view.goToPage(3);
		await new Promise((r) => setTimeout(r, 0));
		const jump = view.goToPage(5);
		// Only the far page's drawing is let finish.
		for (let i = 0; i < 30 && !calls.some((c) => c.page === 5); i++) {
			await new Promise((r) => setTimeout(r, 0));
		}
		const page5 = calls.find((c) => c.page === 5 && !c.ahead);
		expect(page5).toBeDefined();
		expect(calls.find((c) => c.page === 3 && !c.ahead)?.cancelled).toBe(true);
		page5!.release();
		await Promise.all([first, jump]);
		expect(view.slots.shownPage).toBe(5);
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

		it('draws the next and then the previous page off screen; a turn to one draws nothing on screen', async () => {
			await Promise.all([view.goToPage(2), settle(true)]);
			// One at a time: the page the reader heads for first, the other once it is drawn.
			expect(await drawnAhead()).toEqual([3]);
			expect(offScreen().map((c) => c.page)).toEqual([3, 1]);

			const rendered = view.slots.renderCount;
			const before = calls.length;
			const page2 = view.pageCanvas;
			const page3 = calls.find((c) => c.page === 3)!.canvas;
			await Promise.all([view.goToPage(3), settle(true)]);
			// Page 3 shows without a drawing of its own: its canvas drawn ahead
			// is the one shown now, and no pixels are copied.
			expect(calls.slice(before).filter((c) => c.page === 3)).toEqual([]);
			expect(view.slots.shownPage).toBe(3);
			expect(view.slots.renderCount).toBe(rendered + 1);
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

		it('after a turn back, draws the page before first', async () => {
			await Promise.all([view.goToPage(4), settle(true)]);
			await Promise.all([view.goToPage(3), settle(true)]);
			// Page 4 was kept from the turn; page 2 is where the reader heads.
			expect(await drawnAhead()).toEqual([2]);
		});

		it('a jump elsewhere cancels drawings ahead that are under way', async () => {
			await Promise.all([view.goToPage(2), settle(true)]);
			const underWay = await underWayAhead();
			expect(underWay.map((c) => c.page)).toEqual([3]);
			await Promise.all([view.goToPage(5), settle(true)]);
			expect(underWay.every((c) => c.cancelled)).toBe(true);
			expect(view.slots.shownPage).toBe(5);
			expect(await drawnAhead()).toEqual([4]);
		});

		it('during a run of zoom steps draws nothing ahead; once the zoom stays put, the neighbours at its size', async () => {
			await Promise.all([view.goToPage(2), settle()]);
			expect(offScreen().map((c) => c.page)).toEqual([3, 1]);
			const before = calls.length;
			for (let step = 0; step < 3; step++) {
				await Promise.all([view.frame.zoomIn(), settle(true)]);
				expect(await underWayAhead(), `after step ${step + 1}`).toEqual([]);
			}
			const scale = view.slots.shownScale;
			expect(scale).toBeCloseTo(1.2 ** 3, 10);
			// Each step drew the shown page once, and nothing else.
			expect(calls.slice(before).map((c) => [c.page, c.ahead])).toEqual([
				[2, false],
				[2, false],
				[2, false]
			]);
			// The neighbours drawn at the fitted size gave their canvases back.
			for (const canvas of view.slots.canvases.filter((c) => c !== view.pageCanvas)) {
				expect(canvas!.width).toBe(0);
			}
			await new Promise((r) => setTimeout(r, AHEAD_AFTER_ZOOM_MS));
			const ahead = await underWayAhead();
			expect(ahead.map((c) => c.page)).toEqual([3]);
			expect(ahead[0].scale).toBeCloseTo(scale, 10);
		});

		it('stays within its memory budget, and far into a page draws nothing ahead', async () => {
			// A large window: a page 4.5 × as wide as its units is still drawn whole.
			view.frame.container = { clientWidth: 4000, clientHeight: 3000 };
			pdfState.update((st) => ({ ...st, currentPage: 2 }));
			await Promise.all([view.requestRender(4.5), settle(true)]);
			expect(view.detail.wanted).toBe(0);
			const pixels = Math.floor(612 * 4.5) * Math.floor(792 * 4.5);
			expect(2 * pixels).toBeGreaterThan(AHEAD_PIXEL_BUDGET);
			expect(await drawnAhead()).toEqual([3]);

			view.frame.container = { clientWidth: 1264, clientHeight: 892 };
			await Promise.all([view.requestRender(10), settle(true)]);
			expect(view.detail.wanted).toBe(1);
			expect(await drawnAhead()).toEqual([]);
		});
	});

	it('far into a page holds a page canvas of at most twice the view and the part in view beside it', async () => {
		const viewPixels = 1264 * 892;
		await Promise.all([view.requestRender(10), settle(true)]);
		expect(view.detail.wanted).toBe(1);
		const page = view.pageCanvas!;
		expect(page.width * page.height).toBeLessThanOrEqual(2 * viewPixels);
		const shown = view.detail.canvases[view.detail.slot!]!;
		expect(shown.width * shown.height).toBeLessThanOrEqual(1.5 * 1.5 * viewPixels * 1.01);
		// The other detail canvas and the hidden page canvases hold nothing.
		const hidden = [
			...view.slots.canvases.filter((c) => c !== page),
			...view.detail.canvases.filter((c) => c !== shown)
		];
		expect(hidden.map((c) => c!.width * c!.height)).toEqual(hidden.map(() => 0));
	});

	it('lets PDF.js drop the data of pages it no longer shows nor draws ahead', async () => {
		const doc = get(pdfState).document as unknown as { cleanups: number[] };
		await Promise.all([view.goToPage(1), settle()]);
		await Promise.all([view.goToPage(4), settle()]);
		await Promise.all([view.goToPage(5), settle()]);
		await settle();
		// Pages 1, 2 (drawn ahead of page 1) and 3 (drawn ahead of page 4)
		// are left behind; 4 (drawn ahead of 5) and 5 stay.
		expect([...new Set(doc.cleanups)].sort()).toEqual([1, 2, 3]);
		const before = doc.cleanups.length;
		await Promise.all([view.goToPage(1), settle()]);
		await settle();
		expect([...new Set(doc.cleanups.slice(before))].sort()).toEqual([4, 5]);
	});

	describe('loading', () => {
		/** Lets the drawings run until `work` ends (bounded). */
		async function until(work: Promise<unknown>): Promise<void> {
			let done = false;
			void work.finally(() => (done = true));
			for (let i = 0; i < 50 && !done; i++) await settle();
			expect(done).toBe(true);
		}

		function loadingView(
			onFirstPageDrawn: (source: File | string) => void,
			frameShown?: () => Promise<void>
		) {
			const loading = new PageViewState({ onFirstPageDrawn, frameShown });
			loading.frame.container = { clientWidth: 1264, clientHeight: 892 };
			for (const n of PAGE_SLOTS) loading.slots.canvases[n] = fakeCanvas();
			const docs = new Map<File, PDFDocumentProxy>();
			const opened: File[] = [];
			let hold: Promise<void> = Promise.resolve();
			loading.manager.loadFromFile = async (file: File) => {
				opened.push(file);
				await hold;
				const doc = fakeDocument(3, calls) as unknown as PDFDocumentProxy;
				docs.set(file, doc);
				loading.manager.document = doc;
				return doc;
			};
			return {
				loading,
				docs,
				opened,
				holdOpening(until: Promise<void>) {
					hold = until;
				}
			};
		}

		it('destroys the previous document once the next one is in, and reports each first page once', async () => {
			const firstPages = vi.fn();
			const { loading, docs } = loadingView(firstPages);
			const a = new File(['%PDF-'], 'a.pdf');
			const b = new File(['%PDF-'], 'b.pdf');
			let source: File = a;
			try {
				await until(
					loading.loading.loadLatest(
						() => source,
						() => true
					)
				);
				expect(get(pdfState).document).toBe(docs.get(a));
				expect(docs.get(a)!.destroy).not.toHaveBeenCalled();
				// The same value again loads nothing.
				await until(
					loading.loading.loadLatest(
						() => source,
						() => true
					)
				);
				source = b;
				await until(
					loading.loading.loadLatest(
						() => source,
						() => true
					)
				);
				expect(get(pdfState).document).toBe(docs.get(b));
				expect(docs.get(a)!.destroy).toHaveBeenCalledTimes(1);
				expect(docs.get(b)!.destroy).not.toHaveBeenCalled();
				expect(firstPages.mock.calls).toEqual([[a], [b]]);
			} finally {
				loading.destroy();
			}
		});

		it('does nothing but page 1 until the frame that shows it: then stores, draws ahead', async () => {
			const firstPages = vi.fn();
			let frame: () => void = () => {};
			const shown = new Promise<void>((resolve) => (frame = resolve));
			const { loading, docs } = loadingView(firstPages, () => shown);
			const a = new File(['%PDF-'], 'a.pdf');
			try {
				const load = loading.loading.loadLatest(
					() => a,
					() => true
				);
				for (let i = 0; i < 5; i++) await settle();
				// Page 1 is drawn and on its canvas; the frame has not come.
				expect(loading.slots.renderCount).toBe(1);
				expect(get(pdfState).document).toBe(docs.get(a));
				expect(calls.filter((c) => c.ahead)).toEqual([]);
				expect(firstPages).not.toHaveBeenCalled();
				frame();
				await until(load);
				expect(firstPages.mock.calls).toEqual([[a]]);
				// The pages ahead follow.
				await settle();
				expect(calls.filter((c) => c.ahead).map((c) => c.page)).toContain(2);
			} finally {
				loading.destroy();
			}
		});

		it('loads a file handed over during a load right after it, and only the newest of several', async () => {
			const firstPages = vi.fn();
			const { loading, docs, opened, holdOpening } = loadingView(firstPages);
			const files = ['a', 'b', 'c'].map((n) => new File(['%PDF-'], `${n}.pdf`));
			let source = files[0];
			let open: () => void = () => {};
			holdOpening(new Promise((r) => (open = r)));
			try {
				const first = loading.loading.loadLatest(
					() => source,
					() => true
				);
				// Handed over while the first still opens: a second call does not start a load of its own.
				source = files[1];
				void loading.loading.loadLatest(
					() => source,
					() => true
				);
				source = files[2];
				holdOpening(Promise.resolve());
				open();
				await until(first);
				expect(opened).toEqual([files[0], files[2]]);
				expect(get(pdfState).document).toBe(docs.get(files[2]));
				expect(docs.get(files[0])!.destroy).toHaveBeenCalledTimes(1);
				expect(firstPages.mock.calls).toEqual([[files[0]], [files[2]]]);
			} finally {
				loading.destroy();
			}
		});
	});

	it('pans by the pointer travel and ends a pan once', () => {
		view.frame.startPan(100, 100);
		view.frame.movePan(130, 90);
		expect(view.frame.pan).toEqual({ x: 30, y: -10 });
		expect(view.endPan()).toBe(true);
		view.frame.movePan(500, 500);
		expect(view.frame.pan).toEqual({ x: 30, y: -10 });
		expect(view.endPan()).toBe(false);
	});
});
