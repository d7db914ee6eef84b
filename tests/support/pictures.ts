// Small picture helpers for export tests under jsdom (no real canvas):
// PNG encoding of a quadrant test card, a canvas stand-in whose toBlob hands
// out those bytes, and a PPM reader for pdftoppm's output.
import { crc32, deflateSync } from 'node:zlib';

export type RGB = [number, number, number];

/** Colours of the test card's quadrants, by where they must show on the page. */
export const QUADRANTS: Record<'topLeft' | 'topRight' | 'bottomLeft' | 'bottomRight', RGB> = {
	topLeft: [255, 0, 0],
	topRight: [0, 255, 0],
	bottomLeft: [0, 0, 255],
	bottomRight: [255, 255, 0]
};

function chunk(type: string, data: Buffer): Buffer {
	const len = Buffer.alloc(4);
	len.writeUInt32BE(data.length);
	const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
	const crc = Buffer.alloc(4);
	crc.writeUInt32BE(crc32(body));
	return Buffer.concat([len, body, crc]);
}

/**
 * An RGB PNG of width × height whose four quadrants carry the QUADRANTS
 * colours. Its rows go through the five PNG filters in turn, as a browser's
 * encoder mixes them, so a reader that undoes a filter wrongly shows it.
 */
export function quadrantPng(width: number, height: number): Uint8Array {
	const stride = width * 3;
	const pixels = Buffer.alloc(stride * height);
	for (let y = 0; y < height; y++) {
		for (let x = 0; x < width; x++) {
			const top = y < height / 2;
			const left = x < width / 2;
			pixels.set(
				QUADRANTS[`${top ? 'top' : 'bottom'}${left ? 'Left' : 'Right'}`],
				y * stride + x * 3
			);
		}
	}
	const paeth = (a: number, b: number, c: number) => {
		const p = a + b - c;
		const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
		return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
	};
	const raw = Buffer.alloc((stride + 1) * height);
	for (let y = 0; y < height; y++) {
		const filter = y % 5; // none, sub, up, average, paeth
		raw[y * (stride + 1)] = filter;
		for (let i = 0; i < stride; i++) {
			const a = i >= 3 ? pixels[y * stride + i - 3] : 0;
			const b = y > 0 ? pixels[(y - 1) * stride + i] : 0;
			const c = y > 0 && i >= 3 ? pixels[(y - 1) * stride + i - 3] : 0;
			const predicted = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
			raw[y * (stride + 1) + 1 + i] = (pixels[y * stride + i] - predicted) & 0xff;
		}
	}
	const ihdr = Buffer.alloc(13);
	ihdr.writeUInt32BE(width, 0);
	ihdr.writeUInt32BE(height, 4);
	ihdr[8] = 8; // bit depth
	ihdr[9] = 2; // colour type RGB
	return new Uint8Array(
		Buffer.concat([
			Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
			chunk('IHDR', ihdr),
			chunk('IDAT', deflateSync(raw)),
			chunk('IEND', Buffer.alloc(0))
		])
	);
}

/**
 * An opaque canvas stand-in (`alpha: false`, as the page merge makes them)
 * whose toBlob hands out the quadrant card as a PNG of its own size.
 */
export function opaqueCanvas(width: number, height: number) {
	const png = quadrantPng(width, height);
	return {
		width,
		height,
		getContext: () => ({ getContextAttributes: () => ({ alpha: false }) }),
		toBlob(callback: (blob: { arrayBuffer(): Promise<ArrayBuffer> } | null) => void) {
			callback({ arrayBuffer: async () => png.slice().buffer });
		}
	} as unknown as HTMLCanvasElement;
}

/** A canvas stand-in: its size, and toBlob handing out the given PNG bytes. */
export function pictureCanvas(width: number, height: number, png = quadrantPng(8, 8)) {
	return {
		width,
		height,
		toBlob(callback: (blob: { arrayBuffer(): Promise<ArrayBuffer> } | null) => void) {
			callback({ arrayBuffer: async () => png.slice().buffer });
		}
	} as unknown as HTMLCanvasElement;
}

export interface Ppm {
	width: number;
	height: number;
	at(x: number, y: number): RGB;
}

/** Reads a binary PPM (P6, maxval 255) as pdftoppm writes it. */
export function readPpm(bytes: Buffer): Ppm {
	const header: string[] = [];
	let pos = 0;
	while (header.length < 4) {
		while (/\s/.test(String.fromCharCode(bytes[pos]))) pos++;
		let token = '';
		while (!/\s/.test(String.fromCharCode(bytes[pos]))) token += String.fromCharCode(bytes[pos++]);
		header.push(token);
	}
	pos++; // the single whitespace after maxval
	if (header[0] !== 'P6') throw new Error('not a binary PPM');
	const width = Number(header[1]);
	const height = Number(header[2]);
	const data = bytes.subarray(pos);
	return {
		width,
		height,
		at(x, y) {
			const i = (Math.floor(y) * width + Math.floor(x)) * 3;
			return [data[i], data[i + 1], data[i + 2]];
		}
	};
}

/**
 * A canvas stand-in that hands out its pixels (the quadrant card, RGBA) via
 * getContext('2d').getImageData, and has no toBlob. `alpha(x, y)` sets the
 * opacity of each pixel (opaque by default).
 */
export function pixelCanvas(
	width: number,
	height: number,
	alpha: (x: number, y: number) => number = () => 255
) {
	const data = new Uint8ClampedArray(width * height * 4);
	for (let y = 0; y < height; y++) {
		for (let x = 0; x < width; x++) {
			const c =
				QUADRANTS[`${y < height / 2 ? 'top' : 'bottom'}${x < width / 2 ? 'Left' : 'Right'}`];
			const i = (y * width + x) * 4;
			data.set(c, i);
			data[i + 3] = alpha(x, y);
		}
	}
	return {
		width,
		height,
		getContext: () => ({
			// The rows asked for, as a canvas gives them.
			getImageData: (sx: number, sy: number, sw: number, sh: number) => {
				const part = new Uint8ClampedArray(sw * sh * 4);
				for (let row = 0; row < sh; row++) {
					const from = ((sy + row) * width + sx) * 4;
					part.set(data.subarray(from, from + sw * 4), row * sw * 4);
				}
				return { data: part, width: sw, height: sh };
			}
		})
	} as unknown as HTMLCanvasElement;
}
