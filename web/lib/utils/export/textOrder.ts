// The order in which a line's characters are drawn, left to right: the
// Unicode bidirectional algorithm (bidi-js) turns the order they were written
// in into the order they are seen in, so right-to-left words (Hebrew, Arabic)
// read the right way inside a left-to-right line and the other way round.
import bidiFactory from 'bidi-js';

type Bidi = ReturnType<typeof bidiFactory>;
let bidi: Bidi | null = null;
const engine = (): Bidi => (bidi ??= bidiFactory());

export type LineDirection = 'ltr' | 'rtl';

/** The direction of a paragraph: that of its first strong character (left to right without one). */
export function paragraphDirection(text: string): LineDirection {
	const { paragraphs } = engine().getEmbeddingLevels(text);
	return (paragraphs[0]?.level ?? 0) % 2 ? 'rtl' : 'ltr';
}

/** What belongs to the character before it: a combining mark, a joiner, a surrogate's second half. */
function continues(unit: string): boolean {
	const code = unit.charCodeAt(0);
	return (
		code === 0x200c || code === 0x200d || (code >= 0xdc00 && code <= 0xdfff) || /\p{M}/u.test(unit)
	);
}

/**
 * The line in the order its characters are drawn from left to right, in a
 * paragraph of the given direction: right-to-left runs reversed, mirrored
 * characters (brackets) swapped within them, and each character's marks and
 * surrogate halves kept after it.
 */
export function visualOrder(text: string, direction: LineDirection): string {
	if (!text) return text;
	const bidi = engine();
	const levels = bidi.getEmbeddingLevels(text, direction);
	// Code-unit indices, as the algorithm's levels are.
	const order = Array.from({ length: text.length }, (_, i) => i);
	for (const [start, end] of bidi.getReorderSegments(text, levels)) {
		const flipped = order.slice(start, end + 1).reverse();
		order.splice(start, flipped.length, ...flipped);
	}
	// A reversed character comes out after its marks: put them back behind it.
	for (let p = 0; p < order.length; ) {
		let q = p;
		while (q + 1 < order.length && order[q + 1] === order[q] - 1 && continues(text[order[q]])) {
			q++;
		}
		if (q > p) order.splice(p, q - p + 1, ...order.slice(p, q + 1).reverse());
		p = q + 1;
	}
	const mirrored = bidi.getMirroredCharactersMap(text, levels.levels);
	return order.map((i) => mirrored.get(i) ?? text[i]).join('');
}
