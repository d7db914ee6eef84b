// A merged page picture on its way into the exported PDF: its pixels taken
// from the canvas and compressed (so the canvas can go at once), and where it
// lands on the page. Free of pdf-lib, so the pages that only show documents
// do not download it.
import { joinBytes, readBlobBytes } from '$lib/utils/blobBytes';
import { compressor } from '$lib/utils/deflate';

/** A picture of a page as it is shown, already compressed (FlateDecode). */
export interface PagePicture {
	/** Picture size in pixels. */
	width: number;
	height: number;
	/**
	 * Flate-compressed RGB rows; each row led by its PNG filter byte when
	 * `pngRows` is set.
	 */
	rgb: Uint8Array;
	/** The RGB rows are a PNG's image data (PNG row filters, undone by the reader). */
	pngRows?: boolean;
	/** Flate-compressed opacity (one byte a pixel), when the picture is not opaque. */
	alpha: Uint8Array | null;
	/**
	 * The part of the shown page the picture covers, as fractions of its width
	 * and height from the top left; the whole page when absent.
	 */
	region?: PictureRegion;
	/** Multiplied onto the page under it (a highlighter) instead of painted over it. */
	blend?: 'Multiply';
}

export interface PictureRegion {
	left: number;
	top: number;
	right: number;
	bottom: number;
}

/**
 * The entries of the image object that holds a picture's colours
 * (`DeviceRGB`) or its soft mask (`DeviceGray`), names as plain strings;
 * the stream's data is the already compressed rows.
 */
export function pictureImageEntries(picture: PagePicture, colorSpace: 'DeviceRGB' | 'DeviceGray') {
	const entries = {
		Type: 'XObject',
		Subtype: 'Image',
		Width: picture.width,
		Height: picture.height,
		ColorSpace: colorSpace,
		BitsPerComponent: 8,
		Filter: 'FlateDecode'
	};
	if (!(picture.pngRows && colorSpace === 'DeviceRGB')) return entries;
	// Predictor 15: every row says which PNG filter it went through.
	const decodeParms = { Predictor: 15, Colors: 3, BitsPerComponent: 8, Columns: picture.width };
	return { ...entries, DecodeParms: decodeParms };
}

/** A rectangle in page space: left, bottom, right, top. */
export type Box = [number, number, number, number];

/** Where a picture of the whole shown page goes: its bottom-left corner, size and turn. */
export interface PictureFrame {
	x: number;
	y: number;
	width: number;
	height: number;
	/** Counter-clockwise degrees: 0, 90, 180 or 270. */
	rotate: number;
}

/**
 * Places a picture of the page as it is shown (its visible box, turned by the
 * page's rotation) in the page's own coordinates: the visible box is the
 * CropBox clipped to the MediaBox, and a page turned by 90° shows that box on
 * its side. The picture is turned counter-clockwise about its bottom-left
 * corner, undoing the clockwise turn of the page's /Rotate.
 */
export function pictureFrame(media: Box, crop: Box | null, rotation: number): PictureFrame {
	let [l, b, r, t] = media;
	if (crop) {
		const cl = Math.max(l, crop[0]);
		const cb = Math.max(b, crop[1]);
		const cr = Math.min(r, crop[2]);
		const ct = Math.min(t, crop[3]);
		if (cr > cl && ct > cb) [l, b, r, t] = [cl, cb, cr, ct];
	}
	const w = r - l;
	const h = t - b;
	const turn = (((Math.round(rotation / 90) * 90) % 360) + 360) % 360;
	switch (turn) {
		case 90:
			return { x: r, y: b, width: h, height: w, rotate: 90 };
		case 180:
			return { x: r, y: t, width: w, height: h, rotate: 180 };
		case 270:
			return { x: l, y: t, width: h, height: w, rotate: 270 };
		default:
			return { x: l, y: b, width: w, height: h, rotate: 0 };
	}
}

/**
 * The matrices, one `cm` each in drawing order, that put a picture's unit
 * square over its place on the page: the frame, then the region of the
 * shown page that the picture covers.
 */
export function pictureMatrices(frame: PictureFrame, region?: PictureRegion): number[][] {
	const [cos, sin] =
		frame.rotate === 90
			? [0, 1]
			: frame.rotate === 180
				? [-1, 0]
				: frame.rotate === 270
					? [0, -1]
					: [1, 0];
	const matrices = [
		[1, 0, 0, 1, frame.x, frame.y],
		[cos, sin, -sin, cos, 0, 0],
		[frame.width, 0, 0, frame.height, 0, 0]
	];
	if (region) {
		matrices.push([
			region.right - region.left,
			0,
			0,
			region.bottom - region.top,
			region.left,
			1 - region.bottom
		]);
	}
	return matrices;
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

/**
 * The image data of an 8-bit RGB, non-interlaced PNG of the given size: its
 * IDAT chunks joined, a zlib stream of PNG-filtered rows that a PDF reader
 * takes as it is (FlateDecode with Predictor 15). Null for any other PNG.
 */
export function pngImageData(png: Uint8Array, width: number, height: number): Uint8Array | null {
	if (png.length < 33 || PNG_SIGNATURE.some((b, i) => png[i] !== b)) return null;
	const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
	const parts: Uint8Array[] = [];
	let length = 0;
	let header = false;
	for (let at = 8; at + 12 <= png.length; ) {
		const size = view.getUint32(at);
		const type = String.fromCharCode(...png.subarray(at + 4, at + 8));
		const data = at + 8;
		if (data + size + 4 > png.length) return null;
		if (!header) {
			// IHDR first: width, height, bit depth 8, colour type 2 (RGB),
			// compression 0, filter method 0, no interlacing.
			if (type !== 'IHDR' || size !== 13) return null;
			const fits =
				view.getUint32(data) === width &&
				view.getUint32(data + 4) === height &&
				png[data + 8] === 8 &&
				png[data + 9] === 2 &&
				png[data + 10] === 0 &&
				png[data + 11] === 0 &&
				png[data + 12] === 0;
			if (!fits) return null;
			header = true;
		} else if (type === 'IDAT') {
			parts.push(png.subarray(data, data + size));
			length += size;
		} else if (type === 'IEND') {
			break;
		}
		at = data + size + 4;
	}
	if (!header || length === 0) return null;
	return joinBytes(parts);
}

/**
 * An opaque canvas through the browser's own PNG encoder, which works off
 * the page's script and, with its row filters, packs a page picture tighter
 * than plain deflate. Null when the canvas may hold see-through pixels or
 * the encoder gives something else than 8-bit RGB.
 */
async function opaquePngPicture(
	canvas: HTMLCanvasElement,
	ctx: CanvasRenderingContext2D
): Promise<PagePicture | null> {
	if (typeof canvas.toBlob !== 'function' || ctx.getContextAttributes?.().alpha !== false) {
		return null;
	}
	const { width, height } = canvas;
	const blob = await new Promise<Blob | null>((resolve) => {
		try {
			canvas.toBlob(resolve, 'image/png');
		} catch {
			resolve(null); // a tainted canvas
		}
	});
	if (!blob) return null;
	const rgb = pngImageData(new Uint8Array(await readBlobBytes(blob)), width, height);
	return rgb && { width, height, rgb, alpha: null, pngRows: true };
}

/** Rows of pixels read from the canvas at a time. */
export const PICTURE_STRIP_ROWS = 64;

/**
 * The canvas's pixels as a lossless picture: RGB compressed with Flate, plus
 * the opacity where the picture is not opaque. Null when the canvas gives no
 * pixels or the browser cannot compress; the caller then goes through pdf-lib's
 * PNG embedding, whose decode and re-compression were most of an annotated
 * page's export cost.
 *
 * An opaque canvas goes through the browser's PNG encoder (see
 * opaquePngPicture). Any other is read and compressed here a strip of rows at
 * a time: a whole page read at once is two more page-sized buffers, and an
 * export of many pages piles them up faster than they are collected.
 */
export async function encodeCanvasPicture(canvas: HTMLCanvasElement): Promise<PagePicture | null> {
	const { width, height } = canvas;
	let ctx: CanvasRenderingContext2D | null;
	try {
		ctx = canvas.getContext('2d');
	} catch {
		return null;
	}
	if (!ctx || !(width > 0) || !(height > 0)) return null;
	const png = await opaquePngPicture(canvas, ctx);
	if (png) return png;
	if (typeof CompressionStream === 'undefined') return null;
	const rgbOut = compressor();
	const alphaOut = compressor();
	let opaque = true;
	try {
		for (let top = 0; top < height; top += PICTURE_STRIP_ROWS) {
			const rows = Math.min(PICTURE_STRIP_ROWS, height - top);
			const pixels = ctx.getImageData(0, top, width, rows).data; // throws on a tainted canvas
			const count = width * rows;
			const rgb = new Uint8Array(count * 3);
			const alpha = new Uint8Array(count);
			for (let i = 0, j = 0, k = 0; i < count; i++, j += 3, k += 4) {
				rgb[j] = pixels[k];
				rgb[j + 1] = pixels[k + 1];
				rgb[j + 2] = pixels[k + 2];
				alpha[i] = pixels[k + 3];
				if (pixels[k + 3] !== 255) opaque = false;
			}
			await rgbOut.write(rgb);
			await alphaOut.write(alpha);
		}
	} catch {
		rgbOut.abort();
		alphaOut.abort();
		return null;
	}
	const [rgb, alpha] = await Promise.all([rgbOut.close(), alphaOut.close()]);
	return { width, height, rgb, alpha: opaque ? null : alpha };
}

/** Lets the browser drop a canvas's pixels now rather than when it is collected. */
export function releaseCanvas(canvas: HTMLCanvasElement): void {
	try {
		canvas.width = 0;
		canvas.height = 0;
	} catch {
		// a stand-in without a settable size
	}
}

/** A pen or highlighter stroke, written into the page as a path. */
export interface PageStroke {
	/** Points in units of the page as it is shown (y downwards from its top left). */
	points: { x: number; y: number }[];
	width: number;
	/** Red, green, blue from 0 to 1. */
	color: [number, number, number];
	/** A highlighter: three times as wide, multiplied at 30 % opacity. */
	highlight: boolean;
}

/** Canvas colour text (#rgb, #rrggbb) as 0-1 components; black otherwise. */
export function strokeColor(text: string | undefined): [number, number, number] {
	const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec((text ?? '').trim())?.[1];
	if (!hex) return [0, 0, 0];
	const full = hex.length === 3 ? [...hex].map((c) => c + c).join('') : hex;
	return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16) / 255) as [number, number, number];
}

/** The stroke records of a page that the export writes as paths (pen and highlighter). */
export function pageStrokes(
	records: readonly {
		tool?: string;
		color?: string;
		lineWidth?: number;
		points?: { x: number; y: number }[];
	}[]
): PageStroke[] {
	const strokes: PageStroke[] = [];
	for (const r of records) {
		const points = (r.points ?? []).filter((p) => Number.isFinite(p?.x) && Number.isFinite(p?.y));
		if (points.length < 2 || (r.tool !== 'pencil' && r.tool !== 'highlight')) continue;
		const highlight = r.tool === 'highlight';
		const width = (highlight ? 3 : 1) * (r.lineWidth ?? 2);
		strokes.push({ points, width, color: strokeColor(r.color || '#000000'), highlight });
	}
	return strokes;
}

/** Numbers as PDF writes them: no exponent, at most four decimals. */
function pdfNumber(value: number): string {
	const fixed = value.toFixed(4).replace(/0+$/, '').replace(/\.$/, '');
	return fixed === '-0' ? '0' : fixed;
}

/**
 * Content-stream operators that draw the strokes over a page, after the
 * frame's move and turn (see pictureMatrices), in the shown page's units,
 * y downwards: round caps and joins as
 * on the canvas; a highlighter under the graphics state `highlightState`
 * (30 % opacity, Multiply). Each stroke is painted on its own, in order, as
 * the canvas paints them.
 */
export function strokeOperators(
	frame: PictureFrame,
	strokes: PageStroke[],
	highlightState: string
): string {
	const ops = ['q'];
	// The frame's move and turn (not its scale), then y downwards from the top.
	for (const m of pictureMatrices(frame).slice(0, 2)) ops.push(`${m.map(pdfNumber).join(' ')} cm`);
	ops.push(`1 0 0 -1 0 ${pdfNumber(frame.height)} cm`, '1 J', '1 j');
	for (const s of strokes) {
		ops.push('q');
		if (s.highlight) ops.push(`/${highlightState} gs`);
		ops.push(`${pdfNumber(s.width)} w`, `${s.color.map(pdfNumber).join(' ')} RG`);
		const [first, ...rest] = s.points;
		ops.push(`${pdfNumber(first.x)} ${pdfNumber(first.y)} m`);
		for (const p of rest) ops.push(`${pdfNumber(p.x)} ${pdfNumber(p.y)} l`);
		ops.push('S', 'Q');
	}
	ops.push('Q');
	return ops.join('\n');
}
