// The page view's pure rules: zoom steps and bounds, names and titles, the
// page canvas's density. Kept apart from the state so they need no runes.
import { canvasDensity } from '$lib/utils/pdf/canvasLimits';

export const ZOOM_MIN = 0.1;
export const ZOOM_MAX = 10;
/** Zoom buttons and keys. */
export const ZOOM_STEP = 1.2;
/** Ctrl+wheel over the page. */
export const WHEEL_ZOOM_STEP = 1.1;
export const RESET_SCALE = 1.2;
/** Space kept beside the page when fitting it to the width. */
export const FIT_WIDTH_MARGIN = 40;
/** After a pan or a change of the view's size settles, the newly shown part is drawn sharp. */
export const DETAIL_SETTLE_MS = 120;

export function zoomedIn(scale: number, factor: number = ZOOM_STEP): number {
	return Math.min(scale * factor, ZOOM_MAX);
}

export function zoomedOut(scale: number, factor: number = ZOOM_STEP): number {
	return Math.max(scale / factor, ZOOM_MIN);
}

/** File name a link gives its document: last path segment (not decoded), ".pdf" ensured. */
export function linkDocumentName(address: string): string {
	try {
		const segment = new URL(address).pathname.split('/').pop() ?? '';
		if (!segment) return 'document.pdf';
		return segment.toLowerCase().endsWith('.pdf') ? segment : `${segment}.pdf`;
	} catch {
		return 'document.pdf';
	}
}

/** The window's title: the metadata title when it says something, else the name without ".pdf". */
export function viewerTitle(metadataTitle: unknown, fileName: string): string {
	const title = typeof metadataTitle === 'string' ? metadataTitle.trim() : '';
	return `${title || fileName.replace(/\.pdf$/i, '')} - VantirPDF`;
}

/** The fetched address with the marker that makes the source site skip its redirect to us. */
export function launchWithoutAddress(address: string): string {
	try {
		const url = new URL(address);
		url.searchParams.set('ignore-vantirpdf-redirect', 'true');
		return url.toString();
	} catch {
		return address;
	}
}

/**
 * Device pixel ratio for the page canvas, lowered only where the canvas
 * would pass `maxPixels` (the page view's layer limit) or the browser's
 * limits.
 */
export function backingRatio(
	cssWidth: number,
	cssHeight: number,
	dpr: number,
	maxPixels?: number
): number {
	return canvasDensity(cssWidth, cssHeight, dpr, maxPixels);
}

/**
 * How far past its edges the page's shadow (blurred 25 px) shows, in CSS
 * pixels: further out it is less than one grey level.
 */
export const PAGE_SHADOW_REACH = 16;

/**
 * Whether the page, `page` CSS pixels centred in a view of `view`'s size and
 * moved by `pan`, with its shadow, comes within `radius` of two edges of the
 * view at once: only there do the view's rounded corners cut anything of it.
 */
export function reachesViewCorner(
	view: { width: number; height: number },
	page: { width: number; height: number },
	pan: { x: number; y: number },
	radius: number
): boolean {
	const left = (view.width - page.width) / 2 + pan.x - PAGE_SHADOW_REACH;
	const top = (view.height - page.height) / 2 + pan.y - PAGE_SHADOW_REACH;
	const right = left + page.width + 2 * PAGE_SHADOW_REACH;
	const bottom = top + page.height + 2 * PAGE_SHADOW_REACH;
	const nearSide = left < radius || right > view.width - radius;
	const nearEnd = top < radius || bottom > view.height - radius;
	return nearSide && nearEnd;
}
