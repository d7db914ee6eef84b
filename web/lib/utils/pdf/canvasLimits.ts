// How large a canvas may be. Past a browser's limits a canvas fails without
// an error: it draws nothing, reads back blank and `toBlob` hands out null
// (Chromium refuses more than 16384 × 16384 pixels in all; long sides fail
// on other engines and on the GPU past 32767). Every canvas that follows the
// page's size (the page view, the drawing layer, the export picture, the
// thumbnails) takes its pixel density from here: the density it asks for,
// lowered only as far as it must be, so the picture still covers the whole
// page, only less sharply.

/**
 * Largest canvas area we ask for, in pixels: a quarter of Chromium's hard
 * limit, so a bitmap stays at 256 MiB and a few of them fit side by side.
 */
export const MAX_CANVAS_PIXELS = 1 << 26;

/** Longest canvas side every engine draws into. */
export const MAX_CANVAS_SIDE = 32767;

/**
 * Pixels per unit for an area of width × height units: `wanted`, or less
 * when the canvas would exceed the area (`maxPixels`, at most
 * MAX_CANVAS_PIXELS) or the side limit.
 */
export function canvasDensity(
	width: number,
	height: number,
	wanted: number,
	maxPixels: number = MAX_CANVAS_PIXELS
): number {
	const density = wanted > 0 && Number.isFinite(wanted) ? wanted : 1;
	if (!(width > 0) || !(height > 0) || !Number.isFinite(width * height)) return density;
	const area = maxPixels > 0 ? Math.min(maxPixels, MAX_CANVAS_PIXELS) : MAX_CANVAS_PIXELS;
	// A hair under the exact bound, so rounding never lands one pixel over.
	const byArea = Math.sqrt(area / (width * height)) * (1 - 1e-9);
	const bySide = (MAX_CANVAS_SIDE / Math.max(width, height)) * (1 - 1e-9);
	return Math.min(density, byArea, bySide);
}

export interface CanvasSize {
	/** Backing size in pixels (integer part). */
	width: number;
	height: number;
	/** Pixels per unit actually used. */
	density: number;
}

/** The backing size of a canvas covering width × height units at (at most) `wanted` pixels a unit. */
export function canvasSize(width: number, height: number, wanted: number): CanvasSize {
	const density = canvasDensity(width, height, wanted);
	return {
		width: Math.max(0, Math.floor(width * density) || 0),
		height: Math.max(0, Math.floor(height * density) || 0),
		density
	};
}
