// Pages past the browser's canvas limits: the largest page a PDF can have,
// zoomed to 120 %, and an A0 poster zoomed past 616 %. The page must show,
// a stroke drawn with the mouse must show under the pointer and be stored
// there, and the annotated export must carry it in the same place.
import { expect, test, type Page } from './support/test';
import { PDFDocument, rgb } from 'pdf-lib';
import { renderedPixels, screenPixels } from './support/pixels';
import {
	downloadAnnotatedPdf,
	drawnAlphaAt,
	shownPageBox,
	expectStoredStrokes,
	expectStrokeEnds,
	selectTool,
	toolbarButton,
	waitForDocument,
	zoomPercent,
	type Point
} from './support/editor';

// Pages tens of thousands of pixels wide render slowly on a loaded machine.
test.describe.configure({ timeout: 240_000 });

interface Poster {
	name: string;
	width: number;
	height: number;
	/** A filled square around the page's centre, in page units (top-left origin). */
	square: { x: number; y: number; side: number };
}

const BLUE = [26, 77, 204];

/** A one-page PDF of the given size with a blue square at its centre. */
async function posterPdf({ width, height, square }: Poster): Promise<Buffer> {
	const doc = await PDFDocument.create();
	const page = doc.addPage([width, height]);
	page.drawRectangle({
		x: square.x,
		y: height - square.y - square.side,
		width: square.side,
		height: square.side,
		color: rgb(BLUE[0] / 255, BLUE[1] / 255, BLUE[2] / 255)
	});
	return Buffer.from(await doc.save());
}

async function openPoster(page: Page, poster: Poster): Promise<void> {
	await page.goto('/');
	await page
		.locator('input[type="file"]')
		.first()
		.setInputFiles({
			name: poster.name,
			mimeType: 'application/pdf',
			buffer: await posterPdf(poster)
		});
	await expect(page).toHaveURL(/\/pdf-upload\?fileId=/);
	await waitForDocument(page, 1);
}

/** Screen position of a page-unit point, from the page's box. */
async function screenOf(page: Page, poster: Poster, p: Point): Promise<Point> {
	const box = await shownPageBox(page);
	const scale = box.width / poster.width;
	return { x: box.x + p.x * scale, y: box.y + p.y * scale };
}

/** Waits until the page view shows the page at `percent` (the render behind it done). */
async function waitForZoom(page: Page, poster: Poster, percent: number): Promise<void> {
	await expect.poll(() => zoomPercent(page), { timeout: 120_000 }).toBe(percent);
	await expect
		.poll(
			async () => {
				const box = await page.getByTestId('page-canvas').boundingBox();
				return box ? Math.round((box.width / poster.width) * 100) : 0;
			},
			{ timeout: 120_000 }
		)
		.toBe(percent);
}

const near = (rgbValue: number[], target: number[], tolerance = 40) =>
	rgbValue.every((v, i) => Math.abs(v - target[i]) <= tolerance);

/**
 * Draws a horizontal pen stroke at page units `from` → `to` with the mouse,
 * and checks it where the user sees it, where it is stored and in the export.
 */
async function strokeLandsEverywhere(page: Page, poster: Poster, from: Point, to: Point) {
	await selectTool(page, 'Pencil tool');
	const a = await screenOf(page, poster, from);
	const b = await screenOf(page, poster, to);
	await page.mouse.move(a.x, a.y);
	await page.mouse.down();
	await page.mouse.move(b.x, b.y, { steps: 10 });
	await page.mouse.up();

	const [stroke] = await expectStoredStrokes(page, 1);
	const scale = (await shownPageBox(page)).width / poster.width;
	expectStrokeEnds(stroke, from, to, 1 / scale + 0.5);

	// Drawn on the layer and seen on screen under the pointer, nothing a little beside it.
	const mid = { x: (from.x + to.x) / 2, y: from.y };
	expect(await drawnAlphaAt(page, mid, poster.width)).toBeGreaterThan(0);
	// At a lower density the 2 px line is softened, not lost: clearly darker than the page.
	const midScreen = { x: (a.x + b.x) / 2, y: a.y };
	const column = [-1, 0, 1].map((dy) => ({ x: midScreen.x, y: a.y + dy }));
	const screen = await screenPixels(page);
	const beside = screen.rgb(midScreen.x, a.y + 12);
	const under = Math.min(...column.map((p) => screen.rgb(p.x, p.y).reduce((s, v) => s + v, 0)));
	expect(under, 'stroke on screen').toBeLessThan(3 * 180);
	expect(near(beside, [255, 255, 255], 10), `page beside the stroke: ${beside}`).toBe(true);

	// The export succeeds and carries the stroke at its page position, over the page's content.
	const { bytes } = await downloadAnnotatedPdf(page);
	await expect(page.getByText('Export Failed')).toHaveCount(0);
	const doc = await PDFDocument.load(bytes);
	expect(doc.getPage(0).getSize()).toEqual({ width: poster.width, height: poster.height });
	// One poppler render (it decodes the whole picture each time) covering
	// the square's centre and the stroke with a margin around it.
	const margin = 20;
	const centre = {
		x: poster.square.x + poster.square.side / 2,
		y: poster.square.y + poster.square.side / 2
	};
	const left = Math.floor(Math.min(from.x - margin, centre.x - 2));
	const top = Math.floor(Math.min(from.y - margin, centre.y - 2));
	const shot = renderedPixels(bytes, {
		x: left,
		y: top,
		width: Math.ceil(Math.max(to.x + margin, centre.x + 2)) - left,
		height: Math.ceil(from.y + margin) - top
	});
	const region = (p: Point) => shot.rgb(p.x - left, p.y - top);
	// Darkest row in the stroke's middle column: where the stroke was drawn.
	let darkest = { y: -1, sum: Infinity };
	for (let y = Math.floor(from.y) - margin + 1; y < Math.floor(from.y) + margin - 1; y++) {
		const sum = region({ x: Math.round(mid.x), y }).reduce((s, v) => s + v, 0);
		if (sum < darkest.sum) darkest = { y, sum };
	}
	expect(darkest.sum, 'the stroke is in the exported page').toBeLessThan(3 * 200);
	expect(Math.abs(darkest.y - stroke.points[0].y)).toBeLessThanOrEqual(2);
	const above = region({ x: Math.round(mid.x), y: Math.round(from.y) - margin + 2 });
	expect(near(above, [255, 255, 255], 3), `page above the stroke: ${above}`).toBe(true);
	expect(near(region(centre), BLUE), 'page content kept').toBe(true);
}

interface Case {
	what: string;
	poster: Poster;
	/** Zooms the fitted page to where the canvases would pass the limits; waits for the indicator. */
	zoom: (page: Page) => Promise<void>;
	/** A horizontal stroke below the square, in view at that zoom (page units). */
	stroke: [Point, Point];
}

const cases: Case[] = [
	{
		what: 'the largest PDF page at 120 %',
		poster: {
			name: 'largest-page.pdf',
			width: 14400,
			height: 14400,
			square: { x: 7100, y: 7100, side: 200 }
		},
		zoom: async (page) => {
			await toolbarButton(page, 'Reset zoom to 120%').click();
			await expect.poll(() => zoomPercent(page), { timeout: 120_000 }).toBe(120);
		},
		stroke: [
			{ x: 7060, y: 7380 },
			{ x: 7340, y: 7380 }
		]
	},
	{
		what: 'an A0 poster zoomed past 616 %',
		poster: {
			name: 'a0-poster.pdf',
			width: 2384,
			height: 3370,
			square: { x: 1182, y: 1675, side: 20 }
		},
		// Zoom steps of 1.2 from the fitted page, up to the first past 616 %.
		zoom: async (page) => {
			const steps = Math.ceil(Math.log(616 / (await zoomPercent(page))) / Math.log(1.2));
			for (let i = 0; i < steps; i++) await toolbarButton(page, 'Zoom in').click();
			await expect.poll(() => zoomPercent(page), { timeout: 120_000 }).toBeGreaterThanOrEqual(616);
		},
		stroke: [
			{ x: 1160, y: 1718 },
			{ x: 1224, y: 1718 }
		]
	}
];

for (const { what, poster, zoom, stroke } of cases) {
	test(`${what}: shown, drawn on under the pointer, exported`, async ({ page }) => {
		await openPoster(page, poster);
		await zoom(page);
		await waitForZoom(page, poster, await zoomPercent(page));

		// The page's content shows where it is, on a white page.
		const { x, y, side } = poster.square;
		const inSquare = await screenOf(page, poster, { x: x + side / 2, y: y + side / 2 });
		const onPage = await screenOf(page, poster, { x: x + side / 2, y: y - 10 });
		const screen = await screenPixels(page);
		const blue = screen.rgb(inSquare.x, inSquare.y);
		const white = screen.rgb(onPage.x, onPage.y);
		expect(near(blue, BLUE), `square on screen: ${blue}`).toBe(true);
		expect(near(white, [255, 255, 255], 10), `page on screen: ${white}`).toBe(true);

		await strokeLandsEverywhere(page, poster, ...stroke);
	});
}
