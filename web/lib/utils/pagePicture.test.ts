// Page pictures read from their canvas a strip of rows at a time: the
// compressed picture must hold exactly the canvas's pixels, whatever the
// strip boundaries, and opacity only where some pixel is not opaque.
import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { encodeCanvasPicture, PICTURE_STRIP_ROWS } from './pagePicture';

/** A canvas stand-in whose pixel (x, y) is [x, y, x + y, alpha(x, y)] (mod 256). */
function patternCanvas(
	width: number,
	height: number,
	alpha: (x: number, y: number) => number,
	failFromRow = Infinity
) {
	const reads: number[] = [];
	return {
		reads,
		canvas: {
			width,
			height,
			getContext: () => ({
				getImageData: (sx: number, sy: number, sw: number, sh: number) => {
					reads.push(sh);
					if (sy >= failFromRow) throw new DOMException('tainted', 'SecurityError');
					const data = new Uint8ClampedArray(sw * sh * 4);
					for (let y = 0; y < sh; y++) {
						for (let x = 0; x < sw; x++) {
							const i = (y * sw + x) * 4;
							data.set([sx + x, sy + y, sx + x + sy + y, alpha(sx + x, sy + y)], i);
						}
					}
					return { data, width: sw, height: sh };
				}
			})
		} as unknown as HTMLCanvasElement
	};
}

describe('encodeCanvasPicture', () => {
	const width = 37;
	const height = PICTURE_STRIP_ROWS * 2 + 5; // a short last strip

	it.each([
		['opaque', () => 255, false],
		[
			'one see-through pixel in the last strip',
			(x: number, y: number) => (x === 3 && y === height - 1 ? 0 : 255),
			true
		],
		['see-through everywhere', (x: number) => x % 256, true]
	])('%s: every pixel kept, opacity only when needed', async (_label, alpha, hasAlpha) => {
		const { canvas, reads } = patternCanvas(width, height, alpha);
		const picture = await encodeCanvasPicture(canvas);
		expect(picture).not.toBeNull();
		expect(reads).toEqual([PICTURE_STRIP_ROWS, PICTURE_STRIP_ROWS, 5]);
		const rgb = inflateSync(picture!.rgb);
		expect(rgb.length).toBe(width * height * 3);
		for (const [x, y] of [
			[0, 0],
			[36, 63],
			[5, 64],
			[36, height - 1]
		]) {
			const i = (y * width + x) * 3;
			expect([...rgb.subarray(i, i + 3)]).toEqual([x, y, (x + y) % 256]);
		}
		expect(picture!.alpha !== null).toBe(hasAlpha);
		if (picture!.alpha) {
			const opacity = inflateSync(picture!.alpha);
			expect(opacity.length).toBe(width * height);
			for (let y = 0; y < height; y += 31) {
				for (let x = 0; x < width; x += 7) expect(opacity[y * width + x]).toBe(alpha(x, y));
			}
		}
	});

	it('gives null when the canvas stops giving pixels part way (a tainted canvas)', async () => {
		const { canvas } = patternCanvas(width, height, () => 255, PICTURE_STRIP_ROWS);
		expect(await encodeCanvasPicture(canvas)).toBeNull();
	});
});
