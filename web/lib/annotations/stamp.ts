/**
 * Stamps: catalogue drawings placed on the page. The relative fields are the
 * position of record; `x`, `y` and `size` are displayed pixels at the zoom of
 * the last change. The record, its fields in the project file, its creation,
 * the placing, turning and resizing rules and its painter.
 */
import { getStampById } from './stampCatalogue';
import {
	clamp,
	fieldTable,
	generateId,
	keepBoxInside,
	num,
	type AnnotationKind,
	type SvgDecoder
} from './kind';

/**
 * A placed stamp. The relative fields are its position of record; `x`, `y`
 * and `size` are displayed pixels at the zoom of the last change.
 */
export interface StampPlacement {
	id: string;
	pageNumber: number;
	x: number;
	y: number;
	stampId?: string;
	width: number;
	height: number;
	size: number;
	rotation: number;
	relativeX: number;
	relativeY: number;
	relativeSize: number;
	/** Legacy SVG markup of records without `stampId`. Never inserted as HTML. */
	stamp?: string;
}

// Older records' own markup (`stamp`) is shown and checked but not written.
export const STAMP_FIELDS = fieldTable(
	{
		id: 'string',
		x: 'number',
		y: 'number',
		stampId: 'string',
		size: 'number',
		rotation: 'number',
		relativeX: 'number',
		relativeY: 'number',
		relativeSize: 'number',
		width: 'number',
		height: 'number'
	},
	{ stamp: 'string' }
);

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

/** A new stamp pressed at (a, b) on a W × H displayed page (both positive). */
export function createStamp(
	pageNumber: number,
	stampId: string,
	a: number,
	b: number,
	W: number,
	H: number
): StampPlacement {
	const { x, y } = placeStamp(a, b, W, H);
	return {
		id: generateId('stamp'),
		pageNumber,
		x,
		y,
		stampId,
		width: STAMP_NEW_SIDE,
		height: STAMP_NEW_SIDE,
		size: STAMP_NEW_SIDE,
		rotation: 0,
		relativeX: x / W,
		relativeY: y / H,
		relativeSize: STAMP_NEW_SIDE / Math.min(W, H)
	};
}

/**
 * The side a stamp is shown and exported at, in the unit of W and H: its
 * share of the shorter page side, never below 16 nor above 120.
 */
export const stampSide = (relativeSize: number | undefined, W: number, H: number): number =>
	clamp(num(relativeSize, 0) * Math.min(W, H), STAMP_MIN_SIDE, STAMP_MAX_SIDE);

/** One wheel event: 15° clockwise for a positive vertical delta, anticlockwise otherwise. */
export function rotateStamp(rotation: number, deltaY: number): number {
	const step = deltaY > 0 ? STAMP_ROTATION_STEP : -STAMP_ROTATION_STEP;
	return ((((rotation || 0) + step) % 360) + 360) % 360;
}

/**
 * Resizing by the handle grows the side by the larger of the two movements,
 * no further than `room` (what is left of the page right of and below the
 * stamp's corner), so a stamp never grows past the page's edge.
 */
export const resizeStampSide = (
	startSide: number,
	dx: number,
	dy: number,
	room: number = Infinity
): number =>
	clamp(
		Math.min(startSide + Math.max(dx, dy), Math.max(room, STAMP_MIN_SIDE)),
		STAMP_MIN_SIDE,
		STAMP_MAX_SIDE
	);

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

// ---------------------------------------------------------------- painter

/** Stamp picture source: the catalogue, or the record's own legacy markup. */
export interface StampPicture {
	name: string;
	svg: string;
}

export function stampPicture(record: Partial<StampPlacement>): StampPicture | null {
	if (record.stampId) {
		const def = getStampById(record.stampId);
		return def ? { name: def.name, svg: def.svg } : null;
	}
	return record.stamp ? { name: 'Legacy Stamp', svg: record.stamp } : null;
}

export async function paintStamps(
	ctx: CanvasRenderingContext2D,
	stamps: readonly Partial<StampPlacement>[],
	W: number,
	H: number,
	decode: SvgDecoder
) {
	const placed = stamps
		.map((record) => ({ record, picture: stampPicture(record) }))
		.filter(
			(s): s is { record: Partial<StampPlacement>; picture: StampPicture } => s.picture !== null
		);
	// Every picture is decoded before any is drawn, so the layer comes out whole.
	const images = await Promise.all(
		placed.map(({ picture }) => decode(picture.svg).catch(() => null))
	);
	placed.forEach(({ record, picture }, i) => {
		const x = (record.relativeX ?? 0) * W;
		const y = (record.relativeY ?? 0) * H;
		const side = stampSide(record.relativeSize, W, H);
		const image = images[i];
		// Turned about its centre, clockwise, as the page view shows it.
		const turn = num(record.rotation, 0) % 360;
		ctx.save();
		if (turn) {
			ctx.translate(x + side / 2, y + side / 2);
			ctx.rotate((turn * Math.PI) / 180);
			ctx.translate(-(x + side / 2), -(y + side / 2));
		}
		if (image) {
			ctx.drawImage(image, x, y, side, side);
		} else {
			ctx.fillStyle = 'rgba(255, 0, 0, 0.3)';
			ctx.fillRect(x, y, side, side);
			ctx.font = '12px Arial';
			ctx.fillStyle = '#000';
			ctx.fillText(picture.name, x + 5, y + 20);
		}
		ctx.restore();
	});
}

export const stampKind: AnnotationKind<StampPlacement> = {
	member: 'stamps',
	storagePrefix: 'vantirpdf_stamp_annotations',
	idPrefix: 'stamp',
	fields: STAMP_FIELDS,
	required: [],
	canDraw: (r) => typeof r.stampId === 'string' || typeof r.stamp === 'string',
	mergeLayer: 3,
	paint: (ctx, records, { W, H, decode }) => paintStamps(ctx, records, W, H, decode)
};
