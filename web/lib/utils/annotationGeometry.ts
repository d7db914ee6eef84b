/**
 * Pure arithmetic of the four overlay kinds: text boxes and sticky notes live
 * in page units, stamps and arrows in displayed pixels with relative fields as
 * their position of record. Components stay thin and these rules are tested
 * as tables.
 */

export const clamp = (v: number, lo: number, hi: number): number => Math.min(Math.max(v, lo), hi);

/** A value as a fraction of a page length; 0 when the length is not known yet. */
export const relative = (value: number, length: number): number => (length ? value / length : 0);

/**
 * The corner of a w × h box moved as close to (x, y) as keeps it inside a
 * W × H area; a box larger than the area sits at 0.
 */
export const keepBoxInside = (
	x: number,
	y: number,
	w: number,
	h: number,
	W: number,
	H: number
): { x: number; y: number } => ({
	x: Math.max(0, Math.min(x, W - w)),
	y: Math.max(0, Math.min(y, H - h))
});

// ---------------------------------------------------------------- text boxes

export const TEXT_DEFAULT_WIDTH = 200;
export const TEXT_DEFAULT_HEIGHT = 80;
export const TEXT_DEFAULT_FONT_SIZE = 24;
export const TEXT_MIN_WIDTH = 120;
export const TEXT_MAX_WIDTH = 400;
export const TEXT_MIN_HEIGHT = 60;
export const TEXT_MAX_HEIGHT = 120;
export const HANDWRITING_FONT = 'ReenieBeanie, cursive';

/** A zoom that is not positive counts as 1. */
export const effectiveZoom = (zoom: number): number =>
	zoom > 0 && Number.isFinite(zoom) ? zoom : 1;

/** The font size a text box takes from its size when resized. */
export const textBoxFontSize = (width: number, height: number): number =>
	Math.max(12, Math.min(0.12 * width, 0.4 * height, 48));

/** The size a text box is fitted to when an edit is saved. */
export function fitTextBoxAfterEdit(
	scrollWidth: number,
	scrollHeight: number,
	zoom: number
): { width: number; height: number } {
	const z = effectiveZoom(zoom);
	return {
		width: clamp(scrollWidth / z + 12, TEXT_MIN_WIDTH, TEXT_MAX_WIDTH),
		height: clamp(scrollHeight / z + 8, TEXT_MIN_HEIGHT, TEXT_MAX_HEIGHT)
	};
}

export type TextResizeHandle = 'se' | 'e' | 's' | 'w' | 'n';

export interface BoxGeometry {
	x: number;
	y: number;
	width: number;
	height: number;
}

/**
 * Resizing from a handle; dx, dy are the pointer's movement in page units.
 * The "w" and "n" handles keep the opposite edge in place when a limit is met.
 */
export function resizeTextBox(
	handle: TextResizeHandle,
	start: BoxGeometry,
	dx: number,
	dy: number
): BoxGeometry & { fontSize: number } {
	const { x: x0, y: y0, width: w0, height: h0 } = start;
	let width = w0;
	let height = h0;
	let x = x0;
	let y = y0;
	if (handle === 'se' || handle === 'e') width = w0 + dx;
	if (handle === 'se' || handle === 's') height = h0 + dy;
	if (handle === 'w') {
		width = w0 - dx;
		x = x0 + dx;
	}
	if (handle === 'n') {
		height = h0 - dy;
		y = y0 + dy;
	}
	const cw = clamp(width, TEXT_MIN_WIDTH, TEXT_MAX_WIDTH);
	const ch = clamp(height, TEXT_MIN_HEIGHT, TEXT_MAX_HEIGHT);
	if (handle === 'w' && cw !== width) x = x0 + w0 - cw;
	if (handle === 'n' && ch !== height) y = y0 + h0 - ch;
	return { x, y, width: cw, height: ch, fontSize: textBoxFontSize(cw, ch) };
}

/**
 * Moving a text box: start position plus pointer movement, clamped in displayed
 * pixels so that at least 100 × 20 px of the box's corner stay on the page,
 * whatever the box's size.
 */
export function moveTextBoxDisplayed(
	startX: number,
	startY: number,
	dxPx: number,
	dyPx: number,
	displayWidth: number,
	displayHeight: number
): { x: number; y: number } {
	return keepBoxInside(startX + dxPx, startY + dyPx, 100, 20, displayWidth, displayHeight);
}

// ---------------------------------------------------------------- sticky notes

export const NOTE_WIDTH = 150;
export const NOTE_HEIGHT = 100;
export const NOTE_MIN_WIDTH = 50;
export const NOTE_MIN_HEIGHT = 40;
export const NOTE_CREATION_GUARD_MS = 100;

/** A new note's corner at the press point, pushed inside the page (page units). */
export function placeStickyNote(
	px: number,
	py: number,
	pageWidth: number,
	pageHeight: number
): { x: number; y: number } {
	return keepBoxInside(px, py, NOTE_WIDTH, NOTE_HEIGHT, pageWidth, pageHeight);
}

export const stickyNoteFontSize = (width: number, height: number): number =>
	Math.max(8, Math.min(0.16 * width, 0.4 * height, 32));

/** Resizing a note; dx, dy in page units. No upper limit. */
export function resizeStickyNote(
	startWidth: number,
	startHeight: number,
	dx: number,
	dy: number
): { width: number; height: number; fontSize: number } {
	const width = Math.max(NOTE_MIN_WIDTH, startWidth + dx);
	const height = Math.max(NOTE_MIN_HEIGHT, startHeight + dy);
	return { width, height, fontSize: stickyNoteFontSize(width, height) };
}

/** Dragging a note: the corner in page units, kept on the page. */
export function dragStickyNote(
	cornerX: number,
	cornerY: number,
	noteWidth: number,
	noteHeight: number,
	pageWidth: number,
	pageHeight: number
): { x: number; y: number } {
	return keepBoxInside(cornerX, cornerY, noteWidth, noteHeight, pageWidth, pageHeight);
}

// ---------------------------------------------------------------- stamps

export const STAMP_NEW_SIDE = 32;
export const STAMP_MIN_SIDE = 16;
export const STAMP_MAX_SIDE = 120;
export const STAMP_ROTATION_STEP = 15;
export const STAMP_PLACEMENT_GUARD_MS = 100;

/** A new 32-pixel stamp centred on the press point, pushed inside the page. */
export function placeStamp(a: number, b: number, W: number, H: number): { x: number; y: number } {
	const half = STAMP_NEW_SIDE / 2;
	return keepBoxInside(a - half, b - half, STAMP_NEW_SIDE, STAMP_NEW_SIDE, W, H);
}

/** The side a stamp is shown (and exported) at: never below 16 nor above 120. */
export const stampSide = (relativeSize: number, W: number, H: number): number =>
	clamp((relativeSize || 0) * Math.min(W, H), STAMP_MIN_SIDE, STAMP_MAX_SIDE);

/** One wheel event: 15° clockwise for a positive vertical delta, anticlockwise otherwise. */
export function rotateStamp(rotation: number, deltaY: number): number {
	const step = deltaY > 0 ? STAMP_ROTATION_STEP : -STAMP_ROTATION_STEP;
	const r = ((((rotation || 0) + step) % 360) + 360) % 360;
	return r;
}

/** Resizing by the handle grows the side by the larger of the two movements. */
export const resizeStampSide = (startSide: number, dx: number, dy: number): number =>
	clamp(startSide + Math.max(dx, dy), STAMP_MIN_SIDE, STAMP_MAX_SIDE);

/** Dragging a stamp: its corner kept on the page (displayed pixels). */
export function dragStamp(
	cornerX: number,
	cornerY: number,
	side: number,
	W: number,
	H: number
): { x: number; y: number } {
	return keepBoxInside(cornerX, cornerY, side, side, W, H);
}

interface StampLike {
	x?: number;
	y?: number;
	size?: number;
	relativeX?: number;
	relativeY?: number;
	relativeSize?: number;
}

/**
 * The absolute fields a stamp should hold at this displayed page size, or null
 * when the record already holds them (so following the zoom writes nothing).
 */
export function stampFollowZoom(
	rec: StampLike,
	W: number,
	H: number
): { x: number; y: number; size: number } | null {
	if (!(W > 0 && H > 0)) return null;
	const x = (rec.relativeX ?? 0) * W;
	const y = (rec.relativeY ?? 0) * H;
	const size = (rec.relativeSize ?? 0) * Math.min(W, H);
	if (x === rec.x && y === rec.y && size === rec.size) return null;
	return { x, y, size };
}

// ---------------------------------------------------------------- arrows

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
