// Merges a page with its annotations into one picture for the exports. The
// picture is drawn from the annotation records themselves (not copied from
// the screen), at twice the page's size, so zoom, pan and the shown page do
// not matter. Records are read from the stores: they are what the user sees,
// also when a local-storage write failed.
import { get } from 'svelte/store';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import {
	arrowAnnotations,
	drawingPaths,
	pageHasAnyAnnotations,
	stampAnnotations,
	stickyNotes,
	textAnnotations
} from '$lib/stores/drawing';
import { getStampById } from '$lib/utils/stamps';
import type { PDFManager } from '$lib/utils/pdfLoader';

/** Resolution of the export picture: canvas pixels per page unit. */
export const MERGE_SCALE = 2;

// The fields the merge reads; the stores' records carry more.
export interface MergeStroke {
	tool?: string;
	color?: string;
	lineWidth?: number;
	points?: { x: number; y: number }[];
}
export interface MergeText {
	x?: number;
	y?: number;
	relativeX?: number;
	relativeY?: number;
	text?: string;
	fontSize?: number;
	fontFamily?: string;
	color?: string;
}
export interface MergeArrow {
	relativeX1: number;
	relativeY1: number;
	relativeX2: number;
	relativeY2: number;
	stroke?: string;
	strokeWidth?: number;
	arrowHead?: boolean;
}
export interface MergeStamp {
	stampId?: string;
	stamp?: string;
	relativeX: number;
	relativeY: number;
	relativeSize?: number;
}
export interface MergeNote {
	relativeX: number;
	relativeY: number;
	width?: number;
	height?: number;
	text?: string;
	fontSize?: number;
	fontFamily?: string;
	backgroundColor?: string;
}

export interface PageAnnotations {
	strokes: MergeStroke[];
	texts: MergeText[];
	arrows: MergeArrow[];
	stamps: MergeStamp[];
	notes: MergeNote[];
}

/** Stamp picture source: the catalogue, or the record's own legacy markup. */
export interface StampPicture {
	name: string;
	svg: string;
}

/** Decodes SVG text into something drawImage takes; rejects when it cannot. */
export type SvgDecoder = (svg: string) => Promise<CanvasImageSource>;

/** The five collections' records for one page, straight from the stores. */
export function collectPageAnnotations(page: number): PageAnnotations {
	return {
		strokes: get(drawingPaths)[page] ?? [],
		texts: get(textAnnotations)[page] ?? [],
		arrows: get(arrowAnnotations)[page] ?? [],
		stamps: get(stampAnnotations)[page] ?? [],
		notes: get(stickyNotes)[page] ?? []
	};
}

/** True when any of the five stores holds a record for the page. */
export function pageHasAnnotations(page: number): boolean {
	return pageHasAnyAnnotations(page);
}

export function stampPicture(record: MergeStamp): StampPicture | null {
	if (record.stampId) {
		const def = getStampById(record.stampId);
		return def ? { name: def.name, svg: def.svg } : null;
	}
	return record.stamp ? { name: 'Legacy Stamp', svg: record.stamp } : null;
}

/** Stamp side in page units: its share of the shorter page side, kept within 16..120. */
export function stampSide(relativeSize: number | undefined, width: number, height: number) {
	const side =
		(Number.isFinite(relativeSize) ? (relativeSize as number) : 0) * Math.min(width, height);
	return Math.min(120, Math.max(16, side));
}

/** Arrow head corners for a line from (x1,y1) to (x2,y2): tip, then the two back corners. */
export function arrowHeadCorners(x1: number, y1: number, x2: number, y2: number) {
	const angle = Math.atan2(y2 - y1, x2 - x1);
	const size = 10;
	return [
		{ x: x2, y: y2 },
		{ x: x2 - size * Math.cos(angle - Math.PI / 6), y: y2 - size * Math.sin(angle - Math.PI / 6) },
		{ x: x2 - size * Math.cos(angle + Math.PI / 6), y: y2 - size * Math.sin(angle + Math.PI / 6) }
	];
}

/** Greedy word wrap of a sticky note's text at `maxWidth`; words split at single spaces. */
export function wrapNoteText(text: string, maxWidth: number, measure: (s: string) => number) {
	const lines: string[] = [];
	let line = '';
	for (const word of text.split(' ')) {
		const candidate = line + word + ' ';
		if (line !== '' && measure(candidate) > maxWidth) {
			lines.push(line);
			line = word + ' ';
		} else {
			line = candidate;
		}
	}
	if (line !== '') lines.push(line);
	return lines.map((l) => l.trim());
}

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

/** Waits for the web fonts that text boxes and notes name, so the picture does not fall back. */
async function loadFonts(a: PageAnnotations): Promise<void> {
	const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
	if (!fonts?.load) return;
	const wanted = new Set<string>();
	for (const t of a.texts)
		wanted.add(`${t.fontSize ?? 24}px ${t.fontFamily ?? 'ReenieBeanie, cursive'}`);
	for (const n of a.notes)
		wanted.add(`${n.fontSize ?? 14}px ${n.fontFamily ?? 'ReenieBeanie, cursive'}`);
	await Promise.all([...wanted].map((f) => fonts.load(f).catch(() => [])));
}

function drawStrokes(ctx: CanvasRenderingContext2D, strokes: MergeStroke[]) {
	for (const stroke of strokes) {
		const points = stroke.points ?? [];
		if (points.length < 2) continue;
		const width = stroke.lineWidth ?? 2;
		ctx.strokeStyle = stroke.color || '#000000';
		ctx.lineCap = 'round';
		ctx.lineJoin = 'round';
		if (stroke.tool === 'highlight') {
			ctx.globalCompositeOperation = 'multiply';
			ctx.lineWidth = 3 * width;
			ctx.globalAlpha = 0.3;
		} else {
			ctx.globalCompositeOperation = 'source-over';
			ctx.lineWidth = width;
			ctx.globalAlpha = 1;
		}
		ctx.beginPath();
		ctx.moveTo(points[0].x, points[0].y);
		for (let i = 1; i < points.length; i++) ctx.lineTo(points[i].x, points[i].y);
		ctx.stroke();
		ctx.globalCompositeOperation = 'source-over';
		ctx.globalAlpha = 1;
	}
}

function drawTexts(ctx: CanvasRenderingContext2D, texts: MergeText[], W: number, H: number) {
	for (const t of texts) {
		const hasXY = typeof t.x === 'number' && typeof t.y === 'number';
		const x = hasXY ? (t.x as number) : (t.relativeX ?? 0) * W;
		const y = hasXY ? (t.y as number) : (t.relativeY ?? 0) * H;
		const size = t.fontSize ?? 24;
		ctx.font = `${size}px ${t.fontFamily ?? 'ReenieBeanie, cursive'}`;
		ctx.fillStyle = t.color ?? '#000000';
		ctx.textBaseline = 'top';
		(t.text ?? '').split('\n').forEach((line, i) => ctx.fillText(line, x, y + i * size * 1.2));
	}
}

function drawArrows(ctx: CanvasRenderingContext2D, arrows: MergeArrow[], W: number, H: number) {
	for (const a of arrows) {
		const x1 = a.relativeX1 * W;
		const y1 = a.relativeY1 * H;
		const x2 = a.relativeX2 * W;
		const y2 = a.relativeY2 * H;
		ctx.strokeStyle = a.stroke ?? '#2D3748';
		ctx.fillStyle = a.stroke ?? '#2D3748';
		ctx.lineWidth = a.strokeWidth ?? 3;
		ctx.lineCap = 'round';
		ctx.beginPath();
		ctx.moveTo(x1, y1);
		ctx.lineTo(x2, y2);
		ctx.stroke();
		if (a.arrowHead) {
			const [tip, left, right] = arrowHeadCorners(x1, y1, x2, y2);
			ctx.beginPath();
			ctx.moveTo(tip.x, tip.y);
			ctx.lineTo(left.x, left.y);
			ctx.lineTo(right.x, right.y);
			ctx.closePath();
			ctx.fill();
		}
	}
}

async function drawStamps(
	ctx: CanvasRenderingContext2D,
	stamps: MergeStamp[],
	W: number,
	H: number,
	decode: SvgDecoder
) {
	const placed = stamps
		.map((record) => ({ record, picture: stampPicture(record) }))
		.filter((s): s is { record: MergeStamp; picture: StampPicture } => s.picture !== null);
	// Every picture is decoded before any is drawn, so the layer comes out whole.
	const images = await Promise.all(
		placed.map(({ picture }) => decode(picture.svg).catch(() => null))
	);
	placed.forEach(({ record, picture }, i) => {
		const x = record.relativeX * W;
		const y = record.relativeY * H;
		const side = stampSide(record.relativeSize, W, H);
		const image = images[i];
		if (image) {
			ctx.drawImage(image, x, y, side, side);
		} else {
			ctx.fillStyle = 'rgba(255, 0, 0, 0.3)';
			ctx.fillRect(x, y, side, side);
			ctx.font = '12px Arial';
			ctx.fillStyle = '#000';
			ctx.fillText(picture.name, x + 5, y + 20);
		}
	});
}

function roundedRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number) {
	const r = 8;
	ctx.beginPath();
	ctx.moveTo(x + r, y);
	ctx.lineTo(x + w - r, y);
	ctx.quadraticCurveTo(x + w, y, x + w, y + r);
	ctx.lineTo(x + w, y + h - r);
	ctx.quadraticCurveTo(x + w, y + h, x + w - r, y + h);
	ctx.lineTo(x + r, y + h);
	ctx.quadraticCurveTo(x, y + h, x, y + h - r);
	ctx.lineTo(x, y + r);
	ctx.quadraticCurveTo(x, y, x + r, y);
	ctx.closePath();
}

function drawNotes(ctx: CanvasRenderingContext2D, notes: MergeNote[], W: number, H: number) {
	for (const note of notes) {
		const x = note.relativeX * W;
		const y = note.relativeY * H;
		const w = note.width ?? 200;
		const h = note.height ?? 150;
		ctx.save();
		roundedRect(ctx, x, y, w, h);
		ctx.fillStyle = note.backgroundColor || '#FFF59D';
		ctx.shadowColor = 'rgba(0, 0, 0, 0.1)';
		ctx.shadowBlur = 8;
		ctx.shadowOffsetX = 0;
		ctx.shadowOffsetY = 4;
		ctx.fill();
		ctx.shadowColor = 'transparent';
		ctx.shadowBlur = 0;
		ctx.shadowOffsetY = 0;
		ctx.strokeStyle = 'rgba(0, 0, 0, 0.2)';
		ctx.lineWidth = 1;
		ctx.stroke();
		ctx.clip();
		const size = note.fontSize ?? 14;
		ctx.font = `${size}px ${note.fontFamily ?? 'ReenieBeanie, cursive'}`;
		ctx.fillStyle = '#000';
		ctx.textBaseline = 'alphabetic';
		const lines = wrapNoteText(note.text ?? '', w - 32, (s) => ctx.measureText(s).width);
		lines.forEach((line, i) => ctx.fillText(line, x + 8, y + 32 + i * 1.2 * size));
		ctx.restore();
	}
}

/**
 * Draws the five layers, bottom to top, onto a context whose canvas is
 * `MERGE_SCALE` times the page (W × H page units).
 */
export async function drawAnnotationLayers(
	ctx: CanvasRenderingContext2D,
	W: number,
	H: number,
	annotations: PageAnnotations,
	decode: SvgDecoder = decodeSvgImage
): Promise<void> {
	await loadFonts(annotations);
	const layer = async (draw: () => void | Promise<void>) => {
		ctx.save();
		ctx.scale(MERGE_SCALE, MERGE_SCALE);
		try {
			await draw();
		} finally {
			ctx.restore();
		}
	};
	await layer(() => drawStrokes(ctx, annotations.strokes));
	await layer(() => drawTexts(ctx, annotations.texts, W, H));
	await layer(() => drawArrows(ctx, annotations.arrows, W, H));
	await layer(() => drawStamps(ctx, annotations.stamps, W, H, decode));
	await layer(() => drawNotes(ctx, annotations.notes, W, H));
}

function newCanvas(width: number, height: number): HTMLCanvasElement {
	const canvas = document.createElement('canvas');
	canvas.width = width;
	canvas.height = height;
	return canvas;
}

/** Page n with all its annotations at twice the page size, or null (no document, any failure). */
export async function getMergedCanvasForPage(
	doc: PDFDocumentProxy | null,
	manager: PDFManager,
	pageNumber: number,
	annotations: PageAnnotations = collectPageAnnotations(pageNumber)
): Promise<HTMLCanvasElement | null> {
	if (!doc) return null;
	try {
		const page = await doc.getPage(pageNumber);
		const viewport = page.getViewport({ scale: 1 });
		const W = viewport.width;
		const H = viewport.height;
		// The page is rendered straight into the picture (no intermediate
		// canvas to copy from): the same result with one full-size bitmap less.
		const result = newCanvas(Math.floor(W * MERGE_SCALE), Math.floor(H * MERGE_SCALE));
		const ctx = result.getContext('2d');
		if (!ctx) return null;
		ctx.save();
		ctx.scale(MERGE_SCALE, MERGE_SCALE);
		try {
			await manager.renderPageToCanvas(page, { canvas: result });
		} finally {
			ctx.restore();
		}
		await drawAnnotationLayers(ctx, W, H, annotations);
		return result;
	} catch {
		return null;
	}
}
