import { describe, expect, it } from 'vitest';
import { layoutTextBox, wrapTextLines, type TextMeasurer } from './textBox';

// Ten units a character (code point), whatever the font.
const tens = (s: string) => Array.from(s).length * 10;

describe('text box line breaking', () => {
	it.each([
		['words fill a line greedily', 'one two three', 70, ['one two', 'three']],
		['a word that just fits stays', 'abc defg', 80, ['abc defg']],
		['line breaks are kept, empty lines too', 'a\n\nb', 100, ['a', '', 'b']],
		['leading and inner spaces are kept', '  in  between', 200, ['  in  between']],
		['spaces at a break are dropped', 'two   words', 50, ['two', 'words']],
		['trailing spaces are dropped', 'end   ', 100, ['end']],
		['a word wider than the line is cut', 'abcdefghij', 40, ['abcd', 'efgh', 'ij']],
		['a long word starts its own line', 'x abcdefghij', 40, ['x', 'abcd', 'efgh', 'ij']],
		['a character pair is never split', 'ab😀cd', 30, ['ab😀', 'cd']],
		['a box narrower than a character holds one a line', 'abc', 5, ['a', 'b', 'c']],
		['nothing is one empty line', '', 100, ['']]
	])('%s', (_what, text, width, lines) => {
		expect(wrapTextLines(text, width, tens)).toEqual(lines);
	});
});

/** A measurer with the given font box (ascent, descent per font size). */
function measurer(ascent: number, descent: number): TextMeasurer & { fonts: string[] } {
	const fonts: string[] = [];
	let font = '';
	return {
		fonts,
		get font() {
			return font;
		},
		set font(value: string) {
			font = value;
			fonts.push(value);
		},
		measureText(text: string) {
			const size = parseFloat(font);
			return {
				width: (tens(text) * size) / 20,
				fontBoundingBoxAscent: ascent * size,
				fontBoundingBoxDescent: descent * size
			} as TextMetrics;
		}
	};
}

describe('text box layout', () => {
	it('places lines 1.2 sizes apart, each baseline where CSS puts it in its line', () => {
		const m = measurer(0.9, 0.3);
		const layout = layoutTextBox(
			{
				x: 30,
				y: 40,
				width: 60,
				height: 90,
				fontSize: 20,
				fontFamily: 'ReenieBeanie, cursive',
				text: 'aa bb cc\nd'
			},
			600,
			800,
			m
		);
		expect(m.fonts.at(-1)).toBe('20px ReenieBeanie, cursive');
		expect(layout).toMatchObject({ x: 30, y: 40, width: 60, height: 90, lineHeight: 24 });
		// 10 units a character at size 20: "aa bb" is 50 wide, "aa bb cc" 80.
		expect(layout.lines.map((l) => l.text)).toEqual(['aa bb', 'cc', 'd']);
		// Font box 18 + 6 = 24 fills the line: the baseline lies 18 below its top.
		expect(layout.lines.map((l) => [l.top, l.baseline])).toEqual([
			[0, 18],
			[24, 42],
			[48, 66]
		]);
	});

	it('the spare line height is shared above and below the font box', () => {
		const layout = layoutTextBox(
			{ x: 0, y: 0, text: 'x', fontSize: 10 },
			600,
			800,
			measurer(0.7, 0.1)
		);
		// line 12, font box 8: 2 above, then the ascent 7.
		expect(layout.lines[0].baseline).toBeCloseTo(9, 9);
	});

	it('a box without position or size takes its relative position and 200 × 80', () => {
		const layout = layoutTextBox(
			{ relativeX: 0.5, relativeY: 0.25, text: 'x' },
			600,
			800,
			measurer(0.8, 0.2)
		);
		expect(layout).toMatchObject({ x: 300, y: 200, width: 200, height: 80, fontSize: 24 });
	});

	// Every line stays on a 600 × 800 page: a box that would run past the
	// bottom or the right edge is shown moved up or left (never past the top
	// or left edge); one inside is shown where it is.
	it.each([
		// [case, box, shown x, shown y]
		['inside', { x: 100, y: 100 }, 100, 100],
		[
			'five lines from near the bottom',
			{ x: 100, y: 760, text: 'a\nb\nc\nd\ne' },
			100,
			800 - 5 * 24
		],
		['its own height past the bottom', { x: 100, y: 790 }, 100, 720],
		['past the right edge', { x: 560, y: 100 }, 400, 100],
		['past both', { x: 590, y: 795, text: 'a\nb\nc\nd' }, 400, 800 - 4 * 24],
		['taller than the page', { x: 0, y: 50, text: 'a\n'.repeat(40) }, 0, 0]
	])('%s', (_, box, x, y) => {
		const layout = layoutTextBox(
			{ width: 200, height: 80, fontSize: 20, text: 'x', ...box },
			600,
			800,
			measurer(0.8, 0.2)
		);
		expect([layout.x, layout.y]).toEqual([x, y]);
		if (layout.shownHeight <= 800) expect(layout.y + layout.shownHeight).toBeLessThanOrEqual(800);
		expect(layout.x + layout.width).toBeLessThanOrEqual(600);
	});
});
