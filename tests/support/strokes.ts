import type { DrawingPath } from '$lib/stores/drawing';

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
