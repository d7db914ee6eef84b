/**
 * Text boxes: handwriting straight on the page, position and size in page
 * units. The record, its fields in the project file, its creation, the
 * resize and move rules and its painter.
 */
import {
	clamp,
	effectiveZoom,
	fieldTable,
	generateId,
	HANDWRITING_FONT,
	keepBoxInside,
	relative,
	type AnnotationKind,
	type HandwrittenBox
} from './kind';

/** A text box; position and size in page units. */
export interface TextAnnotation extends HandwrittenBox {
	color: string;
}

// The project file leaves the sizes out: an imported box takes the default size.
export const TEXT_FIELDS = fieldTable(
	{
		id: 'string',
		x: 'number',
		y: 'number',
		text: 'string',
		fontSize: 'number',
		color: 'string',
		fontFamily: 'string',
		relativeX: 'number',
		relativeY: 'number'
	},
	{ width: 'number', height: 'number', relativeWidth: 'number', relativeHeight: 'number' }
);

export const TEXT_DEFAULT_WIDTH = 200;
export const TEXT_DEFAULT_HEIGHT = 80;
export const TEXT_DEFAULT_FONT_SIZE = 24;
export const TEXT_MIN_WIDTH = 120;
export const TEXT_MAX_WIDTH = 400;
export const TEXT_MIN_HEIGHT = 60;
export const TEXT_MAX_HEIGHT = 120;

/** A new, empty box with its corner at (x, y) page units on a W × H page. */
export function createTextBox(
	pageNumber: number,
	x: number,
	y: number,
	color: string,
	W: number,
	H: number
): TextAnnotation {
	return {
		id: generateId('text'),
		pageNumber,
		x,
		y,
		text: '',
		fontSize: TEXT_DEFAULT_FONT_SIZE,
		color,
		fontFamily: HANDWRITING_FONT,
		width: TEXT_DEFAULT_WIDTH,
		height: TEXT_DEFAULT_HEIGHT,
		relativeX: relative(x, W),
		relativeY: relative(y, H),
		relativeWidth: relative(TEXT_DEFAULT_WIDTH, W),
		relativeHeight: relative(TEXT_DEFAULT_HEIGHT, H)
	};
}

/** The box's corner in page units: x and y, or the relative position when either is missing. */
export function textBoxCorner(
	r: Partial<TextAnnotation>,
	W: number,
	H: number
): { x: number; y: number } {
	return typeof r.x === 'number' && typeof r.y === 'number'
		? { x: r.x, y: r.y }
		: { x: (r.relativeX ?? 0) * W, y: (r.relativeY ?? 0) * H };
}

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

const textFont = (t: Partial<TextAnnotation>) =>
	`${t.fontSize ?? TEXT_DEFAULT_FONT_SIZE}px ${t.fontFamily ?? HANDWRITING_FONT}`;

export function paintTextBoxes(
	ctx: CanvasRenderingContext2D,
	texts: readonly Partial<TextAnnotation>[],
	W: number,
	H: number
) {
	for (const t of texts) {
		const { x, y } = textBoxCorner(t, W, H);
		const size = t.fontSize ?? TEXT_DEFAULT_FONT_SIZE;
		ctx.font = textFont(t);
		ctx.fillStyle = t.color ?? '#000000';
		ctx.textBaseline = 'top';
		(t.text ?? '').split('\n').forEach((line, i) => ctx.fillText(line, x, y + i * size * 1.2));
	}
}

export const textBoxKind: AnnotationKind<TextAnnotation> = {
	member: 'textAnnotations',
	storagePrefix: 'vantirpdf_text_annotations',
	idPrefix: 'text',
	fields: TEXT_FIELDS,
	required: [],
	mergeLayer: 1,
	fonts: (records) => records.map(textFont),
	paint: (ctx, records, { W, H }) => paintTextBoxes(ctx, records, W, H)
};
