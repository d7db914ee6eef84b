/**
 * What every annotation kind shares: its place in the stores and the project
 * file, its field table, and the small arithmetic the overlays have in common.
 * A kind module (stroke, textBox, stickyNote, stamp, arrow) fills in an
 * `AnnotationKind`; the registry in `index.ts` lists them.
 */

/** A pointer position in page units (one unit per PDF point, y downwards). */
export interface Point {
	x: number;
	y: number;
	pressure: number;
}

/** A handwritten box (text box, sticky note): position and size in page units. */
export interface HandwrittenBox {
	id: string;
	pageNumber: number;
	x: number;
	y: number;
	text: string;
	fontSize: number;
	fontFamily: string;
	width: number;
	height: number;
	relativeX: number;
	relativeY: number;
	relativeWidth: number;
	relativeHeight: number;
}

/** Page number (1-based) → that page's records in drawing order. */
export type PageMap<T> = Record<number, T[]>;

/** The name of a collection: the project file's member and the store's name. */
export type KindMember = 'drawings' | 'textAnnotations' | 'stickyNotes' | 'stamps' | 'arrows';

/**
 * A field's type as the interface relies on it. `points` is a list of
 * {x, y, pressure}; `any` is carried as it comes.
 */
export type FieldType = 'number' | 'string' | 'boolean' | 'points' | 'any';

/**
 * One field of a kind: its type, and whether the project file writes it
 * (fields a file does not write are still type-checked when a file has them).
 */
export interface FieldSpec {
	type: FieldType;
	written: boolean;
}

/** A kind's fields in the order the project file writes them. */
export type FieldTable = Readonly<Record<string, FieldSpec>>;

/** Builds a field table: `written` fields first in their order, then the kept-only ones. */
export function fieldTable(
	written: Record<string, FieldType>,
	checkedOnly: Record<string, FieldType> = {}
): FieldTable {
	const table: Record<string, FieldSpec> = {};
	for (const [name, type] of Object.entries(written)) table[name] = { type, written: true };
	for (const [name, type] of Object.entries(checkedOnly)) table[name] = { type, written: false };
	return Object.freeze(table);
}

export type IdPrefix = 'text' | 'sticky-note' | 'stamp' | 'arrow';

/** Decodes SVG text into something drawImage takes; rejects when it cannot. */
export type SvgDecoder = (svg: string) => Promise<CanvasImageSource>;

/** What a painter gets besides its records: the page size in page units. */
export interface PaintPage {
	W: number;
	H: number;
	decode: SvgDecoder;
}

/** One annotation kind, as the stores, the project file and the page merge see it. */
export interface AnnotationKind<T extends object = object> {
	member: KindMember;
	/** Local-storage prefix of its per-document entry. */
	storagePrefix: string;
	/** Id form of its records; strokes have none. */
	idPrefix: IdPrefix | null;
	fields: FieldTable;
	/** Fields a record must hold (after null fields are dropped) to be drawn at all. */
	required: readonly string[];
	/** A further test a record must pass to be drawn (stamps: a picture to show). */
	canDraw?: (record: Record<string, unknown>) => boolean;
	/** Position in the merged page picture, bottom (0) to top. */
	mergeLayer: number;
	/** The CSS font strings its records draw with, so the picture waits for them. */
	fonts?: (records: readonly T[]) => string[];
	/** Draws the page's records onto a context in page units. */
	paint: (
		ctx: CanvasRenderingContext2D,
		records: readonly T[],
		page: PaintPage
	) => void | Promise<void>;
}

// ---------------------------------------------------------------------------
// Shared by several kinds

export const HANDWRITING_FONT = 'ReenieBeanie, cursive';

export const clamp = (v: number, lo: number, hi: number): number => Math.min(Math.max(v, lo), hi);

/** A value as a fraction of a page length; 0 when the length is not known yet. */
export const relative = (value: number, length: number): number =>
	length > 0 ? value / length : 0;

/** A zoom that is not positive counts as 1. */
export const effectiveZoom = (zoom: number): number =>
	zoom > 0 && Number.isFinite(zoom) ? zoom : 1;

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

/** Record ids: "<prefix><ms><sep><up to nine base-36 characters>". */
export function generateId(kind: IdPrefix): string {
	const sep = kind === 'text' ? '_' : '-';
	const random = Math.random().toString(36).substring(2, 11);
	return `${kind}${sep}${Date.now()}${sep}${random}`;
}

/** A number read from a record: a finite number, else the fallback. */
export const num = (v: unknown, fallback: number): number =>
	typeof v === 'number' && Number.isFinite(v) ? v : fallback;
