import { describe, expect, it } from 'vitest';
import { PAGE_SHADOW_REACH, reachesViewCorner } from './viewRules';

describe('reachesViewCorner', () => {
	const view = { width: 1000, height: 800 };
	const r = 15;
	// The page with its shadow, PAGE_SHADOW_REACH on every side.
	const s = PAGE_SHADOW_REACH;
	it.each([
		[
			'a page fitted to the height, margins above and below',
			{ width: 560, height: 700 },
			0,
			0,
			false
		],
		// Fitted to the width, its shadow comes within the corners' reach.
		['a page fitted to the width, taller than the view', { width: 960, height: 1300 }, 0, 0, true],
		['a narrower page taller than the view', { width: 900, height: 1300 }, 0, 0, false],
		['a page wider than the view, shorter than it', { width: 1400, height: 600 }, 0, 0, false],
		['a page larger than the view both ways', { width: 1400, height: 1300 }, 0, 0, true],
		[
			'a small page moved into the top left corner',
			{ width: 300, height: 200 },
			-350 + s,
			-300 + s,
			true
		],
		[
			'the same page stopping just short of it',
			{ width: 300, height: 200 },
			-350 + s + r,
			-300 + s,
			false
		],
		[
			'a small page moved into the bottom right corner',
			{ width: 300, height: 200 },
			350 - s,
			300 - s,
			true
		],
		['a small page moved along the bottom edge only', { width: 300, height: 200 }, 0, 300, false]
	])('%s', (_, page, x, y, reaches) => {
		expect(reachesViewCorner(view, page, { x, y }, r)).toBe(reaches);
	});
});
