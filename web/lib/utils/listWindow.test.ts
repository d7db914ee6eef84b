import { describe, expect, it } from 'vitest';
import { listHeight, rowTop, visibleRows } from './listWindow';

// Rows of 100 px with 10 px gaps: row i spans [110 i, 110 i + 100).
const rows = (count: number) => ({ count, rowHeight: 100, gap: 10 });

describe('visible rows of a long list', () => {
	it.each([
		['the top of the list', 2415, 0, 250, 0, [0, 2]],
		['a band ending exactly at a row top leaves that row out', 2415, 0, 220, 0, [0, 1]],
		['a band starting in a gap begins with the next row', 2415, 105, 100, 0, [1, 1]],
		['a band starting inside a row keeps that row', 2415, 205, 20, 0, [1, 2]],
		['the far end of a 2,415-row list', 2415, 110 * 2415 - 10 - 300, 300, 0, [2412, 2414]],
		[
			'scrolled past the end (elastic scrolling) stays on the last row',
			2415,
			1e9,
			300,
			0,
			[2414, 2414]
		],
		['a negative scroll offset counts as the top', 2415, -40, 150, 0, [0, 1]],
		['overscan widens both sides', 2415, 1100, 200, 2, [8, 13]],
		['overscan is clipped at both ends', 3, 0, 500, 5, [0, 2]],
		['an unmeasured list shows its first row', 2415, 0, 0, 0, [0, 0]],
		['a single row', 1, 0, 800, 1, [0, 0]]
	])('%s', (_name, count, scrollTop, viewHeight, overscan, [first, last]) => {
		expect(visibleRows(rows(count), scrollTop, viewHeight, overscan)).toEqual({ first, last });
	});

	it('an empty list has no rows', () => {
		expect(visibleRows(rows(0), 0, 500)).toBeNull();
	});

	it('the answer is exactly the rows a band touches (the next row for a band inside a gap)', () => {
		const g = rows(500);
		for (const scrollTop of [0, 37, 99, 100, 109, 110, 5555, 54_000]) {
			for (const viewHeight of [1, 9, 90, 110, 333]) {
				const r = visibleRows(g, scrollTop, viewHeight)!;
				const touched: number[] = [];
				for (let i = 0; i < g.count; i++) {
					const top = rowTop(i, g);
					if (top < scrollTop + viewHeight && top + g.rowHeight > scrollTop) touched.push(i);
				}
				const answered = Array.from({ length: r.last - r.first + 1 }, (_, k) => r.first + k);
				const next = Math.ceil(scrollTop / (g.rowHeight + g.gap));
				expect(answered, `band ${scrollTop}+${viewHeight}`).toEqual(
					touched.length > 0 ? touched : [next]
				);
			}
		}
	});
});

describe('list height and row tops', () => {
	it.each([
		[0, 0],
		[1, 100],
		[2415, 2415 * 100 + 2414 * 10]
	])('%i rows are %i px high', (count, height) => {
		expect(listHeight(rows(count))).toBe(height);
	});

	it('the last row ends where the list ends', () => {
		const g = rows(2415);
		expect(rowTop(2414, g) + g.rowHeight).toBe(listHeight(g));
	});
});
