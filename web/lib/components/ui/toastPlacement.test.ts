import { describe, expect, it } from 'vitest';
import { placeToasts, type Box, type Placement } from './toastPlacement';

const box = (left: number, top: number, width: number, height: number): Box => ({
	left,
	top,
	right: left + width,
	bottom: top + height
});
// A column of toasts 100 px tall at its full width, taller when narrowed.
const heightAt = (width: number) => Math.ceil((100 * 384) / width);

const overlaps = (p: Placement, a: Box) =>
	p.left < a.right &&
	a.left < p.left + p.width &&
	p.top < a.bottom &&
	a.top < p.top + heightAt(p.width);

const TOOLBAR = box(16, 8, 1248, 56);

describe('placeToasts', () => {
	it.each<[string, { width: number; height: number }, Box[], Partial<Placement>]>([
		[
			'nothing open: the top right corner',
			{ width: 1280, height: 800 },
			[],
			{ left: 872, top: 24, width: 384, under: false }
		],
		[
			'a narrow window: centred',
			{ width: 500, height: 800 },
			[],
			{ left: 58, top: 24, width: 384 }
		],
		[
			'under an editor bar: just below it',
			{ width: 1280, height: 800 },
			[TOOLBAR],
			{ left: 872, top: 80, width: 384 }
		],
		[
			'a palette under the bar at the right: below the palette, still at the edge',
			{ width: 1280, height: 800 },
			[TOOLBAR, box(900, 72, 170, 190)],
			{ left: 872, top: 278, width: 384 }
		],
		[
			'a panel down the right side: the free corner below it',
			{ width: 1400, height: 900 },
			[TOOLBAR, box(1000, 150, 384, 600)],
			{ left: 992, top: 750 + 16, width: 384 }
		],
		[
			'a dialog too wide for a full column beside it: a narrower one',
			{ width: 1280, height: 800 },
			[box(304, 40, 672, 720)],
			{ left: 1256 - 256, width: 256, under: false }
		]
	])('%s', (_label, viewport, areas, expected) => {
		const placement = placeToasts({ viewport, areas, heightAt });
		expect(placement).toMatchObject(expected);
		for (const area of areas) expect(overlaps(placement, area)).toBe(false);
	});

	it('with no free place at all, covers least and lies beneath the open surfaces', () => {
		const dialog = box(16, 16, 600, 700);
		const placement = placeToasts({
			viewport: { width: 632, height: 732 },
			areas: [dialog],
			heightAt
		});
		expect(placement.under).toBe(true);
	});

	it('a free place, when it says so, covers no area and stays in the window (random layouts)', () => {
		let seed = 7;
		const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
		for (const viewport of [
			{ width: 1280, height: 800 },
			{ width: 1366, height: 768 },
			{ width: 1400, height: 900 },
			{ width: 390, height: 844 }
		]) {
			for (let round = 0; round < 200; round++) {
				const areas = Array.from({ length: 1 + Math.floor(random() * 4) }, () =>
					box(
						random() * viewport.width * 0.8,
						random() * viewport.height * 0.8,
						40 + random() * 500,
						40 + random() * 400
					)
				);
				const p = placeToasts({ viewport, areas, heightAt });
				expect(p.left).toBeGreaterThanOrEqual(0);
				expect(p.left + p.width).toBeLessThanOrEqual(viewport.width);
				if (!p.under) {
					for (const area of areas)
						expect(overlaps(p, area), JSON.stringify({ p, area })).toBe(false);
					expect(p.top + heightAt(p.width)).toBeLessThanOrEqual(viewport.height);
				}
			}
		}
	});
});
