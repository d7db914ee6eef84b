import { afterEach, describe, expect, it, vi } from 'vitest';
import {
	arrowAnnotations,
	drawingPaths,
	stampAnnotations,
	stickyNotes,
	textAnnotations
} from '$lib/stores/annotations';
import { RecordingContext } from '../../../../tests/support/recordingContext';
import { arrowHeadCorners, stampSide, wrapNoteText } from '$lib/annotations';
import {
	collectPageAnnotations,
	drawAnnotationLayers,
	getMergedCanvasForPage,
	getMergedPictureForPage,
	pageHasAnnotations,
	type PageAnnotations,
	type SvgDecoder
} from './pageMerge';
import type { PDFManager } from '../pdf/pdfLoader';
import type { PictureRegion } from './pagePicture';
import { MAX_CANVAS_PIXELS } from '../pdf/canvasLimits';

const LETTER = { W: 612, H: 792 };

function page(overrides: Partial<PageAnnotations>): PageAnnotations {
	return { ...overrides };
}

const image = { decoded: true };
const decodeOk: SvgDecoder = async () => image as unknown as CanvasImageSource;

async function draw(annotations: PageAnnotations, decode: SvgDecoder = decodeOk) {
	const ctx = new RecordingContext({ width: 1224, height: 1584 });
	await drawAnnotationLayers(
		ctx as unknown as CanvasRenderingContext2D,
		LETTER.W,
		LETTER.H,
		annotations,
		decode
	);
	return ctx;
}

afterEach(() => {
	for (const store of [
		drawingPaths,
		textAnnotations,
		stickyNotes,
		stampAnnotations,
		arrowAnnotations
	])
		store.set({});
});

describe('strokes', () => {
	it('a two-point pen stroke becomes a 4 px line from (20,20) to (200,20)', async () => {
		const ctx = await draw(
			page({
				drawings: [
					{
						tool: 'pencil',
						color: '#112233',
						lineWidth: 2,
						points: [
							{ x: 10, y: 10 },
							{ x: 100, y: 10 }
						]
					}
				]
			})
		);
		const [stroke] = ctx.ops('stroke');
		expect(stroke.style).toMatchObject({
			pixelLineWidth: 4,
			strokeStyle: '#112233',
			lineCap: 'round',
			globalAlpha: 1,
			globalCompositeOperation: 'source-over'
		});
		expect(ctx.ops('moveTo')[0].points[0]).toEqual({ x: 20, y: 20 });
		expect(ctx.ops('lineTo')[0].points[0]).toEqual({ x: 200, y: 20 });
	});

	it('a highlight of width 4 is 12 units wide, multiply, opacity 0.3, and the next stroke is plain', async () => {
		const pts = [
			{ x: 0, y: 0 },
			{ x: 5, y: 5 }
		];
		const ctx = await draw(
			page({
				drawings: [
					{ tool: 'highlight', color: '#FFEB3B', lineWidth: 4, points: pts },
					{ tool: 'pencil', points: pts },
					{ tool: 'pencil', points: [{ x: 1, y: 1 }] }
				]
			})
		);
		const [hl, pen] = ctx.ops('stroke');
		expect(ctx.ops('stroke')).toHaveLength(2); // the one-point stroke is skipped
		expect(hl.style).toMatchObject({
			lineWidth: 12,
			globalAlpha: 0.3,
			globalCompositeOperation: 'multiply'
		});
		expect(pen.style).toMatchObject({
			lineWidth: 2,
			strokeStyle: '#000000',
			globalAlpha: 1,
			globalCompositeOperation: 'source-over'
		});
	});
});

describe('text boxes', () => {
	it('wraps at the box, puts each line 1.2 × font size below the last, draws lines past the box height', async () => {
		// The stand-in measures 7 units a character and has no font metrics:
		// ascent 0.8, descent 0.2 of the size, so the first baseline lies
		// (28.8 − 24) / 2 + 19.2 = 21.6 units below the box's top.
		const ctx = await draw(
			page({
				textAnnotations: [
					{
						x: 50,
						y: 60,
						width: 80,
						height: 70,
						text: 'one two three\nfour',
						fontSize: 24,
						fontFamily: 'Inter',
						color: '#f00'
					}
				]
			})
		);
		const lines = ctx.ops('fillText');
		expect(lines.map((l) => l.args[0])).toEqual(['one two', 'three', 'four']);
		expect(lines[0].points[0].x).toBe(100);
		expect(lines[0].points[0].y).toBeCloseTo(2 * (60 + 21.6), 6);
		expect((lines[1].points[0].y - lines[0].points[0].y) / 2).toBeCloseTo(28.8, 6);
		expect((lines[2].points[0].y - lines[1].points[0].y) / 2).toBeCloseTo(28.8, 6);
		expect(lines[0].style).toMatchObject({
			font: '24px Inter',
			fillStyle: '#f00',
			textBaseline: 'alphabetic'
		});
		// The box is 70 high: the third line's baseline (21.6 + 2 × 28.8) lies below
		// it, and is drawn all the same, unclipped.
		expect(lines[2].points[0].y / 2).toBeGreaterThan(60 + 70);
		expect(ctx.calls.some((c) => c.op === 'clip')).toBe(false);
	});

	it('falls back to the relative position and the default size without them', async () => {
		const ctx = await draw(
			page({ textAnnotations: [{ relativeX: 0.5, relativeY: 0.25, text: 'hi' }] })
		);
		const [line] = ctx.ops('fillText');
		expect(line.points[0].x).toBe(612);
		expect(line.points[0].y).toBeCloseTo(2 * (198 + 21.6), 6);
	});
});

describe('arrows', () => {
	it('head back corners of a line (0,0)→(100,0) lie at (91.34, ±5)', () => {
		const [tip, left, right] = arrowHeadCorners(0, 0, 100, 0);
		expect(tip).toEqual({ x: 100, y: 0 });
		expect(left.x).toBeCloseTo(91.34, 2);
		expect(right.x).toBeCloseTo(91.34, 2);
		expect([left.y, right.y].sort((p, q) => p - q).map((v) => +v.toFixed(6))).toEqual([-5, 5]);
	});

	it('draws the line from relative points and a filled head only when asked', async () => {
		const arrow = {
			relativeX1: 0,
			relativeY1: 0.5,
			relativeX2: 0.5,
			relativeY2: 0.5,
			stroke: '#123456',
			strokeWidth: 3
		};
		const withHead = await draw(page({ arrows: [{ ...arrow, arrowHead: true }] }));
		expect(withHead.ops('moveTo')[0].points[0]).toEqual({ x: 0, y: 792 });
		expect(withHead.ops('lineTo')[0].points[0]).toEqual({ x: 612, y: 792 });
		expect(withHead.ops('fill')).toHaveLength(1);
		expect(withHead.ops('fill')[0].style.fillStyle).toBe('#123456');
		const withoutHead = await draw(page({ arrows: [{ ...arrow, arrowHead: false }] }));
		expect(withoutHead.ops('fill')).toHaveLength(0);
	});
});

describe('stamps', () => {
	it.each([
		[0.5, 120],
		[0.1, 61.2],
		[0.01, 16],
		[undefined, 16]
	])('relativeSize %s on US Letter → side %s', (rel, side) => {
		expect(stampSide(rel, LETTER.W, LETTER.H)).toBeCloseTo(side, 6);
	});

	it('draws catalogue stamps, skips unknown ids, and marks undecodable pictures', async () => {
		const decode = vi.fn<SvgDecoder>(async (svg) => {
			if (svg.includes('broken')) throw new Error('bad svg');
			return image as unknown as CanvasImageSource;
		});
		const ctx = await draw(
			page({
				stamps: [
					{ stampId: 'star', relativeX: 0.1, relativeY: 0.1, relativeSize: 0.5 },
					{ stampId: 'no-such-stamp', relativeX: 0.2, relativeY: 0.2, relativeSize: 0.5 },
					{ stamp: '<svg>broken</svg>', relativeX: 0.5, relativeY: 0.5, relativeSize: 0.01 }
				]
			}),
			decode
		);
		expect(decode).toHaveBeenCalledTimes(2);
		const [drawn] = ctx.ops('drawImage');
		expect(ctx.ops('drawImage')).toHaveLength(1);
		expect(drawn.points).toEqual([
			{ x: 122.4, y: 158.4 },
			{ x: 122.4 + 240, y: 158.4 + 240 }
		]);
		const [marked] = ctx.ops('fillRect');
		expect(marked.style.fillStyle).toBe('rgba(255, 0, 0, 0.3)');
		expect(marked.args).toEqual([16, 16]);
		const [label] = ctx.ops('fillText');
		expect(label.args[0]).toBe('Legacy Stamp');
		expect(label.points[0]).toEqual({ x: 2 * (306 + 5), y: 2 * (396 + 20) });
		expect(label.style.font).toBe('12px Arial');
	});
});

describe('sticky notes', () => {
	it('wraps greedily at width − 32 and trims each line', () => {
		// 7 units per character: "aaaa bbbb " is 70 units.
		const measure = (s: string) => s.length * 7;
		expect(wrapNoteText('aaaa bbbb cccc dddd', 70, measure)).toEqual(['aaaa bbbb', 'cccc dddd']);
		expect(wrapNoteText('averyveryverylongword x', 10, measure)).toEqual([
			'averyveryverylongword',
			'x'
		]);
	});

	it('a note without size is drawn 200 × 150 with shadow, outline, and text wrapped at 168', async () => {
		// 'ab ' is 21 units: eight make 168 and still fit; a ninth (189) would fit 200 but not 168.
		const words = Array(9).fill('ab').join(' ');
		const ctx = await draw(page({ stickyNotes: [{ relativeX: 0, relativeY: 0, text: words }] }));
		const [fill] = ctx.ops('fill');
		expect(fill.style).toMatchObject({
			fillStyle: '#FFF59D',
			shadowColor: 'rgba(0, 0, 0, 0.1)',
			shadowBlur: 8,
			shadowOffsetY: 4
		});
		const [outline] = ctx.ops('stroke');
		expect(outline.style).toMatchObject({ strokeStyle: 'rgba(0, 0, 0, 0.2)', lineWidth: 1 });
		const corners = ctx.ops('quadraticCurveTo').map((c) => c.points[0]);
		expect(corners).toContainEqual({ x: 400, y: 0 });
		expect(corners).toContainEqual({ x: 400, y: 300 });
		const lines = ctx.ops('fillText');
		expect(lines.map((l) => l.args[0])).toEqual([Array(8).fill('ab').join(' '), 'ab']);
		expect(lines[0].points[0]).toEqual({ x: 16, y: 64 });
		expect((lines[1].points[0].y - lines[0].points[0].y) / 2).toBeCloseTo(16.8, 6);
		expect(lines[0].style).toMatchObject({ font: '14px ReenieBeanie, cursive', fillStyle: '#000' });
	});
});

it('draws the layers bottom to top: strokes, text, arrows, stamps, notes', async () => {
	const two = [
		{ x: 0, y: 0 },
		{ x: 1, y: 1 }
	];
	const ctx = await draw(
		page({
			stickyNotes: [{ relativeX: 0, relativeY: 0, text: 'note' }],
			stamps: [{ stampId: 'star', relativeX: 0, relativeY: 0, relativeSize: 0.1 }],
			arrows: [{ relativeX1: 0, relativeY1: 0, relativeX2: 1, relativeY2: 1, arrowHead: false }],
			textAnnotations: [{ x: 1, y: 1, text: 'text' }],
			drawings: [{ tool: 'pencil', points: two }]
		})
	);
	const order = ctx.calls
		.filter((c) => ['stroke', 'fillText', 'drawImage', 'fill'].includes(c.op))
		.map((c) => (c.op === 'fillText' ? `text:${c.args[0]}` : c.op));
	expect(order).toEqual([
		'stroke',
		'text:text',
		'stroke',
		'drawImage',
		'fill',
		'stroke',
		'text:note'
	]);
});

describe('reading the stores', () => {
	it('collects the page from the stores, not from local storage', () => {
		localStorage.clear();
		arrowAnnotations.set({
			4: [
				{
					id: 'arrow-1',
					pageNumber: 4,
					x1: 0,
					y1: 0,
					x2: 1,
					y2: 1,
					relativeX1: 0,
					relativeY1: 0,
					relativeX2: 0.1,
					relativeY2: 0.1,
					stroke: '#000000',
					strokeWidth: 2,
					arrowHead: true
				}
			]
		});
		expect(collectPageAnnotations(4).arrows).toHaveLength(1);
		expect(pageHasAnnotations(4)).toBe(true);
		expect(pageHasAnnotations(3)).toBe(false);
		arrowAnnotations.set({ 4: [] });
		expect(pageHasAnnotations(4)).toBe(false);
	});

	it('a page too large for a canvas at twice its size is pictured whole at a lower density', async () => {
		const recording = new RecordingContext();
		vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
			() => recording as never
		);
		const rendered: number[] = [];
		const manager = {
			renderPageToCanvas: async () => {
				rendered.push(recording.scaleNow());
			}
		} as unknown as PDFManager;
		const cleanup = vi.fn();
		const doc = {
			getPage: async () => ({ getViewport: () => ({ width: 14400, height: 14400 }), cleanup })
		};
		const stroke = {
			tool: 'pencil' as const,
			color: '#000000',
			lineWidth: 2,
			points: [
				{ x: 10000, y: 500, pressure: 1 },
				{ x: 10100, y: 500, pressure: 1 }
			],
			pageNumber: 1
		};
		const canvas = await getMergedCanvasForPage(
			doc as unknown as Parameters<typeof getMergedCanvasForPage>[0],
			manager,
			1,
			{ drawings: [stroke] }
		);
		expect(canvas).not.toBeNull();
		const { width, height } = canvas!;
		expect(width * height).toBeLessThanOrEqual(MAX_CANVAS_PIXELS);
		expect(width).toBe(height);
		const density = width / 14400;
		expect(density).toBeGreaterThan(0.5);
		// The page and the strokes are drawn at the density the canvas holds.
		expect(rendered).toHaveLength(1);
		expect(rendered[0]).toBeCloseTo(density, 3);
		const [move] = recording.ops('moveTo');
		expect(move.points[0].x / width).toBeCloseTo(10000 / 14400, 3);
		expect(move.points[0].y / height).toBeCloseTo(500 / 14400, 3);
		// The page's drawing data goes once it is pictured.
		expect(cleanup).toHaveBeenCalledTimes(1);
		vi.restoreAllMocks();
	});

	it('a page that fails to draw gives null, its data and its canvas let go', async () => {
		vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
			() => new RecordingContext() as never
		);
		const canvases: HTMLCanvasElement[] = [];
		const manager = {
			renderPageToCanvas: async (_page: unknown, { canvas }: { canvas: HTMLCanvasElement }) => {
				canvases.push(canvas);
				throw new Error('Failed to render page to canvas');
			}
		} as unknown as PDFManager;
		const cleanup = vi.fn();
		const doc = {
			getPage: async () => ({ getViewport: () => ({ width: 612, height: 792 }), cleanup })
		};
		expect(
			await getMergedCanvasForPage(
				doc as unknown as Parameters<typeof getMergedCanvasForPage>[0],
				manager,
				1,
				{}
			)
		).toBeNull();
		expect(cleanup).toHaveBeenCalledTimes(1);
		expect(canvases).toHaveLength(1);
		expect([canvases[0].width, canvases[0].height]).toEqual([0, 0]);
		vi.restoreAllMocks();
	});

	it('getMergedCanvasForPage gives null without a document or when the page fails', async () => {
		const manager = {} as PDFManager;
		expect(await getMergedCanvasForPage(null, manager, 1)).toBeNull();
		const doc = { getPage: async () => Promise.reject(new Error('gone')) };
		expect(
			await getMergedCanvasForPage(
				doc as unknown as Parameters<typeof getMergedCanvasForPage>[0],
				manager,
				1
			)
		).toBeNull();
	});

	describe('the part of the page its annotations paint on', () => {
		/** Every canvas gets its own recording context; rendering the page is recorded. */
		async function merge(annotations: PageAnnotations) {
			const contexts = new Map<HTMLCanvasElement, RecordingContext>();
			vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (
				this: HTMLCanvasElement
			) {
				if (!contexts.has(this)) contexts.set(this, new RecordingContext(this));
				return contexts.get(this) as never;
			});
			const rendered = vi.fn();
			const manager = { renderPageToCanvas: rendered } as unknown as PDFManager;
			const doc = {
				getPage: async () => ({
					getViewport: () => ({ width: LETTER.W, height: LETTER.H }),
					cleanup: () => {}
				})
			};
			const picture = await getMergedPictureForPage(
				doc as unknown as Parameters<typeof getMergedPictureForPage>[0],
				manager,
				1,
				annotations
			);
			vi.restoreAllMocks();
			const recording = (p: { canvas: HTMLCanvasElement } | null | undefined) =>
				p ? contexts.get(p.canvas)! : null;
			return { picture, recording, rendered };
		}
		const pen = (points: [number, number][], tool: 'pencil' | 'highlight' = 'pencil') => ({
			tool,
			color: '#000000',
			lineWidth: 2,
			points: points.map(([x, y]) => ({ x, y, pressure: 1 })),
			pageNumber: 1
		});
		/** An arrow without a head from one point of the page to another. */
		const arrow = ([x1, y1]: [number, number], [x2, y2]: [number, number]) => ({
			arrows: [
				{
					relativeX1: x1 / LETTER.W,
					relativeY1: y1 / LETTER.H,
					relativeX2: x2 / LETTER.W,
					relativeY2: y2 / LETTER.H,
					stroke: '#000000',
					strokeWidth: 2,
					arrowHead: false
				}
			]
		});
		const full = { width: 1224, height: 1584 };
		/** A point of the picture's canvas, in page units. */
		const onPage = (region: PictureRegion, p: { x: number; y: number }) => [
			(region.left * full.width + p.x) / 2,
			(region.top * full.height + p.y) / 2
		];

		it('an arrow in one place: a see-through picture of that place, drawn where it lies on the page', async () => {
			const { picture, recording, rendered } = await merge(arrow([100, 100], [200, 140]));
			const region = picture!.region!;
			// The picture covers the arrow and a margin, nothing like the whole page.
			expect(region.left * LETTER.W).toBeLessThan(100);
			expect(region.right * LETTER.W).toBeGreaterThan(200);
			expect(region.top * LETTER.H).toBeLessThan(100);
			expect(region.bottom * LETTER.H).toBeGreaterThan(140);
			expect((region.right - region.left) * LETTER.W).toBeLessThan(130);
			expect((region.bottom - region.top) * LETTER.H).toBeLessThan(60);
			// Its pixels are those of the whole-page picture inside the region,
			// on whole pixels of it.
			for (const edge of [region.left * full.width, region.right * full.width])
				expect(edge).toBeCloseTo(Math.round(edge), 9);
			expect(picture!.canvas.width).toBe(Math.round((region.right - region.left) * full.width));
			expect(picture!.canvas.height).toBe(Math.round((region.bottom - region.top) * full.height));
			// Mapped back through the region, the arrow is where it is on the page.
			const [move] = recording(picture)!.ops('moveTo');
			const [line] = recording(picture)!.ops('lineTo');
			const [mx, my] = onPage(region, move.points[0]);
			const [lx, ly] = onPage(region, line.points[0]);
			expect([mx, my, lx, ly].map((v) => Math.round(v * 1e6) / 1e6)).toEqual([100, 100, 200, 140]);
			// The page itself is neither rendered nor whitened: the picture holds
			// the arrow only, and the page keeps its own content under it.
			expect(rendered).not.toHaveBeenCalled();
			expect(recording(picture)!.ops('fillRect')).toEqual([]);
		});

		it('pen and highlighter strokes are left out (written as paths); the rest is pictured', async () => {
			const strokes = [
				pen(
					[
						[300, 400],
						[500, 420]
					],
					'highlight'
				),
				pen([
					[50, 60],
					[90, 70]
				])
			];
			expect((await merge({ drawings: strokes })).picture).toBeNull();
			const { picture, recording } = await merge({
				drawings: strokes,
				...arrow([100, 100], [200, 140])
			});
			expect(recording(picture)!.ops('moveTo')).toHaveLength(1);
			expect(picture!.region!.left * LETTER.W).toBeGreaterThan(90);
			expect(picture!.region!.right * LETTER.W).toBeLessThan(300);
		});

		it('nothing painted (an empty text box): no picture', async () => {
			const { picture } = await merge({ textAnnotations: [] });
			expect(picture).toBeNull();
		});

		it('an arrow across the whole page: a picture of the whole page', async () => {
			const { picture } = await merge(arrow([0, 0], [611, 791]));
			expect(picture!.region).toEqual({ left: 0, top: 0, right: 1, bottom: 1 });
			expect([picture!.canvas.width, picture!.canvas.height]).toEqual([1224, 1584]);
		});
	});
});
