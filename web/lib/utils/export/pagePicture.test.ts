// Page pictures read from their canvas a strip of rows at a time: the
// compressed picture must hold exactly the canvas's pixels, whatever the
// strip boundaries, and opacity only where some pixel is not opaque.
import { deflateSync, inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { encodeCanvasPicture, pageStrokes, PICTURE_STRIP_ROWS, pngImageData } from './pagePicture';

/** A PNG of the given header fields whose image data is `data`, in IDAT chunks of `split` bytes. */
function png(
	fields: { width: number; height: number; depth?: number; colour?: number; interlace?: number },
	data: Uint8Array,
	split = data.length
): Uint8Array {
	const chunk = (type: string, body: Uint8Array) => {
		const out = Buffer.alloc(12 + body.length);
		out.writeUInt32BE(body.length, 0);
		out.write(type, 4, 'latin1');
		out.set(body, 8);
		return out; // the CRC is not read
	};
	const header = Buffer.alloc(13);
	header.writeUInt32BE(fields.width, 0);
	header.writeUInt32BE(fields.height, 4);
	header.set([fields.depth ?? 8, fields.colour ?? 2, 0, 0, fields.interlace ?? 0], 8);
	const parts = [
		Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
		chunk('IHDR', header)
	];
	parts.push(chunk('tEXt', Buffer.from('Software\0test')));
	for (let at = 0; at < data.length; at += split)
		parts.push(chunk('IDAT', data.subarray(at, at + split)));
	parts.push(chunk('IEND', new Uint8Array(0)));
	return new Uint8Array(Buffer.concat(parts));
}

describe('pngImageData', () => {
	const data = new Uint8Array(deflateSync(Buffer.alloc(4 * (1 + 3 * 3), 7)));
	const rgb = { width: 3, height: 4 };

	it('joins the IDAT chunks of an 8-bit RGB picture of the size asked for', () => {
		expect(pngImageData(png(rgb, data, 5), 3, 4)).toEqual(data);
	});

	it.each([
		['with opacity (RGBA)', png({ ...rgb, colour: 6 }, data), 3, 4],
		['16 bits a channel', png({ ...rgb, depth: 16 }, data), 3, 4],
		['interlaced', png({ ...rgb, interlace: 1 }, data), 3, 4],
		['of another width', png(rgb, data), 4, 4],
		['of another height', png(rgb, data), 3, 5],
		['cut short inside a chunk', png(rgb, data).subarray(0, 60), 3, 4],
		['without image data', png(rgb, new Uint8Array(0)), 3, 4],
		['not a PNG', new Uint8Array(64), 3, 4]
	])('refuses a picture %s', (_label, bytes, width, height) => {
		expect(pngImageData(bytes, width, height)).toBeNull();
	});
});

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

	it.each([
		["an opaque canvas takes the PNG encoder's rows", false, 2, true],
		['a canvas that may be see-through is read in strips', true, 2, false],
		['an encoder giving RGBA falls back to strips', false, 6, false]
	])('%s', async (_label, alpha, colour, viaPng) => {
		const { canvas, reads } = patternCanvas(width, height, () => 255);
		const rows = new Uint8Array(deflateSync(Buffer.alloc(height * (1 + width * 3))));
		const context = canvas.getContext('2d')!;
		Object.assign(canvas, {
			getContext: () => Object.assign(context, { getContextAttributes: () => ({ alpha }) }),
			toBlob: (done: (blob: Blob) => void) =>
				done(new Blob([png({ width, height, colour }, rows) as BlobPart]))
		});
		const picture = await encodeCanvasPicture(canvas);
		expect(picture?.pngRows === true).toBe(viaPng);
		if (viaPng) {
			expect(picture!.rgb).toEqual(rows);
			expect(reads).toEqual([]);
		} else {
			expect(inflateSync(picture!.rgb).length).toBe(width * height * 3);
		}
	});

	it('gives null when the canvas stops giving pixels part way (a tainted canvas)', async () => {
		const { canvas } = patternCanvas(width, height, () => 255, PICTURE_STRIP_ROWS);
		expect(await encodeCanvasPicture(canvas)).toBeNull();
	});
});

describe('pageStrokes', () => {
	const line = [
		{ x: 10, y: 20 },
		{ x: 30, y: 40 }
	];
	it.each([
		['a pen stroke keeps its width', { tool: 'pencil', lineWidth: 4, points: line }, [4, false]],
		['a pen stroke without a width is 2 wide', { tool: 'pencil', points: line }, [2, false]],
		[
			'a highlighter is three times its width, multiplied',
			{ tool: 'highlight', lineWidth: 5, points: line },
			[15, true]
		],
		['a highlighter without a width is 6 wide', { tool: 'highlight', points: line }, [6, true]],
		// the canvas draws nothing for these: a written one-point path would be a dot
		['a one-point pen stroke is left out', { tool: 'pencil', points: [line[0]] }, null],
		['a one-point highlighter is left out', { tool: 'highlight', points: [line[1]] }, null],
		[
			'a stroke left with one usable point is left out',
			{ tool: 'pencil', points: [line[0], { x: NaN, y: 3 }] },
			null
		],
		['an eraser stroke is left out', { tool: 'eraser', points: line }, null]
	])('%s', (_case, record, expected) => {
		const strokes = pageStrokes([{ color: '#ff0000', ...record }]);
		if (expected === null) {
			expect(strokes).toEqual([]);
			return;
		}
		const [width, highlight] = expected;
		expect(strokes).toEqual([{ points: record.points, width, color: [1, 0, 0], highlight }]);
	});
});
