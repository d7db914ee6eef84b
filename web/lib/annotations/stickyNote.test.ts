import { describe, expect, it } from 'vitest';
import { RecordingContext } from '../../../tests/support/recordingContext';
import { layoutNoteText, paintStickyNotes, wrapNoteLines } from './stickyNote';

// 7 units per character, whatever the size, unless a test says otherwise.
const measure = (s: string) => s.length * 7;

describe('wrapNoteLines', () => {
	it.each([
		['line breaks start new lines', 'first\nsecond line', 100, ['first', 'second line']],
		['an empty line is kept between paragraphs', 'a\n\nb', 100, ['a', '', 'b']],
		['a trailing line break draws nothing', 'a\n', 100, ['a']],
		['a word wider than the line is broken', 'abcdefghij xy', 35, ['abcde', 'fghij', 'xy']],
		['Windows line breaks', 'a\r\nb', 100, ['a', 'b']]
	])('%s', (_label, text, width, lines) => {
		expect(wrapNoteLines(text, width, measure)).toEqual(lines);
	});

	it('loses no character of a long text', () => {
		const text = 'https://example.org/a/very/long/address/without/spaces and more words\nend';
		const lines = wrapNoteLines(text, 60, measure);
		for (const line of lines) expect(measure(line)).toBeLessThanOrEqual(60);
		expect(lines.join('').replace(/\s/g, '')).toBe(text.replace(/\s/g, ''));
	});
});

describe('layoutNoteText', () => {
	const at = (s: string, size: number) => s.length * size * 0.5;

	it('keeps a note whose text fits as it is', () => {
		const l = layoutNoteText('short', 150, 100, 600, 24, at);
		expect(l).toMatchObject({ lines: ['short'], size: 24, height: 100 });
	});

	it('grows a short note downwards to show every line', () => {
		const text = Array.from({ length: 8 }, (_, i) => `line${i}`).join('\n');
		const l = layoutNoteText(text, 150, 100, 600, 24, at);
		expect(l.size).toBe(24);
		expect(l.lines).toHaveLength(8);
		const lastBaseline = l.firstBaseline + 7 * l.lineHeight;
		expect(l.height).toBeGreaterThan(lastBaseline);
		expect(l.height).toBeLessThanOrEqual(600);
	});

	it('at the page foot sets the text smaller instead of cutting it', () => {
		const text = Array.from({ length: 30 }, (_, i) => `line${i}`).join('\n');
		const l = layoutNoteText(text, 150, 100, 200, 24, at);
		expect(l.height).toBeLessThanOrEqual(200);
		expect(l.size).toBeLessThan(24);
		expect(l.firstBaseline + (l.lines.length - 1) * l.lineHeight).toBeLessThan(l.height);
		expect(l.lines).toHaveLength(30);
	});
});

describe('paintStickyNotes', () => {
	it('draws every line of a note whose text outgrew it, inside the drawn paper', () => {
		const ctx = new RecordingContext({ width: 612, height: 792 });
		const text = 'Meeting notes\nfirst point\nsecond point\nthird point\nfourth point\nlast words';
		paintStickyNotes(
			ctx as unknown as CanvasRenderingContext2D,
			[{ relativeX: 0.1, relativeY: 0.1, width: 150, height: 100, fontSize: 24, text }],
			612,
			792
		);
		const drawn = ctx.ops('fillText').map((c) => c.args[0]);
		expect(drawn).toEqual(text.split('\n'));
		const paper = ctx.ops('lineTo').flatMap((c) => c.points);
		const bottom = Math.max(...paper.map((p) => p.y));
		expect(bottom).toBeGreaterThan(0.1 * 792 + 100);
		for (const call of ctx.ops('fillText')) expect(call.points[0].y).toBeLessThan(bottom);
	});
});
