// Merges a page with its annotations into pictures for the exports. The
// pictures are drawn from the annotation records themselves (not copied from
// the screen), at twice the page's size, so zoom, pan and the shown page do
// not matter. The annotated PDF takes pictures of the annotations alone,
// drawn over the page's own content; the whole page is pictured only for
// exports that cannot keep that content. Records are read from the stores:
// they are what the user sees, also when a local-storage write failed.
import { get } from 'svelte/store';
import type { PDFDocumentProxy, PDFPageProxy } from 'pdfjs-dist';
import { collectionOf, pageHasAnyAnnotations } from '$lib/stores/annotations';
import {
	KINDS,
	KINDS_BY_MERGE_LAYER,
	perKind,
	type PerKind,
	type SvgDecoder
} from '$lib/annotations';
import type { PDFManager } from '$lib/utils/pdf/pdfLoader';
import { canvasSize } from '$lib/utils/pdf/canvasLimits';
import { releaseCanvas, type PictureRegion } from '$lib/utils/export/pagePicture';

/**
 * Resolution of the export picture: canvas pixels per page unit. A page too
 * large for a canvas at this density is drawn at the highest that fits; the
 * exporter stretches every picture over its whole page either way.
 */
export const MERGE_SCALE = 2;

/** One page's records of every kind, by the kind's member name. */
export type PageAnnotations = Partial<PerKind<readonly object[]>>;

export type { SvgDecoder };

/** Every kind's records for one page, straight from the stores. */
export function collectPageAnnotations(page: number): PerKind<readonly object[]> {
	return perKind((kind) => get(collectionOf(kind))[page] ?? []);
}

/** True when any store holds a record for the page. */
export const pageHasAnnotations = pageHasAnyAnnotations;

export const decodeSvgImage: SvgDecoder = (svg) =>
	new Promise((resolve, reject) => {
		const url = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml;charset=utf-8' }));
		const img = new Image();
		img.crossOrigin = 'anonymous';
		img.onload = () => {
			URL.revokeObjectURL(url);
			resolve(img);
		};
		img.onerror = () => {
			URL.revokeObjectURL(url);
			reject(new Error('stamp image failed to decode'));
		};
		img.src = url;
	});

/** Waits for the web fonts that the records name, so the picture does not fall back. */
async function loadFonts(a: PageAnnotations): Promise<void> {
	const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
	if (!fonts?.load) return;
	const wanted = new Set<string>();
	for (const kind of KINDS) for (const f of kind.fonts?.(a[kind.member] ?? []) ?? []) wanted.add(f);
	await Promise.all([...wanted].map((f) => fonts.load(f).catch(() => [])));
}

/**
 * Draws every kind's layer, bottom to top, onto a context whose canvas is
 * `scale` times the page (W × H page units).
 */
export async function drawAnnotationLayers(
	ctx: CanvasRenderingContext2D,
	W: number,
	H: number,
	annotations: PageAnnotations,
	decode: SvgDecoder = decodeSvgImage,
	scale: number = MERGE_SCALE
): Promise<void> {
	await loadFonts(annotations);
	for (const kind of KINDS_BY_MERGE_LAYER) {
		ctx.save();
		ctx.scale(scale, scale);
		try {
			await kind.paint(ctx, annotations[kind.member] ?? [], { W, H, decode });
		} finally {
			ctx.restore();
		}
	}
}

function newCanvas(width: number, height: number): HTMLCanvasElement {
	const canvas = document.createElement('canvas');
	canvas.width = width;
	canvas.height = height;
	return canvas;
}

/** A merged picture and the part of the shown page it covers (the whole page when absent). */
export interface MergedPicture {
	canvas: HTMLCanvasElement;
	region?: PictureRegion;
	/**
	 * How the picture meets the page under it: multiplied (the highlighter's
	 * strokes) or, when absent, painted over it.
	 */
	blend?: 'Multiply';
	/** A picture drawn before this one (the highlighter's strokes under the rest). */
	below?: MergedPicture;
}

/** Pixels of the canvas that finds where the annotations paint. */
const PROBE_PIXELS = 1 << 20;

/**
 * The box of the page (left, top, right, bottom in page units, y downwards)
 * that the annotations paint on, with a margin for soft edges; null when
 * they paint nothing. Found by painting them on a small see-through canvas
 * and reading where it is no longer see-through, so it holds whatever any
 * painter draws (shadows, arrow heads, turned stamps).
 */
export async function paintedBox(
	W: number,
	H: number,
	annotations: PageAnnotations,
	decode: SvgDecoder = decodeSvgImage
): Promise<[number, number, number, number] | null> {
	const size = canvasSize(W, H, Math.min(0.5, Math.sqrt(PROBE_PIXELS / (W * H))));
	if (!(size.width > 0 && size.height > 0)) return null;
	const probe = newCanvas(size.width, size.height);
	try {
		const ctx = probe.getContext('2d', { willReadFrequently: true });
		if (!ctx) return null;
		await drawAnnotationLayers(ctx, W, H, annotations, decode, size.density);
		const { data } = ctx.getImageData(0, 0, size.width, size.height);
		let [left, top, right, bottom] = [size.width, size.height, -1, -1];
		for (let y = 0; y < size.height; y++) {
			const row = y * size.width;
			for (let x = 0; x < size.width; x++) {
				if (data[(row + x) * 4 + 3] === 0) continue;
				if (x < left) left = x;
				if (x > right) right = x;
				if (y < top) top = y;
				bottom = y;
			}
		}
		if (right < 0) return null;
		// A probe pixel either side, and a little more, for what it drew faintly.
		const margin = 2 / size.density + 2;
		return [
			Math.max(0, left / size.density - margin),
			Math.max(0, top / size.density - margin),
			Math.min(W, (right + 1) / size.density + margin),
			Math.min(H, (bottom + 1) / size.density + margin)
		];
	} finally {
		releaseCanvas(probe);
	}
}

/** A decoder that decodes each picture once, for the probe and the picture both. */
function decodeOnce(decode: SvgDecoder): SvgDecoder {
	const seen = new Map<string, Promise<CanvasImageSource>>();
	return (svg) => {
		let image = seen.get(svg);
		if (!image) seen.set(svg, (image = decode(svg)));
		return image;
	};
}

/**
 * Page n with all its annotations at twice the page size (less for a page too
 * large for that), or null (no document, any failure): the page as the user
 * sees it, for exports that cannot keep the page's own content.
 */
export async function getMergedCanvasForPage(
	doc: PDFDocumentProxy | null,
	manager: PDFManager,
	pageNumber: number,
	annotations: PageAnnotations = collectPageAnnotations(pageNumber)
): Promise<HTMLCanvasElement | null> {
	if (!doc) return null;
	let page: PDFPageProxy | null = null;
	let result: HTMLCanvasElement | null = null;
	try {
		page = await doc.getPage(pageNumber);
		const viewport = page.getViewport({ scale: 1 });
		const W = viewport.width;
		const H = viewport.height;
		const size = canvasSize(W, H, MERGE_SCALE);
		// The page is rendered straight into the picture (no intermediate
		// canvas to copy from): the same result with one full-size bitmap less.
		result = newCanvas(size.width, size.height);
		// Opaque: the page is drawn on white, and an opaque picture goes
		// through the browser's PNG encoder without an opacity layer.
		const ctx = result.getContext('2d', { alpha: false });
		if (!ctx) throw new Error('no 2D context');
		ctx.fillStyle = '#ffffff';
		ctx.fillRect(0, 0, size.width, size.height);
		ctx.save();
		ctx.scale(size.density, size.density);
		try {
			await manager.renderPageToCanvas(page, { canvas: result });
		} finally {
			ctx.restore();
		}
		await drawAnnotationLayers(ctx, W, H, annotations, decodeSvgImage, size.density);
		const merged = result;
		result = null;
		return merged;
	} catch {
		return null;
	} finally {
		// An export merges page after page: the page's drawing instructions and
		// pictures would otherwise stay in memory, one more set with every page.
		page?.cleanup();
		if (result) releaseCanvas(result);
	}
}

/**
 * A see-through picture of some of the annotations of a W × H page, of the
 * part they paint on only; null when they paint nothing. Its pixels lie on
 * the grid of the whole-page picture (`size.density` pixels a unit from the
 * page's top left corner) and its region says exactly where, so a reader
 * puts every pixel where it was painted.
 */
async function inkPicture(
	W: number,
	H: number,
	annotations: PageAnnotations,
	decode: SvgDecoder
): Promise<MergedPicture | null> {
	const box = await paintedBox(W, H, annotations, decode);
	if (!box) return null;
	const size = canvasSize(W, H, MERGE_SCALE);
	const d = size.density;
	const left = Math.max(0, Math.floor(box[0] * d));
	const top = Math.max(0, Math.floor(box[1] * d));
	const right = Math.min(Math.ceil(W * d), Math.max(left + 1, Math.ceil(box[2] * d)));
	const bottom = Math.min(Math.ceil(H * d), Math.max(top + 1, Math.ceil(box[3] * d)));
	let canvas: HTMLCanvasElement | null = newCanvas(right - left, bottom - top);
	try {
		const ctx = canvas.getContext('2d');
		if (!ctx) return null;
		ctx.translate(-left, -top);
		await drawAnnotationLayers(ctx, W, H, annotations, decode, d);
		const region: PictureRegion = {
			left: left / d / W,
			top: top / d / H,
			right: right / d / W,
			bottom: bottom / d / H
		};
		const picture = { canvas, region };
		canvas = null;
		return picture;
	} finally {
		if (canvas) releaseCanvas(canvas);
	}
}

/** True for the records the export writes as paths (see pageStrokes), not as pictures. */
function writtenAsPath(record: { tool?: string }): boolean {
	return record.tool === 'pencil' || record.tool === 'highlight';
}

/**
 * The annotations of page n other than its pen and highlighter strokes
 * (which the annotated PDF writes as paths, see pageStrokes) as a
 * see-through picture of the part of the page they paint on, to be drawn
 * over the page's own content (which the export keeps as it is, text and
 * all). Null when they paint nothing (or on any failure).
 *
 * The page itself is not pictured: every pixel outside the annotations is
 * the original page's, at any zoom and in any reader.
 */
export async function getMergedPictureForPage(
	doc: PDFDocumentProxy | null,
	_manager: PDFManager | null,
	pageNumber: number,
	annotations: PageAnnotations = collectPageAnnotations(pageNumber)
): Promise<MergedPicture | null> {
	if (!doc) return null;
	try {
		const page = await doc.getPage(pageNumber);
		const viewport = page.getViewport({ scale: 1 });
		const strokes = (annotations.drawings ?? []) as readonly { tool?: string }[];
		const rest: PageAnnotations = {
			...annotations,
			drawings: strokes.filter((s) => !writtenAsPath(s))
		};
		return await inkPicture(viewport.width, viewport.height, rest, decodeOnce(decodeSvgImage));
	} catch {
		return null;
	}
}
