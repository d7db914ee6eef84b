// How the page sits in the view: the view's size, the pan, the part of the
// page the drawing layer covers, and the zoom steps and fits that ask for a
// page at another scale.
import type { DocumentSession } from '$lib/utils/pdf/documentSession.svelte';
import { FIT_HEIGHT_MARGIN } from '$lib/utils/limits';
import { drawingLayerRegion, type Rect } from '$lib/utils/pdf/pageDetail';
import { FIT_WIDTH_MARGIN, RESET_SCALE, WHEEL_ZOOM_STEP, zoomedIn, zoomedOut } from './viewRules';

/** The part of the box the page view sizes itself by. */
export interface ViewBox {
	clientWidth: number;
	clientHeight: number;
}

/** What the zoom and the fits ask of the page drawing. */
export interface ViewFrameHost {
	/** The open document and its page, which the fits measure. */
	readonly session: DocumentSession;
	/** Asks for the current page at `scale`; settles once it shows (or is superseded). */
	requestRender(scale: number): Promise<void>;
	/** The scale the next render will show. */
	targetScale(): number;
}

export class ViewFrame {
	private readonly host: ViewFrameHost;

	container: ViewBox | undefined = $state();
	pan = $state({ x: 0, y: 0 });
	panning = $state(false);
	viewWidth = $state(0);
	viewHeight = $state(0);
	/** The part of the displayed page the drawing layer covers, in its CSS pixels. */
	drawingRegion = $state.raw<Rect>({ x: 0, y: 0, width: 0, height: 0 });

	private panStart = { x: 0, y: 0 };

	constructor(host: ViewFrameHost) {
		this.host = host;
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

	/** Moves the drawing layer over the part in view of a page displayed at `page`'s CSS size. */
	updateDrawingRegion(page: { width: number; height: number }): void {
		const region = drawingLayerRegion(
			{ width: this.viewWidth, height: this.viewHeight },
			this.pan,
			page,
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

	// ---------------------------------------------------------------------------
	// Zoom and fit

	async zoomIn(): Promise<void> {
		await this.host.requestRender(zoomedIn(this.host.targetScale()));
	}

	async zoomOut(): Promise<void> {
		await this.host.requestRender(zoomedOut(this.host.targetScale()));
	}

	/** Ctrl+wheel: a step of WHEEL_ZOOM_STEP in (deltaY < 0) or out. */
	wheelZoom(deltaY: number): Promise<void> {
		const base = this.host.targetScale();
		return this.host.requestRender(
			deltaY < 0 ? zoomedIn(base, WHEEL_ZOOM_STEP) : zoomedOut(base, WHEEL_ZOOM_STEP)
		);
	}

	async resetZoom(): Promise<void> {
		this.pan = { x: 0, y: 0 };
		await this.host.requestRender(RESET_SCALE);
	}

	private async currentPageSize(): Promise<{ width: number; height: number } | null> {
		const { document: doc, currentPage } = this.host.session;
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
			await this.host.requestRender(scale);
		} catch {
			// fits fail silently
		}
	}

	fitToWidth(): Promise<void> {
		return this.fit((size) => ((this.container?.clientWidth ?? 0) - FIT_WIDTH_MARGIN) / size.width);
	}

	fitToHeight(): Promise<void> {
		return this.fit((size) => (this.heightForFit() - FIT_HEIGHT_MARGIN) / size.height);
	}

	/**
	 * The height a page is fitted into: the view's own plus the room its host
	 * keeps free above it (the editor starts the view below the Home button).
	 * The fitted page is the size the editor area gives; its margin keeps it
	 * clear of that room, which only a larger zoom or a pan would reach.
	 */
	heightForFit(): number {
		const view = this.container;
		if (!view) return 0;
		let room = 0;
		if (typeof Element !== 'undefined' && view instanceof Element && view.parentElement) {
			room = parseFloat(getComputedStyle(view.parentElement).paddingTop) || 0;
		}
		return view.clientHeight + room;
	}

	// ---------------------------------------------------------------------------
	// Panning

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
		return true;
	}
}
