/**
 * Sticky notes: coloured paper squares with handwriting, in page units. The
 * record, its fields in the project file, its creation, the drag and resize
 * rules and its painter.
 */
import {
	fieldTable,
	generateId,
	HANDWRITING_FONT,
	keepBoxInside,
	type AnnotationKind,
	type HandwrittenBox
} from './kind';

/** A sticky note; position and size in page units. */
export interface StickyNote extends HandwrittenBox {
	backgroundColor: string;
}

export const NOTE_FIELDS = fieldTable({
	id: 'string',
	x: 'number',
	y: 'number',
	text: 'string',
	fontSize: 'number',
	fontFamily: 'string',
	backgroundColor: 'string',
	width: 'number',
	height: 'number',
	relativeX: 'number',
	relativeY: 'number',
	relativeWidth: 'number',
	relativeHeight: 'number'
});

export const NOTE_WIDTH = 150;
export const NOTE_HEIGHT = 100;
export const NOTE_MIN_WIDTH = 50;
export const NOTE_MIN_HEIGHT = 40;
export const NOTE_CREATION_GUARD_MS = 100;

/** A new note's corner at the press point, pushed inside the page (page units). */
export const placeStickyNote = (px: number, py: number, pageWidth: number, pageHeight: number) =>
	keepBoxInside(px, py, NOTE_WIDTH, NOTE_HEIGHT, pageWidth, pageHeight);

/** A new, empty note pressed at (px, py) page units on a W × H page (both positive). */
export function createStickyNote(
	pageNumber: number,
	px: number,
	py: number,
	backgroundColor: string,
	W: number,
	H: number
): StickyNote {
	const { x, y } = placeStickyNote(px, py, W, H);
	return {
		id: generateId('sticky-note'),
		pageNumber,
		x,
		y,
		text: '',
		fontSize: 24,
		fontFamily: HANDWRITING_FONT,
		backgroundColor,
		width: NOTE_WIDTH,
		height: NOTE_HEIGHT,
		relativeX: x / W,
		relativeY: y / H,
		relativeWidth: NOTE_WIDTH / W,
		relativeHeight: NOTE_HEIGHT / H
	};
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

/**
 * Dragging a note: its corner (x, y), for its width and height, kept on a
 * page of the given width and height, all in page units.
 */
export const dragStickyNote = keepBoxInside;

// ---------------------------------------------------------------- painter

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

/** A word wider than `maxWidth` in pieces that each fit (at least one character each). */
function breakWord(word: string, maxWidth: number, measure: (s: string) => number): string[] {
	const parts: string[] = [];
	let part = '';
	for (const ch of word) {
		if (part !== '' && measure(part + ch) > maxWidth) {
			parts.push(part);
			part = ch;
		} else part += ch;
	}
	return [...parts, part];
}

/**
 * The lines the export draws for a note's text: every line break of the text
 * starts a new line, each paragraph is wrapped as `wrapNoteText` does, and a
 * word wider than the line is first broken between characters, so no text
 * runs out of the note's side.
 */
export function wrapNoteLines(text: string, maxWidth: number, measure: (s: string) => number) {
	const lines: string[] = [];
	for (const paragraph of text.split(/\r\n|\r|\n/)) {
		const words = paragraph
			.split(' ')
			.flatMap((w) => (measure(w) > maxWidth ? breakWord(w, maxWidth, measure) : [w]));
		const wrapped = wrapNoteText(words.join(' '), maxWidth, measure);
		lines.push(...(wrapped.length > 0 ? wrapped : ['']));
	}
	while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
	return lines;
}

/** Where the lines of a note's text go (page units). */
export interface NoteTextLayout {
	lines: string[];
	size: number;
	/** Baseline of the first line below the note's top, and between lines. */
	firstBaseline: number;
	lineHeight: number;
	/** The note's height, grown when the text needs more room. */
	height: number;
}

const NOTE_TEXT_INSET = 8;

/**
 * Lays out a note's text for the export picture: the whole text is always
 * drawn. A note too short for it grows downwards as far as the page allows
 * (`room`); beyond that the text is set smaller until it fits.
 */
export function layoutNoteText(
	text: string,
	width: number,
	height: number,
	room: number,
	fontSize: number,
	measureAt: (s: string, size: number) => number
): NoteTextLayout {
	const layoutAt = (size: number) => {
		const lines = wrapNoteLines(text, width - 32, (s) => measureAt(s, size));
		const firstBaseline = Math.max(32, NOTE_TEXT_INSET + size);
		const lineHeight = 1.2 * size;
		const needed =
			lines.length === 0
				? 0
				: firstBaseline + (lines.length - 1) * lineHeight + 0.3 * size + NOTE_TEXT_INSET;
		return { lines, size, firstBaseline, lineHeight, needed };
	};
	const limit = Math.max(height, room);
	let l = layoutAt(fontSize);
	for (let size = fontSize * 0.9; l.needed > limit && size >= 4; size *= 0.9) l = layoutAt(size);
	const { lines, size, firstBaseline, lineHeight, needed } = l;
	return {
		lines,
		size,
		firstBaseline,
		lineHeight,
		height: Math.max(height, Math.min(needed, limit))
	};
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

const noteFont = (n: Partial<StickyNote>) =>
	`${n.fontSize ?? 14}px ${n.fontFamily ?? HANDWRITING_FONT}`;

export function paintStickyNotes(
	ctx: CanvasRenderingContext2D,
	notes: readonly Partial<StickyNote>[],
	W: number,
	H: number
) {
	for (const note of notes) {
		const x = (note.relativeX ?? 0) * W;
		const y = (note.relativeY ?? 0) * H;
		const w = note.width ?? 200;
		const text = layoutNoteText(
			note.text ?? '',
			w,
			note.height ?? 150,
			H - y,
			note.fontSize ?? 14,
			(s, size) => {
				ctx.font = noteFont({ ...note, fontSize: size });
				return ctx.measureText(s).width;
			}
		);
		const h = text.height;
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
		ctx.font = noteFont({ ...note, fontSize: text.size });
		ctx.fillStyle = '#000';
		ctx.textBaseline = 'alphabetic';
		text.lines.forEach((line, i) =>
			ctx.fillText(line, x + NOTE_TEXT_INSET, y + text.firstBaseline + i * text.lineHeight)
		);
		ctx.restore();
	}
}

export const stickyNoteKind: AnnotationKind<StickyNote> = {
	member: 'stickyNotes',
	storagePrefix: 'vantirpdf_sticky_note_annotations',
	idPrefix: 'sticky-note',
	fields: NOTE_FIELDS,
	required: [],
	mergeLayer: 4,
	fonts: (records) => records.map(noteFont),
	paint: (ctx, records, { W, H }) => paintStickyNotes(ctx, records, W, H)
};
