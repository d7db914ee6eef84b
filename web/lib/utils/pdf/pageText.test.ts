import { describe, expect, it } from 'vitest';
import { buildPageText, extractPageText, splitParagraphs, type PageTextItem } from './pageText';

const at = (str: string, y: number): PageTextItem => ({ str, transform: [1, 0, 0, 1, 0, y] });
const marker: PageTextItem = {};

describe('page text breaks', () => {
	it.each([
		[
			'two items on one line, the first without a trailing space',
			[at('Hello', 700), at('world', 700)],
			'Hello world'
		],
		['a trailing space is not doubled', [at('Hello ', 700), at('world', 700)], 'Hello world'],
		['a small drift stays on the line', [at('a', 700), at('b', 690)], 'a b'],
		['14 units apart: two lines', [at('first', 700), at('second', 686)], 'first\nsecond'],
		['30 units apart: two paragraphs', [at('first', 700), at('second', 670)], 'first\n\nsecond'],
		['exactly 12 apart stays on the line', [at('a', 700), at('b', 688)], 'a b'],
		['exactly 24 apart is one line break', [at('a', 700), at('b', 676)], 'a\nb'],
		['upwards jumps count too', [at('a', 100), at('b', 200)], 'a\n\nb'],
		[
			'a marker between two items is skipped and adds nothing',
			[at('a', 700), marker, at('b', 690)],
			'ab'
		],
		['blank items add no space of their own', [at('a', 700), at(' ', 700), at('b', 700)], 'a b'],
		['runs of spaces and tabs become one', [at('a  \t b', 700)], 'a b'],
		['nothing but blanks is empty', [at('   ', 700)], '']
	])('%s', (_name, items, text) => {
		expect(buildPageText(items)).toBe(text);
	});

	it('three or more line breaks collapse to a blank line, and the text is trimmed', () => {
		expect(buildPageText([at('  a', 700), at('b\n\n\n\nc ', 600)])).toBe('a\n\nb\n\nc');
	});

	it('splits paragraphs at blank lines and drops empty blocks', () => {
		expect(splitParagraphs('one\nline two\n\n  \n\nthree')).toEqual(['one\nline two', 'three']);
	});

	it.each([
		['a page without text', async () => ({ items: [] }), 'No text found on this page'],
		[
			'a failing page',
			async () => {
				throw new Error('broken');
			},
			'Error extracting text from this page'
		]
	])('%s', async (_name, getTextContent, text) => {
		const doc = { getPage: async () => ({ getTextContent }) };
		expect(await extractPageText(doc as never, 1)).toBe(text);
	});
});
