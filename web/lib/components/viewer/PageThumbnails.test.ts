import { describe, expect, it } from 'vitest';
import { thumbnailPlacement } from './PageThumbnails.svelte';

describe('a page fitted into the 120 × 160 thumbnail box', () => {
	it.each([
		// name, page width × height in page units, drawn width × height, offsets
		['US Letter', 612, 792, 120, 155.29, 0, 2.35],
		['US Letter landscape', 792, 612, 120, 92.73, 0, 33.64],
		['exactly 3:4', 300, 400, 120, 160, 0, 0],
		['a tall strip', 100, 1000, 16, 160, 52, 0],
		['A4', 595.28, 841.89, 113.13, 160, 3.43, 0]
	])('%s', (_name, w, h, width, height, x, y) => {
		const place = thumbnailPlacement(w, h);
		expect(place.width).toBeCloseTo(width, 2);
		expect(place.height).toBeCloseTo(height, 2);
		expect(place.x).toBeCloseTo(x, 2);
		expect(place.y).toBeCloseTo(y, 2);
		// The scale draws the page at exactly that size.
		expect(w * place.scale).toBeCloseTo(width, 2);
	});
});
