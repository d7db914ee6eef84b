// The page view's state and schedule, apart from its markup: which document
// and page it shows, at which zoom and pan, what its canvases hold, which
// drawing runs and which is cancelled. `PDFViewer.svelte` owns one and binds
// its canvases and container to it; everything here runs without a layout
// engine given canvases and a container that report a size.
import { get } from 'svelte/store';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { pdfState } from '$lib/stores/document';
import { forgetFailedDocument } from '$lib/stores/autosave';
import { FIT_HEIGHT_MARGIN } from '$lib/utils/limits';
import { PDFManager } from '$lib/utils/pdf/pdfLoader';
import { openDocument, reportLoadFailure, setTitle } from './documentOpening';
import { holdPages, releasePage, viewDrawingStarted } from '$lib/utils/pdf/pageRelease';
import { trackError, trackPdfLoadTime, trackPdfUpload } from '$lib/utils/site/analytics';
import {
	covers,
	detailRegion,
	drawingLayerRegion,
	layerPixelLimit,
	visiblePageRect,
	type Rect
} from '$lib/utils/pdf/pageDetail';

import {
	DETAIL_SETTLE_MS,
	FIT_WIDTH_MARGIN,
	RESET_SCALE,
	WHEEL_ZOOM_STEP,
	backingRatio,
	zoomedIn,
	zoomedOut
} from './viewRules';

/** The part of the box the page view sizes itself by. */
export interface ViewBox {
	clientWidth: number;
	clientHeight: number;
}

interface DrawnDetail {
	slot: 0 | 1;
	units: Rect;
	density: number;
}

/** What a page canvas's pixels hold. */
interface HeldPicture {
	doc: PDFDocumentProxy;
	page: number;
	width: number;
	height: number;
	/** Device pixels per page unit. */
	scale: number;
}

interface DetailPlace {
	left: string;
	top: string;
	width: string;
	height: string;
}

/**
 * Pixels the pages drawn ahead may hold together (64 MiB at four bytes a
 * pixel): a fitted page a few million, so the pages either side of the shown
 * one; far into a page none is drawn ahead.
 */
export const AHEAD_PIXEL_BUDGET = 1 << 24;
/**
 * Pause after a page shows before its neighbours are drawn. None: the
 * worker prepares the next page while the shown one paints, and with a key
 * held the next page is wanted within a few frames.
 */
export const AHEAD_DELAY_MS = 0;

/**
 * Page canvases of the view: one is shown, the others hold the pages drawn
 * ahead and the page being drawn for the view. A turn shows another one
 * rather than copying its pixels: a copy out of the shown canvas waits for
 * the compositor and took longer than the turn itself.
 */
export const PAGE_SLOTS = [0, 1, 2, 3] as const;

/** A page drawn (or being drawn) on a hidden page canvas, as the view would show it. */
interface AheadPage {
	doc: PDFDocumentProxy;
	page: number;
	scale: number;
	/** Its page canvas, among `PAGE_SLOTS`. */
	slot: number;
	canvas: HTMLCanvasElement;
	job: AbortController;
	/** Whether the drawing finished. */
	done: Promise<boolean>;
	finished: boolean;
}

/**
 * The pages to draw ahead of `page`, nearest first: the one the reader is
 * heading for (`direction` 1: the next one, -1: the previous one), then the
 * one behind.
 */
export function pagesAhead(page: number, total: number, direction: 1 | -1 = 1): number[] {
	return [page + direction, page - direction].filter((n) => n >= 1 && n <= total);
}

/** A drawing the render pump waits for, cancelled when the reader has gone elsewhere. */
interface PumpDrawing {
	doc: PDFDocumentProxy;
	page: number;
	cancel: () => void;
}

export interface PageViewOptions {
	/** Called once a newly loaded document's first page is drawn. */
	onFirstPageDrawn?: (source: File | string) => void;
}

export class PageViewState {
	readonly manager = new PDFManager();
	private readonly options: PageViewOptions;

	container: ViewBox | undefined = $state();
	/** The page canvases, one for each of `PAGE_SLOTS`; the markup binds them. */
	readonly pageCanvases: (HTMLCanvasElement | undefined)[] = $state(
		PAGE_SLOTS.map(() => undefined)
	);
	/** The page canvas on screen. */
	shownSlot = $state(0);

	pan = $state({ x: 0, y: 0 });
	panning = $state(false);

	// What the canvases show now: page, its size in page units, the scale.
	shownPage = $state(1);
	pageUnits = $state({ width: 0, height: 0 });
	shownScale = $state(1);
	displayWidth = $state(0);
	displayHeight = $state(0);
	// Finished renders, shown on the page canvas for tests and benchmarks: each
	// one leaves the part of the page in view sharp.
	renderCount = $state(0);
	// The document the page canvas shows a page of.
	private renderedDocument: PDFDocumentProxy | null = null;
	// What the page canvas's pixels hold, so a zoom past the layer limit
	// (where the canvas keeps its size and is only stretched) draws it again
	// only for another page.
	private pageCanvasHolds: HeldPicture | null = null;

	// The detail canvas over the page canvas, when the page canvas is less
	// sharp than the screen: the part in view at full density. Its rectangle
	// is kept in page units, so it follows the page's CSS size.
	// Two canvases in turn: the next part is drawn into the hidden one while
	// the shown one stays, then they swap.
	readonly detailCanvases: (HTMLCanvasElement | undefined)[] = $state([undefined, undefined]);
	detailSlot = $state<0 | 1 | null>(null);
	// Where each one sits, in shares of the page, so it follows the page's CSS size.
	detailPlaces = $state<DetailPlace[]>([
		{ left: '0', top: '0', width: '0', height: '0' },
		{ left: '0', top: '0', width: '0', height: '0' }
	]);
	private detail = $state.raw<{ page: number; units: Rect; density: number } | null>(null);
	// Device pixels per CSS pixel the page canvas falls short of, 0 when it does not.
	detailWanted = $state(0);
	viewWidth = $state(0);
	viewHeight = $state(0);
	/** The part of the displayed page the drawing layer covers, in its CSS pixels. */
	drawingRegion = $state.raw<Rect>({ x: 0, y: 0, width: 0, height: 0 });
	// The detail drawing under way; a newer one cancels it.
	private detailJob: AbortController | null = null;
	private detailTimer: ReturnType<typeof setTimeout> | null = null;

	/** Whether the part of the page in view is covered sharply now. */
	readonly sharp = $derived(this.detailCovers());

	// Loading: the pdfFile value of the load that ran last (also when it
	// failed), so a failed document is not retried until a new value arrives.
	private lastLoaded: File | string | null = null;
	private lastAttempted: File | string | null = null;
	private loadRunning = false;

	// Rendering. Requests made while a render runs are merged into one more
	// render of the latest page and scale, so the final request always shows.
	private pendingScale: number | null = null;
	private requestedScale = 1;
	// The view's size as the latest request found it. Measured when asked,
	// before the request's own changes to the page invalidate the layout, so
	// the render does not force a layout of them.
	private requestedView: { width: number; height: number } | null = null;
	private renderPump: Promise<void> | null = null;

	// Neighbouring pages drawn ahead while the user reads, within AHEAD_PIXEL_BUDGET.
	private ahead: AheadPage[] = [];
	private aheadTimer: ReturnType<typeof setTimeout> | null = null;
	/** The hidden page canvas the render pump draws into or waits on, until it shows. */
	private drawingSlot: number | null = null;
	/** What the render pump draws or waits for now. */
	private pumpDrawing: PumpDrawing | null = null;
	/** The way the reader last turned: ahead of the shown page, that side is drawn first. */
	private direction: 1 | -1 = 1;
	// Pages of `drawnDocument` drawn here whose drawing data PDF.js still keeps.
	private drawnDocument: PDFDocumentProxy | null = null;
	// Bookkeeping, never shown: a plain set.
	// eslint-disable-next-line svelte/prefer-svelte-reactivity
	private readonly drawnPages = new Set<number>();

	constructor(options: PageViewOptions = {}) {
		this.options = options;
	}

	/** The page canvas on screen. */
	get pageCanvas(): HTMLCanvasElement | undefined {
		return this.pageCanvases[this.shownSlot];
	}

	requestRender(scale?: number): Promise<void> {
		this.pendingScale = scale ?? get(pdfState).scale;
		this.requestedScale = this.pendingScale;
		this.requestedView = this.viewSize();
		// A drawing of a page the reader has left for good is not waited for.
		const drawing = this.pumpDrawing;
		if (drawing && this.superseded(drawing.doc, drawing.page)) drawing.cancel();
		// A detail drawing for a scale or page about to change is wasted work.
		this.detailJob?.abort();
		if (this.aheadTimer) clearTimeout(this.aheadTimer);
		this.aheadTimer = null;
		this.renderPump ??= (async () => {
			try {
				while (this.pendingScale !== null) {
					const next = this.pendingScale;
					this.pendingScale = null;
					await this.renderOnce(next);
				}
			} finally {
				this.renderPump = null;
			}
			// A pan made while the pump ran is served now.
			this.scheduleDetail(0);
			this.scheduleAhead();
		})();
		return this.renderPump;
	}

	/**
	 * Whether a newer request makes showing `page` pointless: another
	 * document, or a page more than one turn away. A page one turn away still
	 * shows on the way, so that a held key shows every page.
	 */
	private superseded(doc: PDFDocumentProxy, page: number): boolean {
		const { document: wanted, currentPage } = get(pdfState);
		return this.pendingScale !== null && (wanted !== doc || Math.abs(currentPage - page) > 1);
	}

	/** The scale the next render will show: the latest request, else the recorded one. */
	targetScale(): number {
		return this.renderPump ? this.requestedScale : get(pdfState).scale;
	}

	viewSize(): { width: number; height: number } {
		const size = {
			width: this.container?.clientWidth ?? 0,
			height: this.container?.clientHeight ?? 0
		};
		if (size.width !== this.viewWidth) this.viewWidth = size.width;
		if (size.height !== this.viewHeight) this.viewHeight = size.height;
		return size;
	}

	private deviceRatio(): number {
		return (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
	}

	/**
	 * Draws the part of the page in view (with a margin) at full density into
	 * the hidden detail canvas, for a page shown `cssWidth` × `cssHeight` at `scale`.
	 * Null when no part of it is in view; throws when cancelled or failed.
	 */
	private async drawDetail(
		pageNumber: number,
		scale: number,
		cssWidth: number,
		cssHeight: number,
		ratio: number
	): Promise<DrawnDetail | null> {
		const page = { width: cssWidth, height: cssHeight };
		const view = this.viewSize();
		const visible = visiblePageRect(view, this.pan, page);
		if (!visible) return null;
		const region = detailRegion(visible, page, ratio, layerPixelLimit(view, ratio));
		if (!region.pixels.width || !region.pixels.height) return null;
		const slot = this.detailSlot === 0 ? 1 : 0;
		const canvas = this.detailCanvases[slot];
		if (!canvas) return null;
		this.detailJob?.abort();
		const job = new AbortController();
		this.detailJob = job;
		this.noteDrawn(pageNumber);
		try {
			await this.manager.renderPageRegion(pageNumber, {
				scale: scale * region.density,
				canvas,
				region: region.pixels,
				signal: job.signal
			});
		} finally {
			if (this.detailJob === job) this.detailJob = null;
		}
		if (job.signal.aborted) throw new Error('Rendering cancelled');
		const units = {
			x: region.x / scale,
			y: region.y / scale,
			width: region.width / scale,
			height: region.height / scale
		};
		return { slot, units, density: region.density };
	}

	/** Gives a hidden detail canvas's pixels back at once rather than at the next collection. */
	private releaseDetailCanvas(slot: 0 | 1): void {
		const canvas = this.detailCanvases[slot];
		if (canvas && slot !== this.detailSlot) {
			canvas.width = 0;
			canvas.height = 0;
		}
	}

	/** Shows a drawn detail canvas (or none) in place of the last one. */
	private showDetail(drawn: DrawnDetail | null): void {
		if (!drawn) {
			this.detailSlot = null;
			this.detail = null;
			this.releaseDetailCanvas(0);
			this.releaseDetailCanvas(1);
			return;
		}
		const { slot, units } = drawn;
		const share = (v: number, of: number) => `${(v / of) * 100}%`;
		this.detailPlaces[slot] = {
			left: share(units.x, this.pageUnits.width),
			top: share(units.y, this.pageUnits.height),
			width: share(units.width, this.pageUnits.width),
			height: share(units.height, this.pageUnits.height)
		};
		this.detailSlot = slot;
		this.detail = { page: this.shownPage, units, density: drawn.density };
		this.releaseDetailCanvas(slot === 0 ? 1 : 0);
	}

	private async renderOnce(scale: number): Promise<void> {
		const doc = get(pdfState).document;
		if (!this.pageCanvas || !doc || !(scale > 0)) return;
		const pageNumber = get(pdfState).currentPage;
		// A hidden page canvas drawn for this render, shown once the render completes.
		let drawn: { slot: number; holds: HeldPicture } | null = null;
		try {
			const page = await doc.getPage(pageNumber);
			const unit = page.getViewport({ scale: 1 });
			const cssWidth = unit.width * scale;
			const cssHeight = unit.height * scale;
			const dpr = this.deviceRatio();
			const view = this.requestedView ?? this.viewSize();
			const ratio = backingRatio(cssWidth, cssHeight, dpr, layerPixelLimit(view, dpr));
			const width = Math.floor(cssWidth * ratio);
			const height = Math.floor(cssHeight * ratio);
			const density = scale * ratio;
			const held = this.pageCanvasHolds;
			if (
				!held ||
				held.doc !== doc ||
				held.page !== pageNumber ||
				held.width !== width ||
				held.height !== height
			) {
				// Drawing ahead of pages no longer next to this one is wasted work.
				// A finished one is kept for the next turn.
				this.dropAhead(
					(a) => a.doc === doc && a.scale === density && (a.finished || a.page === pageNumber)
				);
				// The navigator's pictures wait while the page asked for is drawn.
				const drawingDone = viewDrawingStarted();
				try {
					let slot = await this.takeAhead(doc, pageNumber, density, width, height);
					if (slot === null) {
						if (this.superseded(doc, pageNumber)) throw new Error('superseded');
						slot = await this.drawOffScreen(doc, pageNumber, density);
					}
					drawn = { slot, holds: { doc, page: pageNumber, width, height, scale: density } };
				} finally {
					drawingDone();
				}
			}
			// Past the layer limit the page canvas is stretched: the part in view
			// is drawn sharp over it before anything changes on screen.
			const wanted = ratio < dpr * (1 - 1e-6) ? dpr : 0;
			let detail: DrawnDetail | null = null;
			if (wanted) {
				try {
					detail = await this.drawDetail(pageNumber, scale, cssWidth, cssHeight, dpr);
				} catch (error) {
					// Superseded by a newer request: that one shows. Failed: the
					// stretched page canvas still shows the page at this zoom.
					if (this.pendingScale !== null) throw error;
				}
			}
			const target = drawn ? this.pageCanvases[drawn.slot] : this.pageCanvas;
			if (!target) return;
			target.style.width = `${cssWidth}px`;
			target.style.height = `${cssHeight}px`;
			if (drawn) {
				this.showSlot(drawn.slot, drawn.holds);
				drawn = null;
			}
			this.shownPage = pageNumber;
			this.pageUnits = { width: unit.width, height: unit.height };
			this.shownScale = scale;
			this.displayWidth = cssWidth;
			this.displayHeight = cssHeight;
			this.detailWanted = wanted;
			this.updateDrawingRegion();
			this.showDetail(detail);
			this.renderCount++;
			this.renderedDocument = doc;
			if (get(pdfState).scale !== scale) pdfState.update((s) => ({ ...s, scale }));
		} catch {
			// A failed or superseded render leaves the last picture; the next request tries again.
		} finally {
			this.drawingSlot = null;
			this.pumpDrawing = null;
			// Drawn but superseded before it showed: kept for the request that follows.
			if (drawn) this.keepAhead(drawn.slot, drawn.holds);
			this.releaseLeftBehind();
		}
	}

	/** Page `n` of the current document is being drawn here: PDF.js keeps its data. */
	private noteDrawn(n: number): void {
		const doc = get(pdfState).document;
		if (!doc) return;
		if (doc !== this.drawnDocument) {
			// The previous document is destroyed with everything it kept.
			this.drawnDocument = doc;
			this.drawnPages.clear();
		}
		this.drawnPages.add(n);
	}

	/**
	 * Lets PDF.js drop the data of the pages drawn here that are neither
	 * asked for, shown, drawn ahead nor being drawn.
	 */
	private releaseLeftBehind(): void {
		const doc = this.drawnDocument;
		if (!doc) return;
		const { document: current, currentPage } = get(pdfState);
		// eslint-disable-next-line svelte/prefer-svelte-reactivity
		const keep = new Set<number>(this.ahead.filter((a) => a.doc === doc).map((a) => a.page));
		if (current === doc) keep.add(currentPage);
		if (this.pageCanvasHolds?.doc === doc) keep.add(this.pageCanvasHolds.page);
		if (this.pumpDrawing?.doc === doc) keep.add(this.pumpDrawing.page);
		if (this.renderedDocument === doc) keep.add(this.shownPage);
		holdPages(doc, this, keep);
		for (const n of this.drawnPages) {
			if (keep.has(n)) continue;
			this.drawnPages.delete(n);
			releasePage(doc, n);
		}
	}

	/** Whether the part of the page in view is covered sharply now. */
	detailCovers(): boolean {
		if (!this.detailWanted || !this.displayWidth || !this.displayHeight) return true;
		const visible = visiblePageRect({ width: this.viewWidth, height: this.viewHeight }, this.pan, {
			width: this.displayWidth,
			height: this.displayHeight
		});
		if (!visible) return true;
		const detail = this.detail;
		if (!detail || detail.page !== this.shownPage) return false;
		const s = this.shownScale;
		const shown = {
			x: detail.units.x * s,
			y: detail.units.y * s,
			width: detail.units.width * s,
			height: detail.units.height * s
		};
		return covers(shown, visible, 1 / detail.density);
	}

	/** Moves the drawing layer over the part in view when the pan, the view or the page size changed. */
	updateDrawingRegion(): void {
		const region = drawingLayerRegion(
			{ width: this.viewWidth, height: this.viewHeight },
			this.pan,
			{ width: this.displayWidth, height: this.displayHeight },
			this.drawingRegion
		);
		const now = this.drawingRegion;
		if (
			region.x !== now.x ||
			region.y !== now.y ||
			region.width !== now.width ||
			region.height !== now.height
		) {
			this.drawingRegion = region;
		}
	}

	scheduleDetail(delay = DETAIL_SETTLE_MS): void {
		if (this.detailTimer) clearTimeout(this.detailTimer);
		this.detailTimer = setTimeout(() => {
			this.detailTimer = null;
			void this.updateDetail();
		}, delay);
	}

	private async updateDetail(): Promise<void> {
		// The render pump draws its own detail and calls again when it ends.
		if (this.renderPump || this.panning || this.detailCovers()) return;
		const doc = this.renderedDocument;
		const pageNumber = this.shownPage;
		const scale = this.shownScale;
		try {
			const drawn = await this.drawDetail(
				pageNumber,
				scale,
				this.displayWidth,
				this.displayHeight,
				this.detailWanted
			);
			if (
				this.renderPump ||
				this.renderedDocument !== doc ||
				this.shownPage !== pageNumber ||
				this.shownScale !== scale
			)
				return;
			this.showDetail(drawn);
			this.renderCount++;
		} catch {
			// Cancelled by a newer drawing, or failed: the stretched page stays.
		}
	}

	// ---------------------------------------------------------------------------
	// Drawing ahead

	/** After a page shows, its neighbours are drawn off screen at the same size. */
	private scheduleAhead(): void {
		if (this.aheadTimer) clearTimeout(this.aheadTimer);
		this.aheadTimer = null;
		// At once: the worker then reads the next page while the shown one is
		// painted, rather than after (a timer waits for the paint).
		if (AHEAD_DELAY_MS === 0) {
			this.drawAhead();
			return;
		}
		this.aheadTimer = setTimeout(() => {
			this.aheadTimer = null;
			this.drawAhead();
		}, AHEAD_DELAY_MS);
	}

	private drawAhead(): void {
		const held = this.pageCanvasHolds;
		const doc = get(pdfState).document;
		// Only a page canvas at full density is drawn ahead: far into a page
		// the view draws the part in view, which a turn changes anyway.
		if (this.renderPump || !held || held.doc !== doc || this.detailWanted) return;
		const { scale } = held;
		const wanted = pagesAhead(held.page, doc.numPages, this.direction);
		this.dropAhead((a) => a.doc === doc && a.scale === scale && wanted.includes(a.page));
		this.releaseLeftBehind();
		// One at a time, nearest first: two at once would each take twice as long.
		if (this.ahead.some((a) => !a.finished)) return;
		let pixels = this.ahead.reduce((sum, a) => sum + a.canvas.width * a.canvas.height, 0);
		for (const page of wanted) {
			if (this.ahead.some((a) => a.page === page)) continue;
			// Neighbours are about the page's size; one that is not is measured as it is drawn.
			if (pixels + held.width * held.height > AHEAD_PIXEL_BUDGET) break;
			const slot = this.freeSlot();
			const canvas = slot === null ? undefined : this.pageCanvases[slot];
			if (slot === null || !canvas) break;
			pixels += held.width * held.height;
			canvas.dataset.ahead = String(page);
			const job = new AbortController();
			const entry: AheadPage = {
				doc,
				page,
				scale,
				slot,
				canvas,
				job,
				done: Promise.resolve(false),
				finished: false
			};
			this.noteDrawn(page);
			entry.done = this.manager
				.renderPage(page, { scale, canvas, signal: job.signal })
				.then(() => (entry.finished = !job.signal.aborted))
				.catch(() => false);
			this.ahead.push(entry);
			// The next one once this one is drawn, unless a turn came first.
			void entry.done.then((finished) => {
				// A failed one is not tried again until the reader turns.
				if (!finished && !job.signal.aborted) this.ahead = this.ahead.filter((a) => a !== entry);
				else if (finished && !this.renderPump && !this.aheadTimer) this.drawAhead();
			});
			break;
		}
	}

	/** A page canvas neither shown, nor holding a page drawn ahead, nor being drawn into. */
	private freeSlot(): number | null {
		const used = [this.shownSlot, this.drawingSlot, ...this.ahead.map((a) => a.slot)];
		const slot = PAGE_SLOTS.find((n) => !used.includes(n) && this.pageCanvases[n]);
		return slot ?? null;
	}

	/**
	 * Draws the page on a hidden page canvas, which shows it once the render
	 * completes. PDF.js draws a page in chunks, one a frame: drawn on screen,
	 * every chunk would make the compositor redraw whatever lies over the
	 * page, blurred panels included (without a GPU, several times the drawing
	 * itself). With every hidden canvas holding a page drawn ahead, the one
	 * farthest from this page gives its canvas up.
	 */
	private async drawOffScreen(
		doc: PDFDocumentProxy,
		pageNumber: number,
		scale: number
	): Promise<number> {
		let slot = this.freeSlot();
		if (slot === null) {
			const farthest = [...this.ahead].sort(
				(a, b) => Math.abs(b.page - pageNumber) - Math.abs(a.page - pageNumber)
			)[0];
			if (!farthest) throw new Error('no page canvas');
			this.dropAhead((a) => a !== farthest);
			slot = farthest.slot;
		}
		const canvas = this.pageCanvases[slot];
		if (!canvas) throw new Error('no page canvas');
		delete canvas.dataset.ahead;
		this.drawingSlot = slot;
		const job = new AbortController();
		this.pumpDrawing = { doc, page: pageNumber, cancel: () => job.abort() };
		this.noteDrawn(pageNumber);
		try {
			await this.manager.renderPage(pageNumber, { scale, canvas, signal: job.signal });
			if (job.signal.aborted) throw new Error('Rendering cancelled');
		} catch (error) {
			releaseCanvas(canvas);
			throw error;
		}
		return slot;
	}

	/** Cancels and lets go of the pages drawn ahead that `keep` refuses. */
	private dropAhead(keep: (a: AheadPage) => boolean = () => false): void {
		this.ahead = this.ahead.filter((a) => {
			if (keep(a)) return true;
			a.job.abort();
			releaseCanvas(a.canvas);
			return false;
		});
	}

	/**
	 * The hidden page canvas that holds this page at this size, waiting for
	 * its drawing when it is under way; null when there is none.
	 */
	private async takeAhead(
		doc: PDFDocumentProxy,
		page: number,
		scale: number,
		width: number,
		height: number
	): Promise<number | null> {
		const found = this.ahead.find((a) => a.doc === doc && a.page === page && a.scale === scale);
		if (!found) return null;
		this.ahead = this.ahead.filter((a) => a !== found);
		this.drawingSlot = found.slot;
		this.pumpDrawing = { doc, page, cancel: () => found.job.abort() };
		const finished = await found.done;
		const { canvas } = found;
		delete canvas.dataset.ahead;
		if (finished && canvas.width === width && canvas.height === height) return found.slot;
		releaseCanvas(canvas);
		this.drawingSlot = null;
		return null;
	}

	/**
	 * Shows the page canvas `slot`, which holds `holds`. The one it replaces
	 * stays drawn as a page ahead when it is a neighbour of the new page.
	 */
	private showSlot(slot: number, holds: HeldPicture): void {
		const previous = this.pageCanvasHolds;
		const previousSlot = this.shownSlot;
		this.shownSlot = slot;
		this.pageCanvasHolds = holds;
		this.drawingSlot = null;
		if (previousSlot === slot) return;
		if (
			previous &&
			previous.doc === holds.doc &&
			previous.scale === holds.scale &&
			pagesAhead(holds.page, holds.doc.numPages, this.direction).includes(previous.page)
		) {
			this.keepAhead(previousSlot, previous);
		} else {
			const canvas = this.pageCanvases[previousSlot];
			if (canvas) releaseCanvas(canvas);
		}
	}

	/** Keeps the finished drawing on page canvas `slot` as a page drawn ahead. */
	private keepAhead(slot: number, held: HeldPicture): void {
		const canvas = this.pageCanvases[slot];
		if (!canvas) return;
		if (this.ahead.some((a) => a.doc === held.doc && a.page === held.page)) {
			releaseCanvas(canvas);
			return;
		}
		canvas.dataset.ahead = String(held.page);
		this.ahead.push({
			doc: held.doc,
			page: held.page,
			scale: held.scale,
			slot,
			canvas,
			job: new AbortController(),
			done: Promise.resolve(true),
			finished: true
		});
	}

	// ---------------------------------------------------------------------------
	// Paging, zoom and fit

	async goToPage(n: number): Promise<void> {
		const { totalPages } = get(pdfState);
		if (!Number.isInteger(n) || n < 1 || n > totalPages) return;
		const from = get(pdfState).currentPage;
		if (n !== from) this.direction = n > from ? 1 : -1;
		pdfState.update((s) => ({ ...s, currentPage: n }));
		await this.requestRender(this.targetScale());
	}

	async nextPage(): Promise<void> {
		await this.goToPage(get(pdfState).currentPage + 1);
	}

	async previousPage(): Promise<void> {
		await this.goToPage(get(pdfState).currentPage - 1);
	}

	async zoomIn(): Promise<void> {
		await this.requestRender(zoomedIn(this.targetScale()));
	}

	async zoomOut(): Promise<void> {
		await this.requestRender(zoomedOut(this.targetScale()));
	}

	/** Ctrl+wheel: a step of WHEEL_ZOOM_STEP in (deltaY < 0) or out. */
	wheelZoom(deltaY: number): Promise<void> {
		const base = this.targetScale();
		return this.requestRender(
			deltaY < 0 ? zoomedIn(base, WHEEL_ZOOM_STEP) : zoomedOut(base, WHEEL_ZOOM_STEP)
		);
	}

	async resetZoom(): Promise<void> {
		this.pan = { x: 0, y: 0 };
		await this.requestRender(RESET_SCALE);
	}

	private async currentPageSize(): Promise<{ width: number; height: number } | null> {
		const { document: doc, currentPage } = get(pdfState);
		if (!doc || !this.container) return null;
		const viewport = (await doc.getPage(currentPage)).getViewport({ scale: 1 });
		return { width: viewport.width, height: viewport.height };
	}

	private async fit(scaleFor: (size: { width: number; height: number }) => number): Promise<void> {
		try {
			const size = await this.currentPageSize();
			if (!size || !this.container) return;
			const scale = scaleFor(size);
			if (!(scale > 0) || !Number.isFinite(scale)) return;
			this.pan = { x: 0, y: 0 };
			await this.requestRender(scale);
		} catch {
			// fits fail silently
		}
	}

	fitToWidth(): Promise<void> {
		return this.fit((size) => ((this.container?.clientWidth ?? 0) - FIT_WIDTH_MARGIN) / size.width);
	}

	fitToHeight(): Promise<void> {
		return this.fit(
			(size) => ((this.container?.clientHeight ?? 0) - FIT_HEIGHT_MARGIN) / size.height
		);
	}

	// ---------------------------------------------------------------------------
	// Panning

	private panStart = { x: 0, y: 0 };

	startPan(clientX: number, clientY: number): void {
		this.panning = true;
		this.panStart = { x: clientX - this.pan.x, y: clientY - this.pan.y };
	}

	movePan(clientX: number, clientY: number): void {
		if (!this.panning) return;
		this.pan = { x: clientX - this.panStart.x, y: clientY - this.panStart.y };
	}

	/** Ends a pan; false when none was under way. */
	endPan(): boolean {
		if (!this.panning) return false;
		this.panning = false;
		if (!this.sharp) this.scheduleDetail(0);
		return true;
	}

	// ---------------------------------------------------------------------------
	// Loading

	private async loadOnce(source: File | string): Promise<void> {
		this.lastAttempted = source;
		const startedAt = performance.now();
		if (source instanceof File) trackPdfUpload(source);
		pdfState.update((s) => ({ ...s, isLoading: true }));
		let doc: PDFDocumentProxy;
		try {
			doc = await openDocument(this.manager, source);
		} catch (error) {
			pdfState.update((s) => ({ ...s, isLoading: false }));
			forgetFailedDocument();
			trackError(error, 'pdf_loading');
			reportLoadFailure(error);
			return;
		}
		const previous = get(pdfState).document;
		pdfState.update((s) => ({
			...s,
			document: doc,
			totalPages: doc.numPages,
			currentPage: 1,
			isLoading: false
		}));
		this.lastLoaded = source;
		this.pan = { x: 0, y: 0 };
		// The old document's worker and caches go with it.
		if (previous && previous !== doc) previous.destroy().catch(() => {});

		let scale = get(pdfState).scale;
		try {
			const first = (await doc.getPage(1)).getViewport({ scale: 1 });
			const fit = ((this.container?.clientHeight ?? 0) - FIT_HEIGHT_MARGIN) / first.height;
			if (fit > 0 && Number.isFinite(fit)) scale = fit;
			pdfState.update((s) => ({ ...s, scale }));
			this.displayWidth = first.width * scale;
			this.displayHeight = first.height * scale;
		} catch {
			// keep the previous scale
		}
		await this.requestRender(scale);
		if (this.renderedDocument === doc) this.options.onFirstPageDrawn?.(source);
		trackPdfLoadTime(startedAt, source instanceof File ? source : null);
		// The title waits for the first page: reading the metadata is one more
		// round trip to the worker.
		await setTitle(doc, source);
	}

	/** Whether `source` is a value the view has not loaded or tried yet. */
	isNewSource(source: File | string | null): source is File | string {
		return Boolean(source) && source !== this.lastLoaded && source !== this.lastAttempted;
	}

	/**
	 * Loads the newest source that `latest` gives while the view `ready()`; a
	 * value handed over during a load is loaded right after it.
	 */
	async loadLatest(latest: () => File | string | null, ready: () => boolean): Promise<void> {
		if (this.loadRunning) return;
		this.loadRunning = true;
		try {
			let source = latest();
			while (ready() && this.pageCanvas && source && source !== this.lastAttempted) {
				if (source === this.lastLoaded) break;
				await this.loadOnce(source);
				source = latest();
			}
		} finally {
			this.loadRunning = false;
		}
	}

	/** Stops every timer and drawing and lets the document go. */
	destroy(): void {
		if (this.detailTimer) clearTimeout(this.detailTimer);
		if (this.aheadTimer) clearTimeout(this.aheadTimer);
		this.detailJob?.abort();
		this.dropAhead();
		const doc = this.manager.document;
		this.manager.destroy();
		// Nothing may keep using a destroyed document through the shared state.
		if (doc && get(pdfState).document === doc) {
			pdfState.update((s) => ({ ...s, document: null, totalPages: 0, currentPage: 1 }));
		}
	}
}

/** Gives a hidden canvas's pixels back at once rather than at the next collection. */
function releaseCanvas(canvas: HTMLCanvasElement): void {
	canvas.width = 0;
	canvas.height = 0;
	delete canvas.dataset.ahead;
}
