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
	num,
	relative,
	type AnnotationKind,
	type HandwrittenBox
} from './kind';

/** A text box; position and size in page units. */
export interface TextAnnotation extends HandwrittenBox {
	color: string;
}

// The sizes come last: the box wraps its text at its width, so a box that
// came back at the default size would break its lines elsewhere. A file
// without them still opens at the default size.
export const TEXT_FIELDS = fieldTable({
	id: 'string',
	x: 'number',
	y: 'number',
	text: 'string',
	fontSize: 'number',
	color: 'string',
	fontFamily: 'string',
	relativeX: 'number',
	relativeY: 'number',
	width: 'number',
	height: 'number',
	relativeWidth: 'number',
	relativeHeight: 'number'
});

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

/**
 * Where a box of `width` × `height` page units with its corner at `corner`
 * is shown on a W × H page: moved up and left as far as it would run past
 * the bottom or right edge (never past the top or left one), as a resized
 * stamp stops at the edge. A page of unknown size moves nothing.
 */
export function textBoxShownCorner(
	corner: { x: number; y: number },
	width: number,
	height: number,
	W: number,
	H: number
): { x: number; y: number } {
	return {
		x: W > 0 ? Math.max(0, Math.min(corner.x, W - width)) : corner.x,
		y: H > 0 ? Math.max(0, Math.min(corner.y, H - height)) : corner.y
	};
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

// ---------------------------------------------------------------- layout

/** Line height of a text box, in font sizes. */
export const TEXT_LINE_HEIGHT = 1.2;

/** The CSS font a text box is written in, at its size in page units. */
export const textFont = (t: Partial<TextAnnotation>) =>
	`${t.fontSize ?? TEXT_DEFAULT_FONT_SIZE}px ${t.fontFamily ?? HANDWRITING_FONT}`;

/** What the layout needs of a 2-D context: its font and text measurement. */
export type TextMeasurer = Pick<CanvasRenderingContext2D, 'font' | 'measureText'>;

/**
 * Breaks a text into lines no wider than `maxWidth`: at line breaks, then
 * between words (the spaces at a break are dropped, other spaces kept), and
 * a word wider than a line on its own is cut between characters.
 */
export function wrapTextLines(
	text: string,
	maxWidth: number,
	measure: (s: string) => number
): string[] {
	const lines: string[] = [];
	for (const paragraph of text.split('\n')) {
		let line = '';
		let spaces = '';
		for (const token of paragraph.match(/ +|[^ ]+/g) ?? []) {
			if (token[0] === ' ') {
				spaces += token;
				continue;
			}
			if (measure(line + spaces + token) <= maxWidth) {
				line += spaces + token;
				spaces = '';
				continue;
			}
			if (line !== '') lines.push(line);
			line = '';
			spaces = '';
			if (measure(token) <= maxWidth) {
				line = token;
				continue;
			}
			for (const ch of Array.from(token)) {
				if (line !== '' && measure(line + ch) > maxWidth) {
					lines.push(line);
					line = '';
				}
				line += ch;
			}
		}
		lines.push(line);
	}
	return lines;
}

/** One line of a laid-out text box; positions in page units from the box's top. */
export interface TextBoxLine {
	text: string;
	/** Top of the line's box. */
	top: number;
	/** The line's alphabetic baseline. */
	baseline: number;
}

/** Where a text box's lines go: the one layout of the view, the export picture and reloads. */
export interface TextBoxLayout {
	/**
	 * The box, in page units. x and y are where it is shown: its corner,
	 * moved up and left where needed so the shown box stays on the page.
	 */
	x: number;
	y: number;
	width: number;
	height: number;
	/** The height the box is shown at: its own, or more when its lines need more. */
	shownHeight: number;
	font: string;
	fontSize: number;
	/** Height of one line, in page units. */
	lineHeight: number;
	lines: TextBoxLine[];
}

/**
 * Lays out a text box's text: wrapped at the box's width, one line every
 * 1.2 font sizes from the box's top, each line's text centred in its line
 * the way CSS places it (half the spare line height above the font's ascent),
 * so the view can show the same lines where the export picture draws them.
 * The measurer's font is left set to the box's font.
 */
export function layoutTextBox(
	t: Partial<TextAnnotation>,
	W: number,
	H: number,
	measurer: TextMeasurer
): TextBoxLayout {
	const { x, y } = textBoxCorner(t, W, H);
	const width = t.width ?? TEXT_DEFAULT_WIDTH;
	const height = t.height ?? TEXT_DEFAULT_HEIGHT;
	const fontSize = t.fontSize ?? TEXT_DEFAULT_FONT_SIZE;
	const font = textFont(t);
	const lineHeight = fontSize * TEXT_LINE_HEIGHT;
	measurer.font = font;
	const metrics = measurer.measureText('');
	const ascent = num(metrics.fontBoundingBoxAscent, fontSize * 0.8);
	const descent = num(metrics.fontBoundingBoxDescent, fontSize * 0.2);
	const baseline = (lineHeight - (ascent + descent)) / 2 + ascent;
	const texts = wrapTextLines(t.text ?? '', width, (s) => measurer.measureText(s).width);
	// A box never hides what was typed in it: its stored height is bounded,
	// its text is not, so the shown box reaches down to its last line.
	const shownHeight = Math.max(height, texts.length * lineHeight);
	const shown = textBoxShownCorner({ x, y }, width, shownHeight, W, H);
	return {
		x: shown.x,
		y: shown.y,
		width,
		height,
		shownHeight,
		font,
		fontSize,
		lineHeight,
		lines: texts.map((text, i) => ({
			text,
			top: i * lineHeight,
			baseline: i * lineHeight + baseline
		}))
	};
}

/** Draws text boxes as the view shows them: wrapped at the box's width, every line drawn. */
export function paintTextBoxes(
	ctx: CanvasRenderingContext2D,
	texts: readonly Partial<TextAnnotation>[],
	W: number,
	H: number
) {
	for (const t of texts) {
		const layout = layoutTextBox(t, W, H, ctx);
		ctx.save();
		ctx.fillStyle = t.color ?? '#000000';
		ctx.textBaseline = 'alphabetic';
		for (const line of layout.lines) {
			if (line.text) ctx.fillText(line.text, layout.x, layout.y + line.baseline);
		}
		ctx.restore();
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
