// The "Page Navigator" column's state and schedule, apart from its markup:
// which items are mounted for the column's scroll position, which pictures are
// asked of the window's queue of PDF.js work, the spinners of those awaited,
// the tab stop and the keys that move it, and the pictures kept per document.
// `PageThumbnails.svelte` owns one, binds its column to it and registers its
// placeholders with it.
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { tick } from 'svelte';
import { SvelteSet } from 'svelte/reactivity';
import { drawApart } from '$lib/utils/pdf/drawingDocument';
import { pdfWork } from '$lib/utils/pdf/drawingQueue';
import { releasePage } from '$lib/utils/pdf/pageRelease';
import { listHeight, rowTop, visibleRows } from '$lib/utils/listWindow';

export const THUMB_WIDTH = 120;
export const THUMB_HEIGHT = 160;
const BASE_SCALE = 0.3;
/** An item: 2 px border and 8 px padding around the picture, a 6 px gap and the label. */
export const ITEM_HEIGHT = 2 * 2 + 2 * 8 + THUMB_HEIGHT + 6 + 18;
export const ITEM_GAP = 12;
/** Space above the first item inside the scrolling column. */
export const LIST_PAD_TOP = 8;
/** Items mounted beyond each edge of the column's view (not drawn until in view). */
export const OVERSCAN = 2;
/**
 * A placeholder's spinner turns once its picture has been awaited this
 * long, and only while it is awaited. Every turning spinner makes the
 * browser compose a frame 60 times a second; without a GPU, with the
 * blurred panels of the editor, each such frame costs more than drawing a
 * thumbnail, and PDF.js draws a page one animation frame at a time. Most
 * pictures arrive before the spinner would show.
 */
export const SPINNER_DELAY_MS = 250;

/** Where a page of w × h units (at scale 1) lands in the 120 × 160 box. */
export function thumbnailPlacement(width: number, height: number) {
	const w = width * BASE_SCALE;
	const h = height * BASE_SCALE;
	const f = Math.min(THUMB_WIDTH / w, THUMB_HEIGHT / h);
	const scale = BASE_SCALE * f;
	const drawnWidth = width * scale;
	const drawnHeight = height * scale;
	return {
		scale,
		width: drawnWidth,
		height: drawnHeight,
		x: (THUMB_WIDTH - drawnWidth) / 2,
		y: (THUMB_HEIGHT - drawnHeight) / 2
	};
}

/**
 * Pictures kept per document (about 75 KiB each): a few columns' worth.
 * Kept without a bound, scrolling a long manual held hundreds of megabytes.
 */
export const MAX_PICTURES = 240;

const caches = new WeakMap<PDFDocumentProxy, Map<number, HTMLCanvasElement>>();

/**
 * Keeps `cache` within MAX_PICTURES, dropping the pictures made longest
 * ago (a Map keeps the order they were made in) except those `inUse`.
 * Gives the dropped page numbers.
 */
export function trimPictures(
	cache: Map<number, HTMLCanvasElement>,
	inUse: (n: number) => boolean,
	limit = MAX_PICTURES
): number[] {
	const dropped: number[] = [];
	for (const [n, canvas] of cache) {
		if (cache.size <= limit) break;
		if (inUse(n)) continue;
		cache.delete(n);
		canvas.width = 0;
		canvas.height = 0;
		dropped.push(n);
	}
	return dropped;
}

function cacheFor(doc: PDFDocumentProxy): Map<number, HTMLCanvasElement> {
	let cache = caches.get(doc);
	if (!cache) {
		cache = new Map();
		caches.set(doc, cache);
	}
	return cache;
}

/**
 * Page n of `doc` fitted and centred on a white 120 × 160 canvas. An abort
 * of `signal` cancels the render (it then fails).
 */
export async function renderThumbnail(
	doc: PDFDocumentProxy,
	pageNumber: number,
	signal?: AbortSignal
): Promise<HTMLCanvasElement> {
	const page = await doc.getPage(pageNumber);
	signal?.throwIfAborted();
	const base = page.getViewport({ scale: 1 });
	const place = thumbnailPlacement(base.width, base.height);
	const viewport = page.getViewport({ scale: place.scale });
	const canvas = document.createElement('canvas');
	canvas.width = THUMB_WIDTH;
	canvas.height = THUMB_HEIGHT;
	const context = canvas.getContext('2d');
	if (!context) throw new Error('no 2D context');
	context.fillStyle = '#ffffff';
	context.fillRect(0, 0, THUMB_WIDTH, THUMB_HEIGHT);
	context.translate(place.x, place.y);
	// canvas: null keeps PDF.js from resizing the canvas or resetting the move.
	await drawApart(
		context,
		(_canvas, canvasContext) => page.render({ canvas: null, canvasContext, viewport }),
		{ signal, canvas }
	);
	return canvas;
}

/** What the column reads of the open document and the panel. */
export interface PageThumbnailsHost {
	document(): PDFDocumentProxy | null;
	totalPages(): number;
	currentPage(): number;
	isVisible(): boolean;
}

export class PageThumbnailsState {
	private readonly host: PageThumbnailsHost;

	/** The scrolling column, bound by the component. */
	list: HTMLDivElement | undefined = $state();
	scrollTop = $state(0);
	viewHeight = $state(0);
	/**
	 * The column's one tab stop: the item the arrow keys move. It follows the
	 * current page while the focus is elsewhere, so Tab lands on that page.
	 */
	focusPage = $state(1);
	/** Page numbers with a picture, for the markup. */
	readonly cached = new SvelteSet<number>();
	/** Pages whose placeholder's spinner turns: awaited for SPINNER_DELAY_MS or longer. */
	readonly spinning = new SvelteSet<number>();

	readonly doc = $derived.by(() => this.host.document());
	readonly geometry = $derived.by(() => ({
		count: this.host.totalPages(),
		rowHeight: ITEM_HEIGHT,
		gap: ITEM_GAP
	}));
	readonly height = $derived(listHeight(this.geometry));
	/** The page numbers of the mounted items, the tab stop always among them. */
	readonly pageNumbers = $derived.by(() => {
		const rows = visibleRows(
			this.geometry,
			this.scrollTop - LIST_PAD_TOP,
			this.viewHeight,
			OVERSCAN
		);
		if (!rows) return [];
		const numbers = Array.from(
			{ length: rows.last - rows.first + 1 },
			(_, i) => rows.first + i + 1
		);
		const stop = Math.min(this.focusPage, this.geometry.count);
		if (stop >= 1 && !numbers.includes(stop)) {
			numbers.push(stop);
			numbers.sort((a, b) => a - b);
		}
		return numbers;
	});

	private observer: IntersectionObserver | null = null;
	private cacheDoc: PDFDocumentProxy | null = null;
	/** The pictures of the shown document; `cached` tells the markup which exist. */
	// eslint-disable-next-line svelte/prefer-svelte-reactivity
	private cache = new Map<number, HTMLCanvasElement>();
	private readonly placeholders = new SvelteSet<HTMLElement>();
	// Bookkeeping of the watcher, never shown: plain sets.
	// eslint-disable-next-line svelte/prefer-svelte-reactivity
	private readonly inView = new Set<number>();
	private readonly queued: number[] = [];
	/** Renders under way, each cancelled when its page leaves the view. */
	// eslint-disable-next-line svelte/prefer-svelte-reactivity
	private readonly running = new Map<number, AbortController>();
	// eslint-disable-next-line svelte/prefer-svelte-reactivity
	private readonly spinTimers = new Map<number, ReturnType<typeof setTimeout>>();

	/** Made while a component (or an effect root) is set up: its effects live as long. */
	constructor(host: PageThumbnailsHost) {
		this.host = host;

		$effect(() => {
			const current = this.host.currentPage();
			if (!this.list?.contains(document.activeElement)) this.focusPage = Math.max(1, current);
		});

		// A new document: its own cache (kept from earlier showings), a new watcher.
		$effect(() => {
			const current = this.doc;
			if (current === this.cacheDoc) return;
			this.cacheDoc = current;
			// eslint-disable-next-line svelte/prefer-svelte-reactivity
			this.cache = current ? cacheFor(current) : new Map();
			this.cached.clear();
			for (const n of this.cache.keys()) this.cached.add(n);
			this.dropWatcher();
		});

		$effect(() => {
			if (!this.host.isVisible()) {
				this.dropWatcher();
				// The column comes back at its top.
				this.scrollTop = 0;
				return;
			}
			if (!this.list || !this.doc || this.observer) return;
			const root = this.list;
			void tick().then(() => {
				if (this.observer || !this.host.isVisible()) return;
				this.observer = new IntersectionObserver((entries) => this.onIntersect(entries), {
					root,
					rootMargin: '50px',
					threshold: 0.1
				});
				for (const el of this.placeholders) this.observer.observe(el);
			});
		});

		$effect(() => () => this.dropWatcher());
	}

	/** Page n's picture, once made. */
	picture(n: number): HTMLCanvasElement | undefined {
		return this.cache.get(n);
	}

	/** Where page n's item sits in the column. */
	rowTop(n: number): number {
		return rowTop(n - 1, this.geometry);
	}

	/**
	 * Items a key press moves by: one, a column's view, or to either end. Left
	 * and right stay the editor's page keys.
	 */
	keyTarget(key: string, from: number, count: number): number | null {
		const perView = Math.max(1, Math.floor(this.viewHeight / (ITEM_HEIGHT + ITEM_GAP)));
		const moves: Record<string, number> = {
			ArrowDown: from + 1,
			ArrowUp: from - 1,
			PageDown: from + perView,
			PageUp: from - perView,
			Home: 1,
			End: count
		};
		return key in moves ? Math.min(count, Math.max(1, moves[key])) : null;
	}

	/** Moves the focus to page n's item, scrolling it into the column's view first. */
	async focusItem(n: number): Promise<void> {
		this.focusPage = n;
		const list = this.list;
		if (list) {
			const top = this.rowTop(n) + LIST_PAD_TOP;
			const bottom = top + ITEM_HEIGHT;
			if (top < list.scrollTop) list.scrollTop = top - LIST_PAD_TOP;
			else if (bottom > list.scrollTop + list.clientHeight)
				list.scrollTop = bottom - list.clientHeight + LIST_PAD_TOP;
			this.scrollTop = list.scrollTop;
		}
		await tick();
		this.list?.querySelector<HTMLElement>(`[data-page-number="${n}"]`)?.focus();
	}

	/** Page n's picture is awaited: its spinner turns if it takes a while. */
	private awaitPicture(n: number) {
		if (this.spinTimers.has(n) || this.spinning.has(n)) return;
		this.spinTimers.set(
			n,
			setTimeout(() => {
				this.spinTimers.delete(n);
				if (!this.cache.has(n) && (this.running.has(n) || this.queued.includes(n)))
					this.spinning.add(n);
			}, SPINNER_DELAY_MS)
		);
	}

	/** Page n's picture is no longer awaited (made, failed, or out of view). */
	private stopAwaiting(n: number) {
		const timer = this.spinTimers.get(n);
		if (timer) clearTimeout(timer);
		this.spinTimers.delete(n);
		this.spinning.delete(n);
	}

	/** A page scrolled out of view: a render of it still under way is not worth finishing. */
	private leftView(n: number) {
		this.inView.delete(n);
		this.running.get(n)?.abort();
		this.stopAwaiting(n);
	}

	private dropWatcher() {
		this.observer?.disconnect();
		this.observer = null;
		this.inView.clear();
		this.queued.length = 0;
		for (const n of [...this.spinTimers.keys(), ...this.spinning]) this.stopAwaiting(n);
	}

	/** Asks the queue for the pictures of the pages in view, in the order they came into view. */
	private pump() {
		const current = this.cacheDoc;
		while (current && this.queued.length > 0) {
			const n = this.queued.shift()!;
			if (this.running.has(n)) continue;
			// Scrolled past before its turn came: made when it shows again.
			if (!this.inView.has(n) || this.cache.has(n)) {
				this.stopAwaiting(n);
				continue;
			}
			void this.generateThumbnail(n);
		}
	}

	/** Makes page n's picture (also when its placeholder is clicked). */
	async generateThumbnail(n: number): Promise<void> {
		const current = this.cacheDoc;
		if (!current || this.cache.has(n) || this.running.has(n)) return;
		const control = new AbortController();
		this.running.set(n, control);
		this.awaitPicture(n);
		try {
			const canvas = await pdfWork.run(
				'thumbnail',
				(signal) => renderThumbnail(current, n, signal),
				control.signal
			);
			const target = cacheFor(current);
			target.set(n, canvas);
			if (current === this.cacheDoc) this.cached.add(n);
			// eslint-disable-next-line svelte/prefer-svelte-reactivity
			const mounted = new Set(this.pageNumbers);
			for (const gone of trimPictures(target, (k) => mounted.has(k))) {
				if (current === this.cacheDoc) this.cached.delete(gone);
			}
			// Its picture is made: PDF.js need not keep the page's drawing data.
			releasePage(current, n);
		} catch {
			// The placeholder stays; it is tried again when clicked or when it
			// comes into view again.
		} finally {
			this.running.delete(n);
			if (!this.queued.includes(n)) this.stopAwaiting(n);
			this.pump();
		}
	}

	private onIntersect(entries: Pick<IntersectionObserverEntry, 'target' | 'isIntersecting'>[]) {
		for (const entry of entries) {
			const n = Number((entry.target as HTMLElement).dataset.page ?? 0);
			if (!n) continue;
			if (entry.isIntersecting) {
				this.inView.add(n);
				if (!this.cache.has(n)) {
					this.queued.push(n);
					this.awaitPicture(n);
				}
			} else {
				this.leftView(n);
			}
		}
		this.pump();
	}

	/** A placeholder mounted: the watcher follows it in and out of view. */
	watch(node: HTMLElement): void {
		this.placeholders.add(node);
		this.observer?.observe(node);
	}

	/** A placeholder unmounted (its picture came, or it scrolled out of the mounted range). */
	unwatch(node: HTMLElement): void {
		this.placeholders.delete(node);
		this.observer?.unobserve(node);
		this.leftView(Number(node.dataset.page ?? 0));
	}
}
