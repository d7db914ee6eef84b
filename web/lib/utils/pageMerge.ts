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
import type { PDFManager } from '$lib/utils/pdfLoader';
import { canvasSize } from '$lib/utils/canvasLimits';
import { releaseCanvas } from '$lib/utils/pagePicture';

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
	if (!doc) return null;
	let page: PDFPageProxy | null = null;
	let result: HTMLCanvasElement | null = null;
	try {
		page = await doc.getPage(pageNumber);
		const viewport = page.getViewport({ scale: 1 });
		const W = viewport.width;
		const H = viewport.height;
		// The page is rendered straight into the picture (no intermediate
		// canvas to copy from): the same result with one full-size bitmap less.
		const size = canvasSize(W, H, MERGE_SCALE);
		result = newCanvas(size.width, size.height);
		// Opaque: the page is drawn on white, and an opaque picture goes
		// through the browser's PNG encoder without an opacity layer.
		const ctx = result.getContext('2d', { alpha: false });
		if (!ctx) throw new Error('no 2D context');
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
