import { describe, expect, it } from 'vitest';
import type { DrawingPath } from './stroke';
import {
	eraserTolerance,
	erasePaths,
	getPathBounds,
	lineSegmentsIntersect,
	minimumDistanceBetweenLines,
	pathsIntersect,
	pointFromClient,
	pointToLineSegmentDistance,
	splitPathAtEraser,
	toDisplayPoint,
	toPagePoint
} from './stroke';

const P = (x: number, y: number) => ({ x, y });
const seg = (x1: number, y1: number, x2: number, y2: number) => ({
	start: P(x1, y1),
	end: P(x2, y2)
});
const line = (...xy: number[]) => {
	const pts = [];
	for (let i = 0; i < xy.length; i += 2) pts.push({ x: xy[i], y: xy[i + 1], pressure: 1 });
	return pts;
};
const stroke = (points: ReturnType<typeof line>, tool: DrawingPath['tool'] = 'pencil') =>
	({ tool, color: '#EF4444', lineWidth: 5, points, pageNumber: 4 }) as DrawingPath;

describe('units', () => {
	it.each([
		[0.5, { x: 60, y: 30 }, { x: 120, y: 60 }],
		[1, { x: 60, y: 30 }, { x: 60, y: 30 }],
		[1.2, { x: 60, y: 30 }, { x: 50, y: 25 }],
		[2, { x: 60, y: 30 }, { x: 30, y: 15 }],
		[3, { x: 60, y: 30 }, { x: 20, y: 10 }]
	])('at zoom %s, displayed %o is page %o and back', (scale, shown, page) => {
		const p = toPagePoint({ ...shown, pressure: 0.4 }, scale);
		expect(p.x).toBeCloseTo(page.x, 10);
		expect(p.y).toBeCloseTo(page.y, 10);
		expect(p.pressure).toBe(0.4);
		const back = toDisplayPoint(p, scale);
		expect(back.x).toBeCloseTo(shown.x, 10);
		expect(back.y).toBeCloseTo(shown.y, 10);
	});

	it('a stroke drawn at 1.5 is twice as long at 3', () => {
		const a = toDisplayPoint(toPagePoint({ x: 30, y: 0 }, 1.5), 3);
		expect(a.x).toBeCloseTo(60, 10);
	});

	it('pointer points are relative to the box; pressure 0 counts as 1; empty boxes give 0', () => {
		const box = { left: 100, top: 50, width: 200, height: 400 };
		expect(pointFromClient(150, 150, 0, box)).toEqual({
			x: 50,
			y: 100,
			pressure: 1,
			relativeX: 0.25,
			relativeY: 0.25
		});
		expect(pointFromClient(150, 150, 0.7, { ...box, width: 0, height: 0 })).toMatchObject({
			pressure: 0.7,
			relativeX: 0,
			relativeY: 0
		});
	});

	it.each([
		[8, 2, 4],
		[8, 1, 8],
		[24, 1.2, 20],
		[8, 0, 8]
	])('eraser size %s at zoom %s reaches %s page units', (size, scale, tol) => {
		expect(eraserTolerance(size, scale)).toBeCloseTo(tol, 10);
	});
});

describe('bounds and distances', () => {
	it('bounds', () => {
		expect(getPathBounds([])).toEqual({ x: 0, y: 0, width: 0, height: 0 });
		expect(getPathBounds([P(5, 9), P(-1, 3), P(2, 12)])).toEqual({
			x: -1,
			y: 3,
			width: 6,
			height: 9
		});
	});

	it.each([
		['inside the projection', P(5, 3), seg(0, 0, 10, 0), 3],
		['before the start', P(-3, 4), seg(0, 0, 10, 0), 5],
		['beyond the end', P(13, -4), seg(0, 0, 10, 0), 5],
		['on the segment', P(7, 0), seg(0, 0, 10, 0), 0],
		['zero-length segment', P(3, 4), seg(0, 0, 0, 0), 5]
	])('point to segment: %s', (_name, p, s, expected) => {
		expect(pointToLineSegmentDistance(p, s)).toBeCloseTo(expected, 10);
	});

	it('segment distance is the least endpoint distance, even when segments cross', () => {
		expect(minimumDistanceBetweenLines(seg(0, 0, 10, 0), seg(5, 2, 5, 9))).toBeCloseTo(2, 10);
		expect(minimumDistanceBetweenLines(seg(0, 0, 100, 100), seg(0, 100, 100, 0))).toBeCloseTo(
			Math.SQRT2 * 50,
			10
		);
	});
});

describe('plain eraser hit test', () => {
	it.each([
		['within tolerance', seg(0, 0, 10, 0), seg(0, 15, 10, 15), 20, true],
		['beyond tolerance, parallel', seg(0, 0, 10, 0), seg(0, 25, 10, 25), 20, false],
		['beyond tolerance, crossing', seg(0, 0, 100, 100), seg(0, 100, 100, 0), 5, true],
		['beyond tolerance, not crossing', seg(0, 0, 100, 0), seg(50, 10, 60, 100), 5, false],
		['lines would cross beyond the segments', seg(0, 0, 10, 0), seg(50, -10, 50, 10), 5, false],
		['default tolerance of 20', seg(0, 0, 10, 0), seg(0, 19, 10, 19), undefined, true]
	])('segments: %s', (_name, s, t, tol, hit) => {
		expect(lineSegmentsIntersect(s, t, tol)).toBe(hit);
	});

	it.each([
		['a 3.9-unit gap at zoom 2, eraser 8', 3.9, true],
		['a 4.1-unit gap at zoom 2, eraser 8', 4.1, false]
	])('paths: %s', (_name, gap, hit) => {
		const tol = eraserTolerance(8, 2);
		expect(pathsIntersect(line(0, 0, 50, 0, 100, 0), line(0, gap, 100, gap), tol)).toBe(hit);
	});

	it('paths of fewer than two points never intersect', () => {
		expect(pathsIntersect(line(0, 0), line(0, 0, 5, 5), 100)).toBe(false);
		expect(pathsIntersect(line(0, 0, 5, 5), [], 100)).toBe(false);
	});
});

describe('Alt cut', () => {
	const long = line(0, 0, 10, 0, 20, 0, 30, 0, 40, 0, 50, 0, 60, 0);
	const across = line(30, -20, 30, 20);

	it('cutting across the middle leaves two strokes with the stroke’s style', () => {
		const pieces = splitPathAtEraser(stroke(long, 'highlight'), across, 4);
		expect(pieces.map((p) => p.points.map((q) => q.x))).toEqual([
			[0, 10, 20],
			[40, 50, 60]
		]);
		for (const p of pieces) {
			expect(p).toMatchObject({
				tool: 'highlight',
				color: '#EF4444',
				lineWidth: 5,
				pageNumber: 4
			});
		}
	});

	it('a run that would keep one point disappears', () => {
		const pieces = splitPathAtEraser(stroke(line(0, 0, 10, 0, 20, 0)), line(10, -20, 10, 20), 4);
		expect(pieces).toEqual([]);
		const edge = splitPathAtEraser(stroke(line(0, 0, 10, 0, 20, 0, 30, 0)), line(0, -20, 0, 20), 4);
		expect(edge.map((p) => p.points.map((q) => q.x))).toEqual([[10, 20, 30]]);
	});

	it('far-away eraser returns the very same stroke; short inputs too', () => {
		const s = stroke(long);
		expect(splitPathAtEraser(s, line(500, 500, 600, 600), 4)[0]).toBe(s);
		expect(splitPathAtEraser(s, line(30, 0), 4)[0]).toBe(s);
	});

	it('a crossing with all four end points out of reach survives the cut but not the plain eraser', () => {
		const s = stroke(line(0, 0, 100, 100));
		const eraser = line(0, 100, 100, 0);
		expect(erasePaths([s], eraser, 5, false)).toEqual([]);
		const cut = erasePaths([s], eraser, 5, true);
		expect(cut).toHaveLength(1);
		expect(cut[0].points).toEqual(s.points);
	});
});

describe('an eraser pass over a page', () => {
	const a = stroke(line(0, 0, 100, 0));
	const b = stroke(line(0, 50, 20, 50, 40, 50, 60, 50, 80, 50, 100, 50), 'highlight');
	const c = stroke(line(0, 200, 100, 200));
	const odd = { ...stroke(line(0, 50, 100, 50)), tool: 'eraser' } as unknown as DrawingPath;
	const eraser = line(50, 30, 50, 70);

	it('plain: drops every touched stroke whole, pen and highlighter alike', () => {
		expect(erasePaths([a, b, c], line(50, -10, 50, 60), 4, false)).toEqual([c]);
	});

	it('Alt: replaces touched strokes in place by their pieces; other tools are kept', () => {
		// The cut measures end points only: the segments ending 10 units from the
		// eraser go, the outer ones stay.
		const out = erasePaths([a, b, odd, c], eraser, 12, true);
		expect(out[0]).toBe(a);
		expect(out.slice(1, 3).map((p) => p.points.map((q) => q.x))).toEqual([
			[0, 20],
			[80, 100]
		]);
		expect(out.slice(3)).toEqual([odd, c]);
	});

	it('strokes with missing points are never hit', () => {
		const broken = { ...a, points: undefined } as unknown as DrawingPath;
		expect(erasePaths([broken], eraser, 100, false)).toEqual([broken]);
		expect(erasePaths([broken], eraser, 100, true)).toEqual([broken]);
	});
});
