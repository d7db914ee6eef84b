import { describe, expect, it } from 'vitest';
import { MAX_CANVAS_PIXELS, canvasDensity } from './canvasLimits';
import {
	DETAIL_MARGIN,
	MIN_LAYER_PIXELS,
	MIN_PAGE_PIXELS,
	pagePixelLimit,
	covers,
	detailRegion,
	drawingLayerRegion,
	layerPixelLimit,
	visiblePageRect,
	type Rect
} from './pageDetail';

const VIEW = { width: 1280, height: 944 };

describe('the part of the page in view', () => {
	// [what, page size, pan, expected rectangle in page CSS px, or null]
	const cases: [
		string,
		{ width: number; height: number },
		{ x: number; y: number },
		Rect | null
	][] = [
		[
			'a page smaller than the view: all of it',
			{ width: 612, height: 792 },
			{ x: 0, y: 0 },
			{
				x: 0,
				y: 0,
				width: 612,
				height: 792
			}
		],
		[
			'Letter at 1000 %, centred: the middle',
			{ width: 6120, height: 7920 },
			{ x: 0, y: 0 },
			{
				x: 2420,
				y: 3488,
				width: 1280,
				height: 944
			}
		],
		[
			'panned right and down: further up and left',
			{ width: 6120, height: 7920 },
			{ x: 300, y: 200 },
			{
				x: 2120,
				y: 3288,
				width: 1280,
				height: 944
			}
		],
		[
			'panned past the left edge: only the page, not the background',
			{ width: 2000, height: 2000 },
			{
				x: 900,
				y: 0
			},
			{ x: 0, y: 528, width: 740, height: 944 }
		],
		[
			'taller than the view only',
			{ width: 612, height: 2000 },
			{ x: 0, y: 0 },
			{
				x: 0,
				y: 528,
				width: 612,
				height: 944
			}
		],
		['panned fully out of view', { width: 612, height: 792 }, { x: 2000, y: 0 }, null],
		['touching the view edge only', { width: 612, height: 792 }, { x: 946, y: 0 }, null]
	];

	it.each(cases)('%s', (_what, page, pan, expected) => {
		const visible = visiblePageRect(VIEW, pan, page);
		if (expected === null) {
			expect(visible).toBeNull();
			return;
		}
		expect(visible).not.toBeNull();
		for (const key of ['x', 'y', 'width', 'height'] as const) {
			expect(visible![key]).toBeCloseTo(expected[key], 9);
		}
	});
});

describe('the canvas limit of the page view', () => {
	it.each([
		['a small view keeps the floor', { width: 800, height: 600 }, 1, MIN_LAYER_PIXELS],
		['a large view gets twice its pixels', { width: 2560, height: 1440 }, 1, 2 * 2560 * 1440],
		['a dense screen counts device pixels', { width: 1280, height: 944 }, 2, 2 * 1280 * 944 * 4],
		['a huge view stops at the browser bound', { width: 7680, height: 4320 }, 3, MAX_CANVAS_PIXELS],
		['no view yet', { width: 0, height: 0 }, 1, MIN_LAYER_PIXELS]
	])('%s', (_what, view, ratio, expected) => {
		expect(layerPixelLimit(view, ratio)).toBe(expected);
	});

	it.each([
		['a small view keeps the page floor', { width: 800, height: 600 }, 1, MIN_PAGE_PIXELS],
		['the test view gets twice its pixels', { width: 1280, height: 888 }, 1, 2 * 1280 * 888],
		['a dense screen counts device pixels', { width: 1280, height: 944 }, 2, 2 * 1280 * 944 * 4],
		['a huge view stops at the browser bound', { width: 7680, height: 4320 }, 3, MAX_CANVAS_PIXELS]
	])('the page canvas: %s', (_what, view, ratio, expected) => {
		expect(pagePixelLimit(view, ratio)).toBe(expected);
		expect(pagePixelLimit(view, ratio)).toBeLessThanOrEqual(layerPixelLimit(view, ratio));
	});

	it('a page that fits in view is never lowered by it', () => {
		for (const ratio of [1, 1.5, 2, 3]) {
			// The page filling the whole view, the largest that fits.
			for (const limit of [layerPixelLimit(VIEW, ratio), pagePixelLimit(VIEW, ratio)]) {
				expect(canvasDensity(VIEW.width, VIEW.height, ratio, limit)).toBe(ratio);
			}
		}
	});
});

describe('the detail canvas', () => {
	const page = { width: 6120, height: 7920 };
	const centred = visiblePageRect(VIEW, { x: 0, y: 0 }, page)!;

	// [what, visible, ratio, page, expected margin share kept on each side (null: clipped by the page)]
	const cases: [string, Rect, number, { width: number; height: number }, number | null][] = [
		['centred at 1000 %: the full margin', centred, 1, page, DETAIL_MARGIN],
		['a dense screen with room: the full margin', centred, 2, page, null],
		[
			'at the page corner: clipped to the page',
			{ x: 0, y: 0, width: 1280, height: 944 },
			1,
			page,
			null
		],
		[
			'fractional view position: widened to whole pixels',
			{ x: 100.3, y: 200.7, width: 1279.4, height: 943.2 },
			1.5,
			page,
			null
		]
	];

	it.each(cases)('%s', (_what, visible, ratio, pageSize, margin) => {
		const max = layerPixelLimit(VIEW, ratio);
		const region = detailRegion(visible, pageSize, ratio, max);
		// Sharp: the screen's density, in whole device pixels of the page at that density.
		expect(region.density).toBe(ratio);
		for (const key of ['x', 'y', 'width', 'height'] as const) {
			expect(Number.isInteger(region.pixels[key])).toBe(true);
			expect(region[key]).toBeCloseTo(region.pixels[key] / ratio, 9);
		}
		// Covers what is in view, stays on the page, and within the limit.
		expect(covers(region, visible)).toBe(true);
		expect(region.x).toBeGreaterThanOrEqual(0);
		expect(region.y).toBeGreaterThanOrEqual(0);
		expect(region.pixels.x + region.pixels.width).toBeLessThanOrEqual(
			Math.floor(pageSize.width * ratio)
		);
		expect(region.pixels.y + region.pixels.height).toBeLessThanOrEqual(
			Math.floor(pageSize.height * ratio)
		);
		expect(region.pixels.width * region.pixels.height).toBeLessThanOrEqual(max);
		if (margin !== null) {
			expect(visible.x - region.x).toBeCloseTo(visible.width * margin, 0);
			expect(region.y + region.height - (visible.y + visible.height)).toBeCloseTo(
				visible.height * margin,
				0
			);
		}
	});

	it('shrinks the margin, then the density, to stay under the limit', () => {
		// A limit just above the visible part: little margin, full density.
		const tight = centred.width * centred.height * 1.1;
		const narrow = detailRegion(centred, page, 1, tight);
		expect(narrow.density).toBe(1);
		expect(covers(narrow, centred)).toBe(true);
		expect(centred.x - narrow.x).toBeLessThan(centred.width * DETAIL_MARGIN);
		// Widening to whole pixels adds at most a pixel on each side.
		expect(narrow.pixels.width * narrow.pixels.height).toBeLessThanOrEqual(tight * 1.01);
		// A limit below it: the density drops, the part in view is still covered.
		const low = detailRegion(centred, page, 1, MIN_LAYER_PIXELS / 8);
		expect(low.density).toBeLessThan(1);
		expect(covers(low, centred, 1 / low.density)).toBe(true);
	});

	it.each([
		['inside', { x: 10, y: 10, width: 50, height: 50 }, 0, true],
		['the same rectangle', { x: 0, y: 0, width: 100, height: 100 }, 0, true],
		['one pixel over the right edge', { x: 1, y: 0, width: 100, height: 100 }, 1e-6, false],
		['within the slack at the edge', { x: 0.5, y: 0, width: 100, height: 100 }, 1, true],
		['out to the top', { x: 0, y: -5, width: 10, height: 10 }, 1, false]
	])('covers: %s', (_what, inner, slack, expected) => {
		expect(covers({ x: 0, y: 0, width: 100, height: 100 }, inner, slack)).toBe(expected);
	});
});

describe('the drawing layer', () => {
	const none = { x: 0, y: 0, width: 0, height: 0 };
	const letter = (scale: number) => ({ width: 612 * scale, height: 792 * scale });

	it('covers a page within the layer limit whole', () => {
		expect(drawingLayerRegion(VIEW, { x: 300, y: 0 }, letter(2), none)).toEqual({
			x: 0,
			y: 0,
			...letter(2)
		});
	});

	it('far into a page covers the part in view and a margin, in whole pixels, far below the page', () => {
		const page = letter(10);
		const region = drawingLayerRegion(VIEW, { x: 0, y: 0 }, page, none);
		const visible = visiblePageRect(VIEW, { x: 0, y: 0 }, page)!;
		expect(covers(region, visible)).toBe(true);
		expect(region.width * region.height).toBeLessThanOrEqual(layerPixelLimit(VIEW, 1));
		expect(region.width * region.height).toBeLessThan((page.width * page.height) / 10);
		expect(Object.values(region).every(Number.isInteger)).toBe(true);
		expect(region.x).toBe(Math.floor(visible.x - visible.width * DETAIL_MARGIN));
	});

	it('stays put for a short pan, moves for a long one, and stays on the page', () => {
		const page = letter(10);
		const first = drawingLayerRegion(VIEW, { x: 0, y: 0 }, page, none);
		expect(drawingLayerRegion(VIEW, { x: 100, y: -80 }, page, first)).toBe(first);
		const moved = drawingLayerRegion(VIEW, { x: -1500, y: 0 }, page, first);
		expect(moved).not.toEqual(first);
		expect(covers(moved, visiblePageRect(VIEW, { x: -1500, y: 0 }, page)!)).toBe(true);
		// At the page's right edge the region ends there.
		const edge = drawingLayerRegion(VIEW, { x: -(page.width - VIEW.width) / 2, y: 0 }, page, moved);
		expect(edge.x + edge.width).toBeLessThanOrEqual(page.width);
		// A region of an old, larger layer that no longer fits the limit is replaced.
		const huge = { x: 0, y: 0, ...letter(4) };
		expect(drawingLayerRegion(VIEW, { x: 0, y: 0 }, page, huge)).not.toBe(huge);
	});
});
