import { describe, expect, it } from 'vitest';
import { canvasDensity, canvasSize, MAX_CANVAS_PIXELS, MAX_CANVAS_SIDE } from './canvasLimits';

describe('canvas size limits', () => {
	// [what, width, height, wanted density, density expected when it is kept]
	const cases: [string, number, number, number, number | null][] = [
		['US Letter export picture', 612, 792, 2, 2],
		['US Letter page on a dense screen', 918, 1188, 2, 2],
		['A0 export picture', 2384, 3370, 2, 2],
		['largest PDF page, export picture', 14400, 14400, 2, null],
		['largest PDF page at 120 %', 17280, 17280, 1, null],
		['A0 at 616 %', 14685, 20759, 1, null],
		['a long strip at zoom 10', 2000, 144000, 1, null],
		['a strip on a dense screen', 40, 40000, 2, null]
	];

	it.each(cases)('%s stays inside the limits', (_what, w, h, wanted, kept) => {
		const size = canvasSize(w, h, wanted);
		expect(size.width * size.height).toBeLessThanOrEqual(MAX_CANVAS_PIXELS);
		expect(Math.max(size.width, size.height)).toBeLessThanOrEqual(MAX_CANVAS_SIDE);
		if (kept !== null) {
			expect(size.density).toBe(kept);
		} else {
			expect(size.density).toBeLessThan(wanted);
			// Lowered no further than needed: one of the two limits is nearly reached.
			const area = (size.width * size.height) / MAX_CANVAS_PIXELS;
			const side = Math.max(size.width, size.height) / MAX_CANVAS_SIDE;
			expect(Math.max(area, side)).toBeGreaterThan(0.999);
		}
		// The canvas still covers the whole area, in proportion.
		expect(size.width / size.height).toBeCloseTo(w / h, 2);
	});

	it('an empty area or a meaningless density asks for nothing odd', () => {
		expect(canvasSize(0, 0, 2)).toEqual({ width: 0, height: 0, density: 2 });
		expect(canvasDensity(100, 100, 0)).toBe(1);
		expect(canvasDensity(100, 100, Number.NaN)).toBe(1);
		expect(canvasSize(Number.NaN, 10, 1).width).toBe(0);
	});
});
