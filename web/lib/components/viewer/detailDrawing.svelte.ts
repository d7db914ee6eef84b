// Far into a page the page canvas stops growing at the layer limit and is
// only stretched; the part of the page in view is then drawn at full
// density on a detail canvas over it. Two detail canvases in turn: the next
// part is drawn into the hidden one while the shown one stays, then they swap.
import { pdfWork } from '$lib/utils/pdf/drawingQueue';
import type { PDFManager } from '$lib/utils/pdf/pdfLoader';
import {
	covers,
	detailRegion,
	layerPixelLimit,
	visiblePageRect,
	type Rect
} from '$lib/utils/pdf/pageDetail';
import { DETAIL_SETTLE_MS } from './viewRules';
import type { PageSlots } from './pageSlots.svelte';
import type { ViewFrame } from './viewFrame.svelte';

/** A part of a page drawn on a hidden detail canvas, ready to show. */
export interface DrawnDetail {
	slot: 0 | 1;
	units: Rect;
	density: number;
}

interface DetailPlace {
	left: string;
	top: string;
	width: string;
	height: string;
}

/** What the detail drawing asks of the rest of the view. */
export interface DetailHost {
	readonly manager: PDFManager;
	readonly frame: ViewFrame;
	/** What the page canvases show; the detail is drawn for that page. */
	readonly slots: PageSlots;
	/** Whether the view is drawing a requested page now: it draws its own detail then. */
	rendering(): boolean;
}

export class DetailDrawing {
	private readonly host: DetailHost;

	readonly canvases: (HTMLCanvasElement | undefined)[] = $state([undefined, undefined]);
	/** The detail canvas shown, if any. */
	slot = $state<0 | 1 | null>(null);
	// Where each one sits, in shares of the page, so it follows the page's CSS size.
	places = $state<DetailPlace[]>([
		{ left: '0', top: '0', width: '0', height: '0' },
		{ left: '0', top: '0', width: '0', height: '0' }
	]);
	// The shown part's rectangle is kept in page units, so it follows the page's CSS size.
	private shownPart = $state.raw<{ page: number; units: Rect; density: number } | null>(null);
	// Device pixels per CSS pixel the page canvas falls short of, 0 when it does not.
	wanted = $state(0);
	// The detail drawing under way; a newer one cancels it.
	private job: AbortController | null = null;
	private timer: ReturnType<typeof setTimeout> | null = null;

	constructor(host: DetailHost) {
		this.host = host;
	}

	/** Cancels the detail drawing under way. */
	cancel(): void {
		this.job?.abort();
	}

	/**
	 * Draws the part of the page in view (with a margin) at full density into
	 * the hidden detail canvas, for a page shown `cssWidth` × `cssHeight` at `scale`.
	 * Null when no part of it is in view; throws when cancelled or failed.
	 */
	async draw(
		pageNumber: number,
		scale: number,
		cssWidth: number,
		cssHeight: number,
		ratio: number
	): Promise<DrawnDetail | null> {
		const { frame, slots, manager } = this.host;
		const page = { width: cssWidth, height: cssHeight };
		const view = frame.viewSize();
		const visible = visiblePageRect(view, frame.pan, page);
		if (!visible) return null;
		const region = detailRegion(visible, page, ratio, layerPixelLimit(view, ratio));
		if (!region.pixels.width || !region.pixels.height) return null;
		const slot = this.slot === 0 ? 1 : 0;
		const canvas = this.canvases[slot];
		if (!canvas) return null;
		this.job?.abort();
		const job = new AbortController();
		this.job = job;
		slots.noteDrawn(pageNumber);
		// The pages ahead and the navigator's pictures wait for the close-up.
		const release = pdfWork.hold('detail');
		try {
			await manager.renderPageRegion(pageNumber, {
				scale: scale * region.density,
				canvas,
				region: region.pixels,
				signal: job.signal
			});
		} finally {
			release();
			if (this.job === job) this.job = null;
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
	private releaseCanvas(slot: 0 | 1): void {
		const canvas = this.canvases[slot];
		if (canvas && slot !== this.slot) {
			canvas.width = 0;
			canvas.height = 0;
		}
	}

	/** Shows a drawn detail canvas (or none) in place of the last one, over the shown page. */
	show(drawn: DrawnDetail | null): void {
		if (!drawn) {
			this.slot = null;
			this.shownPart = null;
			this.releaseCanvas(0);
			this.releaseCanvas(1);
			return;
		}
		const { pageUnits, shownPage } = this.host.slots;
		const { slot, units } = drawn;
		const share = (v: number, of: number) => `${(v / of) * 100}%`;
		this.places[slot] = {
			left: share(units.x, pageUnits.width),
			top: share(units.y, pageUnits.height),
			width: share(units.width, pageUnits.width),
			height: share(units.height, pageUnits.height)
		};
		this.slot = slot;
		this.shownPart = { page: shownPage, units, density: drawn.density };
		this.releaseCanvas(slot === 0 ? 1 : 0);
	}

	/** Whether the part of the page in view is covered sharply now. */
	covers(): boolean {
		const { frame, slots } = this.host;
		if (!this.wanted || !slots.displayWidth || !slots.displayHeight) return true;
		const visible = visiblePageRect(
			{ width: frame.viewWidth, height: frame.viewHeight },
			frame.pan,
			{
				width: slots.displayWidth,
				height: slots.displayHeight
			}
		);
		if (!visible) return true;
		const detail = this.shownPart;
		if (!detail || detail.page !== slots.shownPage) return false;
		const s = slots.shownScale;
		const shown = {
			x: detail.units.x * s,
			y: detail.units.y * s,
			width: detail.units.width * s,
			height: detail.units.height * s
		};
		return covers(shown, visible, 1 / detail.density);
	}

	schedule(delay = DETAIL_SETTLE_MS): void {
		if (this.timer) clearTimeout(this.timer);
		this.timer = setTimeout(() => {
			this.timer = null;
			void this.update();
		}, delay);
	}

	private async update(): Promise<void> {
		const { frame, slots } = this.host;
		// The render pump draws its own detail and calls again when it ends.
		if (this.host.rendering() || frame.panning || this.covers()) return;
		const doc = slots.renderedDocument;
		const pageNumber = slots.shownPage;
		const scale = slots.shownScale;
		try {
			const drawn = await this.draw(
				pageNumber,
				scale,
				slots.displayWidth,
				slots.displayHeight,
				this.wanted
			);
			if (
				this.host.rendering() ||
				slots.renderedDocument !== doc ||
				slots.shownPage !== pageNumber ||
				slots.shownScale !== scale
			)
				return;
			this.show(drawn);
			slots.renderCount++;
		} catch {
			// Cancelled by a newer drawing, or failed: the stretched page stays.
		}
	}

	/** Stops the timer and the drawing under way. */
	destroy(): void {
		if (this.timer) clearTimeout(this.timer);
		this.job?.abort();
	}
}
