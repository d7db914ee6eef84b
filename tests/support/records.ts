// Records the web unit tests build again and again: strokes, arrows, a
// shared document's record, the five annotation collections and the table
// of share refusals with the messages users see. Each builder takes the
// fields a test cares about over its defaults.
import {
	arrowAnnotations,
	drawingPaths,
	stampAnnotations,
	stickyNotes,
	textAnnotations
} from '$lib/stores/annotations';
import type { ArrowAnnotation, DrawingPath } from '$lib/annotations';
import type { LookupRefusal, SharedPDF } from '$lib/utils/share/shareRecord';

/** A short horizontal pen stroke starting at x, for tests that count strokes. */
export const penStroke = (x: number, pageNumber = 1): DrawingPath => ({
	tool: 'pencil',
	color: '#2D3748',
	lineWidth: 2,
	points: [
		{ x, y: 10, pressure: 1 },
		{ x: x + 10, y: 10, pressure: 1 }
	],
	pageNumber
});

/** A stroke between two points (x, y, pressure), page 1 unless given. */
export const stroke = (
	from: [number, number, number],
	to: [number, number, number],
	over: Partial<DrawingPath> = {}
): DrawingPath => ({
	tool: 'pencil',
	color: '#2D3748',
	lineWidth: 2,
	points: [
		{ x: from[0], y: from[1], pressure: from[2] },
		{ x: to[0], y: to[1], pressure: to[2] }
	],
	pageNumber: 1,
	...over
});

/** An arrow from the page's corner to (x2, y2), a tenth of the page along. */
export const arrow = (over: Partial<ArrowAnnotation> = {}): ArrowAnnotation => ({
	id: 'arrow-1',
	pageNumber: 1,
	x1: 0,
	y1: 0,
	x2: 50,
	y2: 50,
	relativeX1: 0,
	relativeY1: 0,
	relativeX2: 0.1,
	relativeY2: 0.1,
	stroke: '#000000',
	strokeWidth: 2,
	arrowHead: true,
	...over
});

export const SHARE_TOKEN = '69aff1b2000fa1234567';

/** A shared document's record as a viewer receives it. */
export const sharedPDF = (over: Partial<SharedPDF> = {}): SharedPDF => ({
	$id: 'doc-1',
	shareId: SHARE_TOKEN,
	originalFileName: 'Lecture.pdf',
	pdfStorageId: 'file-1',
	createdAt: '2026-03-10T09:15:30.250Z',
	isPublic: true,
	downloadCount: 1,
	viewOnly: false,
	allowDownloading: true,
	metadata: { fileSize: 1000, pageCount: 2, hasAnnotations: true },
	...over
});

/** The five annotation collections, strokes first. */
export const ANNOTATION_STORES = [
	drawingPaths,
	textAnnotations,
	stickyNotes,
	stampAnnotations,
	arrowAnnotations
] as const;

/** Empties every annotation collection. */
export function clearAnnotations(): void {
	for (const store of ANNOTATION_STORES) store.set({});
}

/** Refusals of the share lookup and the message each one shows. */
export const SHARE_REFUSALS: [LookupRefusal, string][] = [
	[
		{ errorType: 'SHARE_NOT_FOUND' },
		'Share not found. The link may be invalid or the shared PDF may have been deleted.'
	],
	[
		{ errorType: 'PASSWORD_REQUIRED' },
		'This shared PDF is password protected. Please provide the password.'
	],
	[
		{ errorType: 'INVALID_PASSWORD' },
		'Invalid password. Please check your password and try again.'
	],
	[
		{ errorType: 'DOWNLOAD_LIMIT_EXCEEDED', downloadCount: 3, maxDownloads: 3 },
		'Download limit reached. This PDF has been accessed 3 time(s) out of 3 allowed.'
	]
];
