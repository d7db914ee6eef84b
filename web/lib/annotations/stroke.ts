/**
 * Pen and highlighter strokes: the record, its fields in the project file,
 * its creation from pointer input, the freehand geometry (unit conversion,
 * the eraser's hit test and the Alt cut) and its painter.
 */
import { clamp, fieldTable, type AnnotationKind, type PaintPage, type Point } from './kind';

export type StrokeTool = 'pencil' | 'highlight';

/** One pen or highlighter stroke; points in page units. */
export interface DrawingPath {
	tool: StrokeTool;
	color: string;
	lineWidth: number;
	points: Point[];
	pageNumber: number;
	// Carried by strokes from older project files; kept, never used here.
	highlightColor?: string;
	highlightOpacity?: number;
	viewerScale?: number;
}

export const STROKE_FIELDS = fieldTable({
	tool: 'string',
	color: 'string',
	lineWidth: 'number',
	points: 'points',
	highlightColor: 'any',
	highlightOpacity: 'any',
	viewerScale: 'any'
});

/** A finished stroke from its displayed-pixel points at `scale`. */
export function createStroke(
	tool: StrokeTool,
	color: string,
	lineWidth: number,
	displayed: readonly { x: number; y: number; pressure?: number }[],
	scale: number,
	pageNumber: number
): DrawingPath {
	return {
		tool,
		color,
		lineWidth,
		points: displayed.map((p) => toPagePoint(p, scale)),
		pageNumber
	};
}

export interface XY {
	x: number;
	y: number;
}

export interface Segment {
	start: XY;
	end: XY;
}

export interface Bounds {
	x: number;
	y: number;
	width: number;
	height: number;
}

export const DEFAULT_HIT_TOLERANCE = 20;

// ---------------------------------------------------------------------------
// Units: displayed pixels = page units × scale

/** A displayed-pixel point (with pressure) in page units at `scale`. */
export function toPagePoint(p: { x: number; y: number; pressure?: number }, scale: number): Point {
	return { x: p.x / scale, y: p.y / scale, pressure: p.pressure ?? 1 };
}

/** A page-unit point in displayed pixels at `scale`. */
export function toDisplayPoint(p: XY, scale: number): XY {
	return { x: p.x * scale, y: p.y * scale };
}

/**
 * The eraser's reach in page units: `eraserSize` displayed pixels at every
 * zoom. A zoom that is not positive counts as 1.
 */
export function eraserTolerance(eraserSize: number, scale: number): number {
	return eraserSize / (scale > 0 ? scale : 1);
}

/**
 * A pointer position relative to an element box, in displayed pixels, with
 * the pressure (1 when the device reports 0) and the relative position.
 */
export function pointFromClient(
	clientX: number,
	clientY: number,
	pressure: number,
	box: { left: number; top: number; width: number; height: number }
): { x: number; y: number; pressure: number; relativeX: number; relativeY: number } {
	const x = clientX - box.left;
	const y = clientY - box.top;
	return {
		x,
		y,
		pressure: pressure || 1,
		relativeX: box.width ? x / box.width : 0,
		relativeY: box.height ? y / box.height : 0
	};
}

// ---------------------------------------------------------------------------
// Bounds and distances

export function getPathBounds(points: readonly XY[]): Bounds {
	if (points.length === 0) return { x: 0, y: 0, width: 0, height: 0 };
	let minX = Infinity;
	let minY = Infinity;
	let maxX = -Infinity;
	let maxY = -Infinity;
	for (const p of points) {
		if (p.x < minX) minX = p.x;
		if (p.y < minY) minY = p.y;
		if (p.x > maxX) maxX = p.x;
		if (p.y > maxY) maxY = p.y;
	}
	return { x: minX, y: minY, width: maxX - minX, height: maxY - minY };
}

function distance(a: XY, b: XY): number {
	return Math.hypot(a.x - b.x, a.y - b.y);
}

export function pointToLineSegmentDistance(p: XY, seg: Segment): number {
	const dx = seg.end.x - seg.start.x;
	const dy = seg.end.y - seg.start.y;
	const lengthSq = dx * dx + dy * dy;
	if (lengthSq === 0) return distance(p, seg.start);
	const k = clamp(((p.x - seg.start.x) * dx + (p.y - seg.start.y) * dy) / lengthSq, 0, 1);
	return distance(p, { x: seg.start.x + k * dx, y: seg.start.y + k * dy });
}

/** Least of the four endpoint-to-other-segment distances (no crossing test). */
export function minimumDistanceBetweenLines(s: Segment, t: Segment): number {
	return Math.min(
		pointToLineSegmentDistance(s.start, t),
		pointToLineSegmentDistance(s.end, t),
		pointToLineSegmentDistance(t.start, s),
		pointToLineSegmentDistance(t.end, s)
	);
}

// ---------------------------------------------------------------------------
// Hit test of the plain eraser

/** Within `tolerance` of each other, or crossing. Parallel segments never cross. */
export function lineSegmentsIntersect(
	s: Segment,
	t: Segment,
	tolerance = DEFAULT_HIT_TOLERANCE
): boolean {
	if (minimumDistanceBetweenLines(s, t) <= tolerance) return true;
	const sdx = s.end.x - s.start.x;
	const sdy = s.end.y - s.start.y;
	const tdx = t.end.x - t.start.x;
	const tdy = t.end.y - t.start.y;
	const d = sdx * tdy - sdy * tdx;
	if (Math.abs(d) < 0.0001) return false;
	const ox = s.start.x - t.start.x;
	const oy = s.start.y - t.start.y;
	const u = (tdx * oy - tdy * ox) / d;
	const v = (sdx * oy - sdy * ox) / d;
	return u >= 0 && u <= 1 && v >= 0 && v <= 1;
}

function hasSegments(points: unknown): points is XY[] {
	return Array.isArray(points) && points.length >= 2;
}

/** True when any segment of `a` meets any segment of `b` (both point lists). */
export function pathsIntersect(
	a: readonly XY[],
	b: readonly XY[],
	tolerance = DEFAULT_HIT_TOLERANCE
): boolean {
	if (!hasSegments(a) || !hasSegments(b)) return false;
	for (let i = 0; i < a.length - 1; i++) {
		const s = { start: a[i], end: a[i + 1] };
		for (let j = 0; j < b.length - 1; j++) {
			if (lineSegmentsIntersect(s, { start: b[j], end: b[j + 1] }, tolerance)) return true;
		}
	}
	return false;
}

// ---------------------------------------------------------------------------
// The Alt cut

function boxesOverlap(a: Bounds, b: Bounds, grow: number): boolean {
	return !(
		a.x - grow > b.x + b.width + grow ||
		b.x - grow > a.x + a.width + grow ||
		a.y - grow > b.y + b.height + grow ||
		b.y - grow > a.y + a.height + grow
	);
}

/**
 * Cuts the parts of a stroke within `tolerance` of the eraser path away and
 * returns the remaining runs of at least two points as strokes of their own
 * (same tool, colour, width and page), in order; none when all was erased.
 */
export function splitPathAtEraser(
	stroke: DrawingPath,
	eraser: readonly XY[],
	tolerance: number
): DrawingPath[] {
	const points = stroke.points;
	if (!hasSegments(points) || !hasSegments(eraser)) return [stroke];
	if (!boxesOverlap(getPathBounds(points), getPathBounds(eraser), tolerance)) return [stroke];

	const eraserSegments: Segment[] = [];
	for (let j = 0; j < eraser.length - 1; j++) {
		eraserSegments.push({ start: eraser[j], end: eraser[j + 1] });
	}
	const erased = (seg: Segment): boolean =>
		eraserSegments.some((e) => minimumDistanceBetweenLines(seg, e) <= tolerance);

	const pieces: DrawingPath[] = [];
	let run: Point[] | null = null;
	const close = () => {
		if (run && run.length >= 2) pieces.push({ ...stroke, points: run });
		run = null;
	};
	for (let i = 0; i < points.length - 1; i++) {
		if (erased({ start: points[i], end: points[i + 1] })) {
			close();
		} else {
			if (!run) run = [points[i]];
			run.push(points[i + 1]);
		}
	}
	close();
	return pieces;
}

/**
 * One eraser pass over a page's strokes (page units). Plain: strokes that the
 * eraser touches are dropped whole. Alt (`split`): touched pen and
 * highlighter strokes are replaced in place by their remaining pieces.
 */
export function erasePaths(
	paths: readonly DrawingPath[],
	eraser: readonly XY[],
	tolerance: number,
	split: boolean
): DrawingPath[] {
	if (!split) return paths.filter((p) => !pathsIntersect(p.points, eraser, tolerance));
	return paths.flatMap((p) => {
		if (p.tool !== 'pencil' && p.tool !== 'highlight') return [p];
		if (!pathsIntersect(p.points, eraser, tolerance)) return [p];
		return splitPathAtEraser(p, eraser, tolerance);
	});
}

// ---------------------------------------------------------------------------
// Painter

/** Strokes in the merged picture: highlighter three times as wide, multiplied at 30 %. */
export function paintStrokes(
	ctx: CanvasRenderingContext2D,
	strokes: readonly Partial<DrawingPath>[]
) {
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

export const strokeKind: AnnotationKind<DrawingPath> = {
	member: 'drawings',
	storagePrefix: 'vantirpdf_drawings',
	idPrefix: null,
	fields: STROKE_FIELDS,
	required: ['points'],
	mergeLayer: 0,
	paint: (ctx, records, _page: PaintPage) => paintStrokes(ctx, records)
};
