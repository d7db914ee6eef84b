// Where the page view spends its pixels. Far into a page, a canvas of the
// whole page at full density runs to tens of millions of pixels: seconds to
// draw, hundreds of MiB to hold, for a page of which the window shows a small
// part. So the page canvas covers the whole page at a bounded size (stretched
// by CSS beyond it), and a detail canvas laid over it holds the part in view,
// with a margin, at full density. Everything here is in CSS pixels of the
// displayed page, origin at its top-left corner.
import { MAX_CANVAS_PIXELS, canvasDensity } from '$lib/utils/pdf/canvasLimits';

export interface Size {
	width: number;
	height: number;
}

export interface Rect extends Size {
	x: number;
	y: number;
}

/** A part of the page snapped to whole device pixels at `density`. */
export interface DetailRegion extends Rect {
	/** Pixels per CSS pixel of the detail canvas. */
	density: number;
	/** The same rectangle in device pixels of the page drawn at `density`. */
	pixels: Rect;
}

/** The page canvas never takes less than this, so an ordinary page needs no detail canvas. */
export const MIN_LAYER_PIXELS = 1 << 22;

/** Share of the visible width and height drawn beyond each side, for short pans. */
export const DETAIL_MARGIN = 0.25;

/**
 * Largest canvas the page view draws at once, in pixels: twice the view at
 * the device ratio (a page that fits in view is never lowered), at least
 * MIN_LAYER_PIXELS, at most MAX_CANVAS_PIXELS.
 */
export function layerPixelLimit(view: Size, ratio: number): number {
	return Math.min(MAX_CANVAS_PIXELS, Math.max(MIN_LAYER_PIXELS, twiceTheView(view, ratio)));
}

/** Twice the view's device pixels. */
function twiceTheView(view: Size, ratio: number): number {
	const viewPixels = Math.max(0, view.width) * Math.max(0, view.height) * ratio * ratio;
	return Number.isFinite(viewPixels) ? 2 * viewPixels : MAX_CANVAS_PIXELS;
}

/**
 * The page canvas never takes less than this (a Letter page at about 200 %),
 * so an ordinary page in a small window needs no detail canvas.
 */
export const MIN_PAGE_PIXELS = 1 << 21;

/**
 * Largest page canvas: twice the view at the device ratio, as PDF.js's own
 * viewer caps its page canvases, at least MIN_PAGE_PIXELS, at most the layer
 * limit. Past it the page canvas is only the backdrop of the detail canvas,
 * and a larger one would only hold memory.
 */
export function pagePixelLimit(view: Size, ratio: number): number {
	return Math.min(
		layerPixelLimit(view, ratio),
		Math.max(MIN_PAGE_PIXELS, twiceTheView(view, ratio))
	);
}

/**
 * The part of the page in view. The page is centred in the view and moved by
 * `pan`; null when none of it is in view.
 */
export function visiblePageRect(
	view: Size,
	pan: { x: number; y: number },
	page: Size
): Rect | null {
	const left = (view.width - page.width) / 2 + pan.x;
	const top = (view.height - page.height) / 2 + pan.y;
	const x0 = Math.max(0, -left);
	const y0 = Math.max(0, -top);
	const x1 = Math.min(page.width, view.width - left);
	const y1 = Math.min(page.height, view.height - top);
	if (!(x1 > x0) || !(y1 > y0)) return null;
	return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

/**
 * The detail canvas for a visible rectangle: the rectangle plus
 * DETAIL_MARGIN of its size beyond each side (less where that would pass
 * `maxPixels`), kept on the page and widened to whole device pixels, at
 * `ratio` pixels per CSS pixel (lowered only when the visible part alone
 * would pass the limits).
 */
export function detailRegion(
	visible: Rect,
	page: Size,
	ratio: number,
	maxPixels: number
): DetailRegion {
	const density = canvasDensity(visible.width, visible.height, ratio, maxPixels);
	// Widening to whole pixels adds up to one on each side: leave room for it.
	const room = maxPixels / ((visible.width * density + 2) * (visible.height * density + 2));
	const margin = Math.max(0, Math.min(DETAIL_MARGIN, (Math.sqrt(room) - 1) / 2));
	const mx = visible.width * margin;
	const my = visible.height * margin;
	// The page at this density is floor(size × density) pixels: stay inside it.
	const maxX = Math.floor(page.width * density);
	const maxY = Math.floor(page.height * density);
	const px0 = Math.max(0, Math.floor((visible.x - mx) * density));
	const py0 = Math.max(0, Math.floor((visible.y - my) * density));
	const px1 = Math.min(maxX, Math.ceil((visible.x + visible.width + mx) * density));
	const py1 = Math.min(maxY, Math.ceil((visible.y + visible.height + my) * density));
	const pixels = {
		x: px0,
		y: py0,
		width: Math.max(0, px1 - px0),
		height: Math.max(0, py1 - py0)
	};
	return {
		x: pixels.x / density,
		y: pixels.y / density,
		width: pixels.width / density,
		height: pixels.height / density,
		density,
		pixels
	};
}

/** Whether `outer` holds all of `inner`, give or take `slack` (one device pixel at a page edge). */
export function covers(outer: Rect, inner: Rect, slack = 1e-6): boolean {
	const e = slack;
	return (
		inner.x >= outer.x - e &&
		inner.y >= outer.y - e &&
		inner.x + inner.width <= outer.x + outer.width + e &&
		inner.y + inner.height <= outer.y + outer.height + e
	);
}

/**
 * The part of the displayed page the drawing layer covers. A page whose
 * pixels stay within the page view's layer limit is covered whole; past it,
 * the part in view with DETAIL_MARGIN beyond each side, in whole CSS pixels,
 * kept while it still covers what is in view (a short pan redraws nothing).
 * `current` is the region covered now.
 */
export function drawingLayerRegion(
	view: Size,
	pan: { x: number; y: number },
	page: Size,
	current: Rect
): Rect {
	const whole = { x: 0, y: 0, width: Math.max(0, page.width), height: Math.max(0, page.height) };
	const limit = layerPixelLimit(view, 1);
	if (whole.width * whole.height <= limit) return whole;
	const visible = visiblePageRect(view, pan, page);
	if (!visible) return current;
	const inside =
		current.x >= 0 &&
		current.y >= 0 &&
		current.x + current.width <= page.width + 1e-6 &&
		current.y + current.height <= page.height + 1e-6 &&
		current.width * current.height <= limit;
	if (inside && covers(current, visible)) return current;
	const mx = visible.width * DETAIL_MARGIN;
	const my = visible.height * DETAIL_MARGIN;
	const x0 = Math.max(0, Math.floor(visible.x - mx));
	const y0 = Math.max(0, Math.floor(visible.y - my));
	const x1 = Math.min(page.width, Math.ceil(visible.x + visible.width + mx));
	const y1 = Math.min(page.height, Math.ceil(visible.y + visible.height + my));
	return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}
