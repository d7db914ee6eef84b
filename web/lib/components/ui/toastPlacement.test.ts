import { describe, expect, it } from 'vitest';
import { packColumns, placeToasts, type Box, type Placement } from './toastPlacement';

const box = (left: number, top: number, width: number, height: number): Box => ({
	left,
	top,
	right: left + width,
	bottom: top + height
});
// One toast 100 px tall at its full width, taller when narrowed.
const heightAt = (width: number) => Math.ceil((100 * 384) / width);
const heightsAt = (width: number) => [heightAt(width)];

const overlaps = (p: Placement, a: Box) =>
	p.left < a.right &&
	a.left < p.left + p.blockWidth &&
	p.top < a.bottom &&
	a.top < p.top + p.blockHeight;

const TOOLBAR = box(16, 8, 1248, 56);

describe('placeToasts', () => {
	it.each<[string, { width: number; height: number }, Box[], Partial<Placement>]>([
		[
			'nothing open: the top right corner',
			{ width: 1280, height: 800 },
			[],
			{ left: 872, top: 24, width: 384, covers: 'nothing' }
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
			{ left: 1256 - 256, width: 256, covers: 'nothing' }
		]
	])('%s', (_label, viewport, areas, expected) => {
		const placement = placeToasts({ viewport, areas, heightsAt });
		expect(placement).toMatchObject(expected);
		for (const area of areas) expect(overlaps(placement, area)).toBe(false);
	});

	it('with no place free of a dialog, lies over its text, clear of its controls, on top', () => {
		const dialog = box(64, 30, 672, 540);
		const close = box(680, 46, 40, 40);
		const fields = [box(96, 120, 608, 44), box(96, 400, 608, 44), box(560, 500, 160, 44)];
		const placement = placeToasts({
			viewport: { width: 800, height: 600 },
			areas: [dialog],
			controls: [close, ...fields],
			heightsAt
		});
		expect(placement.covers).toBe('surfaces');
		for (const control of [close, ...fields]) expect(overlaps(placement, control)).toBe(false);
		expect(placement.top + placement.blockHeight).toBeLessThanOrEqual(600);
	});

	it('covers controls only when nothing else is possible, and then the fewest', () => {
		const everywhere = box(0, 0, 632, 732);
		const placement = placeToasts({
			viewport: { width: 632, height: 732 },
			areas: [everywhere],
			controls: [everywhere],
			heightsAt
		});
		expect(placement.covers).toBe('controls');
	});

	it('toasts too many for one column flow into more, each whole in the window and clear of the bar', () => {
		const viewport = { width: 800, height: 600 };
		const bar = box(16, 8, 768, 56);
		const placement = placeToasts({
			viewport,
			areas: [bar],
			heightsAt: (width) => Array.from({ length: 6 }, () => heightAt(width))
		});
		expect(placement.covers).toBe('nothing');
		expect(placement.items).toHaveLength(6);
		const columns = new Set(placement.items.map((i) => i.left));
		expect(columns.size).toBeGreaterThan(1);
		for (const item of placement.items) {
			const h = heightAt(placement.width);
			const r = box(item.left, item.top, placement.width, h);
			expect(
				overlaps({ ...placement, ...item, blockWidth: placement.width, blockHeight: h }, bar)
			).toBe(false);
			expect(r.left).toBeGreaterThanOrEqual(0);
			expect(r.right).toBeLessThanOrEqual(viewport.width);
			expect(r.top).toBeGreaterThanOrEqual(bar.bottom);
			expect(r.bottom).toBeLessThanOrEqual(viewport.height);
		}
		// Oldest first: down a column, then on to the next one to the right.
		const order = placement.items.map((i) => [i.left, i.top]);
		const sorted = [...order].sort((a, b) => a[0] - b[0] || a[1] - b[1]);
		expect(order).toEqual(sorted);
	});

	it('packs toasts down a column, starting the next one when the height runs out', () => {
		expect(packColumns([100, 100, 100], 250, 16)).toEqual({
			columns: 2,
			height: 216,
			slots: [
				{ column: 0, top: 0 },
				{ column: 0, top: 116 },
				{ column: 1, top: 0 }
			]
		});
		// A toast taller than the limit still gets a column of its own.
		expect(packColumns([300], 250, 16)).toMatchObject({ columns: 1, height: 300 });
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
				const p = placeToasts({ viewport, areas, heightsAt });
				expect(p.left).toBeGreaterThanOrEqual(0);
				expect(p.left + p.blockWidth).toBeLessThanOrEqual(viewport.width);
				expect(p.top + p.blockHeight).toBeLessThanOrEqual(viewport.height);
				if (p.covers === 'nothing') {
					for (const area of areas)
						expect(overlaps(p, area), JSON.stringify({ p, area })).toBe(false);
				}
			}
		}
	});
});
