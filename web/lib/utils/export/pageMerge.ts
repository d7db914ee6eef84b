// Merges a page with its annotations into one picture for the exports. The
// picture is drawn from the annotation records themselves (not copied from
// the screen), at twice the page's size, so zoom, pan and the shown page do
// not matter. Records are read from the stores: they are what the user sees,
// also when a local-storage write failed.
import { get } from 'svelte/store';
import type { PDFDocumentProxy, PDFPageProxy } from 'pdfjs-dist';
import { collectionOf, pageHasAnyAnnotations } from '$lib/stores/drawing';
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
 * large for that), or null (no document, any failure). With `crop`, only the
 * part of the page the annotations paint on is pictured: the rest of the page
 * keeps its own content in the export, and the picture is smaller to draw,
 * encode and store.
 */
async function mergePicture(
	doc: PDFDocumentProxy | null,
	manager: PDFManager,
	pageNumber: number,
	annotations: PageAnnotations,
	crop: boolean
): Promise<MergedPicture | null> {
	if (!doc) return null;
	let page: PDFPageProxy | null = null;
	let result: HTMLCanvasElement | null = null;
	try {
		page = await doc.getPage(pageNumber);
		const viewport = page.getViewport({ scale: 1 });
		const W = viewport.width;
		const H = viewport.height;
		const size = canvasSize(W, H, MERGE_SCALE);
		const decode = decodeOnce(decodeSvgImage);
		// The pixels of the whole-page picture that this one covers.
		let [left, top, right, bottom] = [0, 0, size.width, size.height];
		const box = crop ? await paintedBox(W, H, annotations, decode) : null;
		if (box) {
			left = Math.max(0, Math.floor(box[0] * size.density));
			top = Math.max(0, Math.floor(box[1] * size.density));
			right = Math.min(size.width, Math.max(left + 1, Math.ceil(box[2] * size.density)));
			bottom = Math.min(size.height, Math.max(top + 1, Math.ceil(box[3] * size.density)));
		}
		// The page is rendered straight into the picture (no intermediate
		// canvas to copy from): the same result with one full-size bitmap less.
		result = newCanvas(right - left, bottom - top);
		// Opaque: the page is drawn on white, and an opaque picture goes
		// through the browser's PNG encoder without an opacity layer.
		const ctx = result.getContext('2d', { alpha: false });
		if (!ctx) throw new Error('no 2D context');
		// White first: the renderer whitens only the canvas's size measured
		// from the page's corner, which a picture of part of the page leaves short.
		ctx.fillStyle = '#ffffff';
		ctx.fillRect(0, 0, right - left, bottom - top);
		ctx.translate(-left, -top);
		ctx.save();
		ctx.scale(size.density, size.density);
		try {
			await manager.renderPageToCanvas(page, { canvas: result });
		} finally {
			ctx.restore();
		}
		await drawAnnotationLayers(ctx, W, H, annotations, decode, size.density);
		const merged = result;
		result = null;
		const whole = left === 0 && top === 0 && right === size.width && bottom === size.height;
		if (whole) return { canvas: merged };
		const region: PictureRegion = {
			left: left / size.width,
			top: top / size.height,
			right: right / size.width,
			bottom: bottom / size.height
		};
		return { canvas: merged, region };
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
 * Page n with all its annotations at twice the page size (less for a page too
 * large for that), or null (no document, any failure).
 */
export async function getMergedCanvasForPage(
	doc: PDFDocumentProxy | null,
	manager: PDFManager,
	pageNumber: number,
	annotations: PageAnnotations = collectPageAnnotations(pageNumber)
): Promise<HTMLCanvasElement | null> {
	return (await mergePicture(doc, manager, pageNumber, annotations, false))?.canvas ?? null;
}

/** The part of page n its annotations paint on, merged as getMergedCanvasForPage does; or null. */
export function getMergedPictureForPage(
	doc: PDFDocumentProxy | null,
	manager: PDFManager,
	pageNumber: number,
	annotations: PageAnnotations = collectPageAnnotations(pageNumber)
): Promise<MergedPicture | null> {
	return mergePicture(doc, manager, pageNumber, annotations, true);
}
