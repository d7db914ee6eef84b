// The page view's state and schedule, apart from its markup: which document
// and page it shows, at which zoom and pan, what its canvases hold, which
// drawing runs and which is cancelled. `PDFViewer.svelte` owns one and binds
// its canvases and container to it; everything here runs without a layout
// engine given canvases and a container that report a size.
//
// The parts live beside it: the page canvases and the drawing ahead
// (pageSlots), the far-zoom detail drawing (detailDrawing), the view's size,
// pan, zoom and fits (viewFrame), and loading (documentLoading). This module
// runs the render pump that ties them together.
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { DocumentSession } from '$lib/utils/pdf/documentSession.svelte';
import { PDFManager } from '$lib/utils/pdf/pdfLoader';
import { pdfWork } from '$lib/utils/pdf/drawingQueue';
import { pagePixelLimit } from '$lib/utils/pdf/pageDetail';
import { backingRatio } from './viewRules';
import { DetailDrawing, type DrawnDetail } from './detailDrawing.svelte';
import { DocumentLoading } from './documentLoading';
import { PageSlots, type HeldPicture } from './pageSlots.svelte';
import { ViewFrame } from './viewFrame.svelte';

export {
	AHEAD_AFTER_ZOOM_MS,
	AHEAD_DELAY_MS,
	AHEAD_PIXEL_BUDGET,
	PAGE_SLOTS,
	pagesAhead,
	type HeldPicture
} from './pageSlots.svelte';
export type { ViewBox } from './viewFrame.svelte';

export interface PageViewOptions {
	/** The open document the view shows and writes its page and zoom to; a session of its own unless given. */
	session?: DocumentSession;
	/** Called once a newly loaded document's first page is drawn and shown. */
	onFirstPageDrawn?: (source: File | string) => void;
	/** Waits for the frame that shows a drawn page (the second animation frame unless given). */
	frameShown?: () => Promise<void>;
}

export class PageViewState {
	readonly session: DocumentSession;
	/** This view's page manager; the session holds it while the view's document shows. */
	readonly manager = new PDFManager();
	/** The view's size, the pan, the zoom steps and the fits. */
	readonly frame: ViewFrame;
	/** The page canvases: what shows, what is drawn ahead. */
	readonly slots: PageSlots;
	/** The part in view drawn sharp far into a page. */
	readonly detail: DetailDrawing;
	readonly loading: DocumentLoading;

	/** Whether the part of the page in view is covered sharply now. */
	readonly sharp = $derived.by(() => this.detail.covers());

	// Rendering. Requests made while a render runs are merged into one more
	// render of the latest page and scale, so the final request always shows.
	private pendingScale: number | null = null;
	private requestedScale = 1;
	// The view's size as the latest request found it. Measured when asked,
	// before the request's own changes to the page invalidate the layout, so
	// the render does not force a layout of them.
	private requestedView: { width: number; height: number } | null = null;
	private renderPump: Promise<void> | null = null;

	constructor(options: PageViewOptions = {}) {
		const session = options.session ?? new DocumentSession();
		this.session = session;
		this.frame = new ViewFrame({
			session,
			requestRender: (scale) => this.requestRender(scale),
			targetScale: () => this.targetScale()
		});
		this.slots = new PageSlots({
			session,
			manager: this.manager,
			rendering: () => this.renderPump !== null,
			drawingDetail: () => this.detail.wanted !== 0
		});
		this.detail = new DetailDrawing({
			manager: this.manager,
			frame: this.frame,
			slots: this.slots,
			rendering: () => this.renderPump !== null
		});
		this.loading = new DocumentLoading(
			{
				session: this.session,
				manager: this.manager,
				frame: this.frame,
				slots: this.slots,
				requestRender: (scale) => this.requestRender(scale),
				frameShown: options.frameShown
			},
			options.onFirstPageDrawn
		);
	}

	/** The page canvas on screen. */
	get pageCanvas(): HTMLCanvasElement | undefined {
		return this.slots.shown;
	}

	/**
	 * Keeps the view in step with its size, its pan and the file it is given
	 * (`source`, loaded once `ready()`). Call while the component initialises.
	 */
	track(source: () => File | string | null, ready: () => boolean): void {
		const { frame, slots } = this;
		$effect(() => {
			// Read for their changes: a pan or a new size of the view.
			void [frame.pan.x, frame.pan.y, frame.viewWidth, frame.viewHeight];
			if (!this.sharp) this.detail.schedule();
		});
		$effect(() => {
			// Far into a page the drawing layer follows the part in view.
			void [frame.pan.x, frame.pan.y, frame.viewWidth, frame.viewHeight];
			void [slots.displayWidth, slots.displayHeight];
			this.updateDrawingRegion();
		});
		$effect(() => {
			if (this.loading.isNewSource(source()) && ready()) {
				void this.loading.loadLatest(source, ready);
			}
		});
	}

	requestRender(scale?: number): Promise<void> {
		this.pendingScale = scale ?? this.session.scale;
		this.requestedScale = this.pendingScale;
		this.requestedView = this.frame.viewSize();
		// A drawing of a page the reader has left for good is not waited for.
		this.slots.cancelLeft((doc, page) => this.superseded(doc, page));
		// A detail drawing for a scale or page about to change is wasted work.
		this.detail.cancel();
		this.slots.cancelAheadTimer();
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
			this.detail.schedule(0);
			// Looked up before the drawing ahead asks the worker for its instructions.
			const doc = this.session.document;
			if (doc) this.slots.lookAhead(doc, this.session.currentPage);
			this.slots.scheduleAhead();
		})();
		return this.renderPump;
	}

	/**
	 * Whether a newer request makes showing `page` pointless: another
	 * document, or a page more than one turn away. A page one turn away still
	 * shows on the way, so that a held key shows every page.
	 */
	private superseded(doc: PDFDocumentProxy, page: number): boolean {
		const { document: wanted, currentPage } = this.session;
		return this.pendingScale !== null && (wanted !== doc || Math.abs(currentPage - page) > 1);
	}

	/** The scale the next render will show: the latest request, else the recorded one. */
	targetScale(): number {
		return this.renderPump ? this.requestedScale : this.session.scale;
	}

	private deviceRatio(): number {
		return (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
	}

	private async renderOnce(scale: number): Promise<void> {
		const { slots } = this;
		const doc = this.session.document;
		if (!slots.shown || !doc || !(scale > 0)) return;
		const pageNumber = this.session.currentPage;
		// A hidden page canvas drawn for this render, shown once the render completes.
		let drawn: { slot: number; holds: HeldPicture } | null = null;
		// From the page's look-up to its picture, the rest of the window's PDF.js
		// work waits (the navigator's pictures under way stop).
		const release = pdfWork.hold('page');
		try {
			const page = await doc.getPage(pageNumber);
			const unit = page.getViewport({ scale: 1 });
			const cssWidth = unit.width * scale;
			const cssHeight = unit.height * scale;
			const dpr = this.deviceRatio();
			const view = this.requestedView ?? this.frame.viewSize();
			const ratio = backingRatio(cssWidth, cssHeight, dpr, pagePixelLimit(view, dpr));
			const width = Math.floor(cssWidth * ratio);
			const height = Math.floor(cssHeight * ratio);
			const density = scale * ratio;
			const held = slots.held;
			if (
				!held ||
				held.doc !== doc ||
				held.page !== pageNumber ||
				held.width !== width ||
				held.height !== height
			) {
				// Drawing ahead of pages no longer next to this one is wasted work.
				// A finished one is kept for the next turn.
				slots.dropAhead(
					(a) => a.doc === doc && a.scale === density && (a.finished || a.page === pageNumber)
				);
				let slot = await slots.takeAhead(doc, pageNumber, density, width, height);
				if (slot === null) {
					if (this.superseded(doc, pageNumber)) throw new Error('superseded');
					slot = await slots.drawOffScreen(doc, pageNumber, density);
				}
				drawn = { slot, holds: { doc, page: pageNumber, width, height, scale: density } };
			}
			// Past the layer limit the page canvas is stretched: the part in view
			// is drawn sharp over it before anything changes on screen.
			const wanted = ratio < dpr * (1 - 1e-6) ? dpr : 0;
			let detail: DrawnDetail | null = null;
			if (wanted) {
				try {
					detail = await this.detail.draw(pageNumber, scale, cssWidth, cssHeight, dpr);
				} catch (error) {
					// Superseded by a newer request: that one shows. Failed: the
					// stretched page canvas still shows the page at this zoom.
					if (this.pendingScale !== null) throw error;
				}
			}
			const target = drawn ? slots.canvases[drawn.slot] : slots.shown;
			if (!target) return;
			target.style.width = `${cssWidth}px`;
			target.style.height = `${cssHeight}px`;
			if (drawn) {
				slots.showSlot(drawn.slot, drawn.holds);
				drawn = null;
			}
			slots.shownPage = pageNumber;
			slots.pageUnits = { width: unit.width, height: unit.height };
			slots.shownScale = scale;
			slots.displayWidth = cssWidth;
			slots.displayHeight = cssHeight;
			this.detail.wanted = wanted;
			this.updateDrawingRegion();
			this.detail.show(detail);
			slots.renderCount++;
			slots.renderedDocument = doc;
			this.session.setScale(scale);
		} catch {
			// A failed or superseded render leaves the last picture; the next request tries again.
		} finally {
			release();
			slots.endDrawing();
			// Drawn but superseded before it showed: kept for the request that follows.
			if (drawn) slots.keepAhead(drawn.slot, drawn.holds);
			slots.releaseLeftBehind();
		}
	}

	/** Moves the drawing layer over the part in view when the pan, the view or the page size changed. */
	updateDrawingRegion(): void {
		this.frame.updateDrawingRegion({
			width: this.slots.displayWidth,
			height: this.slots.displayHeight
		});
	}

	// ---------------------------------------------------------------------------
	// Paging

	async goToPage(n: number): Promise<void> {
		const { totalPages } = this.session;
		if (!Number.isInteger(n) || n < 1 || n > totalPages) return;
		const from = this.session.currentPage;
		if (n !== from) this.slots.direction = n > from ? 1 : -1;
		this.session.setPage(n);
		const rendering = this.requestRender(this.targetScale());
		// Looked up once the page asked for is drawn: the queue holds them.
		const doc = this.session.document;
		if (doc) this.slots.lookAhead(doc, n);
		await rendering;
	}

	async nextPage(): Promise<void> {
		await this.goToPage(this.session.currentPage + 1);
	}

	async previousPage(): Promise<void> {
		await this.goToPage(this.session.currentPage - 1);
	}

	/** Ends a pan (then draws the newly shown part sharp); false when none was under way. */
	endPan(): boolean {
		if (!this.frame.endPan()) return false;
		if (!this.sharp) this.detail.schedule(0);
		return true;
	}

	/** Stops every timer and drawing and lets the document go. */
	destroy(): void {
		this.detail.destroy();
		this.slots.destroy();
		this.session.close(this.manager);
	}
}
