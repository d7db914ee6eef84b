import { describe, expect, it } from 'vitest';
import {
	arrowFollowZoom,
	arrowHeadPoints,
	dragStamp,
	dragStickyNote,
	fitTextBoxAfterEdit,
	moveArrow,
	moveTextBoxDisplayed,
	newArrowEnds,
	placeStamp,
	placeStickyNote,
	resizeStampSide,
	resizeStickyNote,
	resizeTextBox,
	rotateStamp,
	stampFollowZoom,
	stampSide,
	stickyNoteFontSize,
	textBoxFontSize
} from '.';

describe('text boxes', () => {
	it.each([
		[120, 60, 14.4],
		[400, 120, 48],
		[200, 80, 24],
		[60, 20, 12],
		[400, 60, 24]
	])('a box of %i × %i gets font size %d', (w, h, size) => {
		expect(textBoxFontSize(w, h)).toBeCloseTo(size, 10);
	});

	it.each([
		// scroll size, zoom → fitted size (page units)
		[[100, 20], 1, { width: 120, height: 60 }],
		[[300, 90], 1, { width: 312, height: 98 }],
		[[600, 90], 2, { width: 312, height: 60 }],
		[[2000, 900], 1, { width: 400, height: 120 }],
		[[300, 90], 0, { width: 312, height: 98 }] // a zoom that is not positive counts as 1
	] as const)('an edit of scroll size %j at zoom %d is fitted to %j', ([sw, sh], zoom, size) => {
		expect(fitTextBoxAfterEdit(sw, sh, zoom)).toEqual(size);
	});

	it.each([
		['se', 30, 10, { x: 50, y: 40, width: 230, height: 90 }],
		['e', 30, 10, { x: 50, y: 40, width: 230, height: 80 }],
		['s', 30, 10, { x: 50, y: 40, width: 200, height: 90 }],
		['w', 30, 10, { x: 80, y: 40, width: 170, height: 80 }],
		['n', 30, 10, { x: 50, y: 50, width: 200, height: 70 }],
		// limits: the opposite edge stays put
		['w', -500, 0, { x: -150, y: 40, width: 400, height: 80 }],
		['w', 150, 0, { x: 130, y: 40, width: 120, height: 80 }],
		['n', 0, 50, { x: 50, y: 60, width: 200, height: 60 }],
		['n', 0, -100, { x: 50, y: 0, width: 200, height: 120 }],
		['se', 1000, 1000, { x: 50, y: 40, width: 400, height: 120 }],
		['se', -1000, -1000, { x: 50, y: 40, width: 120, height: 60 }]
	] as const)('handle %s moved by (%d, %d)', (handle, dx, dy, box) => {
		const start = { x: 50, y: 40, width: 200, height: 80 };
		const r = resizeTextBox(handle, start, dx, dy);
		expect({ x: r.x, y: r.y, width: r.width, height: r.height }).toEqual(box);
		expect(r.fontSize).toBeCloseTo(textBoxFontSize(box.width, box.height), 10);
		if (handle === 'w') expect(r.x + r.width).toBe(start.x + start.width);
		if (handle === 'n') expect(r.y + r.height).toBe(start.y + start.height);
	});

	it('a dragged box stops with its left edge 100 px from the right edge, whatever its width', () => {
		expect(moveTextBoxDisplayed(10, 10, 5000, 5000, 800, 1000)).toEqual({ x: 700, y: 980 });
		expect(moveTextBoxDisplayed(10, 10, -50, -50, 800, 1000)).toEqual({ x: 0, y: 0 });
		expect(moveTextBoxDisplayed(10, 10, 20, 30, 800, 1000)).toEqual({ x: 30, y: 40 });
	});
});

describe('sticky notes', () => {
	it.each([
		[50, 40, 8],
		[300, 200, 32],
		[150, 100, 24],
		[100, 200, 16]
	])('a note of %i × %i gets font size %d', (w, h, size) => {
		expect(stickyNoteFontSize(w, h)).toBeCloseTo(size, 10);
	});

	it('a note created near the right or bottom edge is pushed inside the page', () => {
		expect(placeStickyNote(592, 10, 612, 792)).toEqual({ x: 462, y: 10 });
		expect(placeStickyNote(-5, 780, 612, 792)).toEqual({ x: 0, y: 692 });
	});

	it('resizing has minimums but no maximum', () => {
		expect(resizeStickyNote(150, 100, -500, -500)).toEqual({ width: 50, height: 40, fontSize: 8 });
		expect(resizeStickyNote(150, 100, 1000, 1000)).toEqual({
			width: 1150,
			height: 1100,
			fontSize: 32
		});
	});

	it('a dragged note stays on the page', () => {
		expect(dragStickyNote(600, -3, 150, 100, 612, 792)).toEqual({ x: 462, y: 0 });
	});
});

describe('stamps', () => {
	it('a click at a corner places the stamp at that corner, centred elsewhere', () => {
		expect(placeStamp(0, 0, 700, 900)).toEqual({ x: 0, y: 0 });
		expect(placeStamp(700, 900, 700, 900)).toEqual({ x: 668, y: 868 });
		expect(placeStamp(300, 200, 700, 900)).toEqual({ x: 284, y: 184 });
	});

	it('rotates by 15° per wheel event; 24 events come back round', () => {
		expect(rotateStamp(0, -100)).toBe(345);
		expect(rotateStamp(345, 1)).toBe(0);
		expect(rotateStamp(0, 0)).toBe(345);
		for (const start of [0, 90, 345]) {
			let r = start;
			for (let i = 0; i < 24; i++) r = rotateStamp(r, 3);
			expect(r).toBe(start);
		}
	});

	it('the handle grows the side by the larger movement, within 16..120', () => {
		expect(resizeStampSide(32, 10, 30)).toBe(62);
		expect(resizeStampSide(32, -10, -30)).toBe(22);
		expect(resizeStampSide(32, -100, -100)).toBe(16);
		expect(resizeStampSide(100, 100, 0)).toBe(120);
		// Near the page's edge it grows only as far as the edge.
		expect(resizeStampSide(32, 60, 60, 50)).toBe(50);
		expect(resizeStampSide(32, -10, -10, 50)).toBe(22);
	});

	it('is shown between 16 and 120 px at any zoom', () => {
		expect(stampSide(0.5, 612, 792)).toBe(120);
		expect(stampSide(0.01, 612, 792)).toBe(16);
		expect(stampSide(0.1, 612, 792)).toBeCloseTo(61.2, 10);
	});

	it('a dragged stamp stays on the page', () => {
		expect(dragStamp(-5, 990, 40, 700, 900)).toEqual({ x: 0, y: 860 });
	});

	it('follows the zoom from its relative fields and writes nothing when unchanged', () => {
		// Placed at zoom 1.2 on a 612 × 792 page, then zoomed to 2.4.
		const W1 = 612 * 1.2;
		const H1 = 792 * 1.2;
		const { x, y } = placeStamp(300, 200, W1, H1);
		const rec = {
			x,
			y,
			size: 32,
			relativeX: x / W1,
			relativeY: y / H1,
			relativeSize: 32 / Math.min(W1, H1)
		};
		expect(stampFollowZoom(rec, W1, H1)).toBeNull();
		const next = stampFollowZoom(rec, W1 * 2, H1 * 2)!;
		expect(next.x).toBeCloseTo(2 * x, 9);
		expect(next.y).toBeCloseTo(2 * y, 9);
		expect(next.size).toBeCloseTo(64, 9);
		expect(stampFollowZoom({ ...rec, ...next }, W1 * 2, H1 * 2)).toBeNull();
		expect(stampFollowZoom(rec, 0, 0)).toBeNull();
	});
});

describe('arrows', () => {
	it('a click without a drag points 50 px right and down', () => {
		expect(newArrowEnds(30, 40)).toEqual({ x1: 30, y1: 40, x2: 80, y2: 90 });
	});

	it('moving the whole arrow against an edge stops it there, length unchanged', () => {
		const start = { x1: 10, y1: 10, x2: 60, y2: 60 };
		expect(moveArrow(start, 20, 5, 100, 100)).toEqual({ x1: 30, y1: 15, x2: 80, y2: 65 });
		expect(moveArrow(start, 41, 0, 100, 100)).toBeNull();
		expect(moveArrow(start, 40, 0, 100, 100)).toEqual({ x1: 50, y1: 10, x2: 100, y2: 60 });
		expect(moveArrow(start, -11, 0, 100, 100)).toBeNull();
	});

	it('follows the zoom: doubled displayed size doubles the absolute ends', () => {
		const rec = {
			x1: 10,
			y1: 20,
			x2: 60,
			y2: 70,
			relativeX1: 10 / 500,
			relativeY1: 20 / 800,
			relativeX2: 60 / 500,
			relativeY2: 70 / 800
		};
		expect(arrowFollowZoom(rec, 500, 800)).toBeNull();
		const next = arrowFollowZoom(rec, 1000, 1600)!;
		expect(next.x1).toBeCloseTo(20, 9);
		expect(next.y2).toBeCloseTo(140, 9);
	});

	it('the on-screen head reaches one stroke width past the end, along the line', () => {
		const [back1, tip, back2] = arrowHeadPoints({ x1: 0, y1: 0, x2: 100, y2: 0 }, 2);
		expect(tip[0]).toBeCloseTo(102, 9);
		expect(tip[1]).toBeCloseTo(0, 9);
		expect(back1[0]).toBeCloseTo(82, 9);
		expect(back1[1]).toBeCloseTo(-7, 9);
		expect(back2[1]).toBeCloseTo(7, 9);
		const [, down] = arrowHeadPoints({ x1: 0, y1: 0, x2: 0, y2: 100 }, 1);
		expect(down[0]).toBeCloseTo(0, 9);
		expect(down[1]).toBeCloseTo(101, 9);
	});
});
