/**
 * Arrows, head at the end. The relative fields are the position of record;
 * `x1`..`y2` are displayed pixels at the zoom of the last change. The record,
 * its fields in the project file, its creation, the move and follow rules,
 * the on-screen head and its painter.
 */
import { clamp, fieldTable, generateId, relative, type AnnotationKind } from './kind';

/**
 * An arrow, head at the end. The relative fields are its position of record;
 * `x1`..`y2` are displayed pixels at the zoom of the last change.
 */
export interface ArrowAnnotation {
	id: string;
	pageNumber: number;
	x1: number;
	y1: number;
	x2: number;
	y2: number;
	relativeX1: number;
	relativeY1: number;
	relativeX2: number;
	relativeY2: number;
	stroke: string;
	strokeWidth: number;
	arrowHead: boolean;
}

export const ARROW_FIELDS = fieldTable({
	id: 'string',
	x1: 'number',
	y1: 'number',
	x2: 'number',
	y2: 'number',
	stroke: 'string',
	strokeWidth: 'number',
	arrowHead: 'boolean',
	relativeX1: 'number',
	relativeY1: 'number',
	relativeX2: 'number',
	relativeY2: 'number'
});

export const ARROW_DEFAULT_OFFSET = 50;
export const ARROW_DEFAULT_STROKE = '#2D3748';
export const ARROW_DEFAULT_WIDTH = 3;

export interface ArrowEnds {
	x1: number;
	y1: number;
	x2: number;
	y2: number;
}

export function clampToPage(x: number, y: number, W: number, H: number): { x: number; y: number } {
	return { x: clamp(x, 0, W), y: clamp(y, 0, H) };
}

export function arrowRelative(
	ends: ArrowEnds,
	W: number,
	H: number
): { relativeX1: number; relativeY1: number; relativeX2: number; relativeY2: number } {
	return {
		relativeX1: relative(ends.x1, W),
		relativeY1: relative(ends.y1, H),
		relativeX2: relative(ends.x2, W),
		relativeY2: relative(ends.y2, H)
	};
}

/** A new arrow's ends: the press point and a default end 50 px right and below. */
export function newArrowEnds(a: number, b: number): ArrowEnds {
	return { x1: a, y1: b, x2: a + ARROW_DEFAULT_OFFSET, y2: b + ARROW_DEFAULT_OFFSET };
}

/** A new arrow pressed at (a, b) on a W × H displayed page (both positive). */
export function createArrow(
	pageNumber: number,
	a: number,
	b: number,
	stroke: string,
	strokeWidth: number,
	W: number,
	H: number
): ArrowAnnotation {
	const ends = newArrowEnds(a, b);
	return {
		id: generateId('arrow'),
		pageNumber,
		...ends,
		...arrowRelative(ends, W, H),
		stroke: stroke || ARROW_DEFAULT_STROKE,
		strokeWidth: strokeWidth || ARROW_DEFAULT_WIDTH,
		arrowHead: true
	};
}

/** Moving the whole arrow; null when either end would leave the page (the move is ignored). */
export function moveArrow(
	start: ArrowEnds,
	dx: number,
	dy: number,
	W: number,
	H: number
): ArrowEnds | null {
	const next = { x1: start.x1 + dx, y1: start.y1 + dy, x2: start.x2 + dx, y2: start.y2 + dy };
	const inside = (x: number, y: number) => x >= 0 && x <= W && y >= 0 && y <= H;
	return inside(next.x1, next.y1) && inside(next.x2, next.y2) ? next : null;
}

interface ArrowLike extends Partial<ArrowEnds> {
	relativeX1?: number;
	relativeY1?: number;
	relativeX2?: number;
	relativeY2?: number;
}

/** The ends an arrow should hold at this displayed page size, or null when unchanged. */
export function arrowFollowZoom(rec: ArrowLike, W: number, H: number): ArrowEnds | null {
	if (!(W > 0 && H > 0)) return null;
	const next = {
		x1: (rec.relativeX1 ?? 0) * W,
		y1: (rec.relativeY1 ?? 0) * H,
		x2: (rec.relativeX2 ?? 0) * W,
		y2: (rec.relativeY2 ?? 0) * H
	};
	if (next.x1 === rec.x1 && next.y1 === rec.y1 && next.x2 === rec.x2 && next.y2 === rec.y2) {
		return null;
	}
	return next;
}

/**
 * The on-screen head: a triangle with corners (0, 0), (10, 3.5), (0, 7) in
 * stroke-width units, its point (9, 3.5) on the arrow's end, turned along the line.
 */
export function arrowHeadPoints(ends: ArrowEnds, strokeWidth: number): [number, number][] {
	const angle = Math.atan2(ends.y2 - ends.y1, ends.x2 - ends.x1);
	const cos = Math.cos(angle);
	const sin = Math.sin(angle);
	const w = strokeWidth;
	return (
		[
			[0, 0],
			[10, 3.5],
			[0, 7]
		] as [number, number][]
	).map(([u, v]) => {
		const lx = (u - 9) * w;
		const ly = (v - 3.5) * w;
		return [ends.x2 + lx * cos - ly * sin, ends.y2 + lx * sin + ly * cos];
	});
}

// ---------------------------------------------------------------- painter

/** The exported head's corners for a line from (x1,y1) to (x2,y2): tip, then the two back corners. */
export function arrowHeadCorners(x1: number, y1: number, x2: number, y2: number) {
	const angle = Math.atan2(y2 - y1, x2 - x1);
	const size = 10;
	return [
		{ x: x2, y: y2 },
		{ x: x2 - size * Math.cos(angle - Math.PI / 6), y: y2 - size * Math.sin(angle - Math.PI / 6) },
		{ x: x2 - size * Math.cos(angle + Math.PI / 6), y: y2 - size * Math.sin(angle + Math.PI / 6) }
	];
}

export function paintArrows(
	ctx: CanvasRenderingContext2D,
	arrows: readonly Partial<ArrowAnnotation>[],
	W: number,
	H: number
) {
	for (const a of arrows) {
		const x1 = (a.relativeX1 ?? 0) * W;
		const y1 = (a.relativeY1 ?? 0) * H;
		const x2 = (a.relativeX2 ?? 0) * W;
		const y2 = (a.relativeY2 ?? 0) * H;
		ctx.strokeStyle = a.stroke ?? ARROW_DEFAULT_STROKE;
		ctx.fillStyle = a.stroke ?? ARROW_DEFAULT_STROKE;
		ctx.lineWidth = a.strokeWidth ?? ARROW_DEFAULT_WIDTH;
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

export const arrowKind: AnnotationKind<ArrowAnnotation> = {
	member: 'arrows',
	storagePrefix: 'vantirpdf_arrow_annotations',
	idPrefix: 'arrow',
	fields: ARROW_FIELDS,
	required: ['relativeX1', 'relativeY1', 'relativeX2', 'relativeY2'],
	mergeLayer: 2,
	paint: (ctx, records, { W, H }) => paintArrows(ctx, records, W, H)
};
