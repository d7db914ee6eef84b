// Far zoom on a real document, with the real mouse: R's introduction
// manual (Debian's r-doc-pdf, outside the home folder), its table of
// contents zoomed to 1000 % with the toolbar button. The part in view must
// be as sharp as poppler draws the same rectangle at the same resolution,
// a pan must bring sharp content in once it settles, and a stroke drawn
// there must land under the pointer.
import { readFileSync } from 'node:fs';
import { expect, test, type Page } from './support/test';
import { renderedPixels, screenPixels, type Pixels } from './support/pixels';
import {
	LETTER,
	ctrlDrag,
	drawStroke,
	drawingCanvas,
	drawnAlphaAt,
	shownPageBox,
	expectStoredStrokes,
	expectStrokeEnds,
	selectTool,
	toolbarButton,
	zoomPercent,
	type Point
} from './support/editor';

const MANUAL = '/usr/share/doc/r-doc-pdf/manual/R-intro.pdf';
const TOC_PAGE = 3;

test.describe.configure({ timeout: 180_000 });

interface Crop {
	x: number;
	y: number;
	width: number;
	height: number;
}

function greys(p: Pixels, width: number, height: number): number[] {
	const g: number[] = [];
	for (let y = 0; y < height; y++)
		for (let x = 0; x < width; x++) g.push(p.rgb(x, y).reduce((s, v) => s + v, 0) / 3);
	return g;
}

/** Mean squared grey step between horizontal neighbours: an edge spread over more pixels makes it smaller. */
function sharpness(g: number[], width: number, height: number): number {
	let sum = 0;
	for (let y = 0; y < height; y++)
		for (let x = 1; x < width; x++) sum += (g[y * width + x] - g[y * width + x - 1]) ** 2;
	return sum / (height * (width - 1));
}

/** Mean grey difference after the best shift of up to 2 px (the renderers place edges a hair apart). */
function difference(a: number[], b: number[], width: number, height: number): number {
	let best = Infinity;
	for (let dy = -2; dy <= 2; dy++)
		for (let dx = -2; dx <= 2; dx++) {
			let sum = 0;
			let n = 0;
			for (let y = 2; y < height - 2; y++)
				for (let x = 2; x < width - 2; x++) {
					sum += Math.abs(a[y * width + x] - b[(y + dy) * width + x + dx]);
					n++;
				}
			best = Math.min(best, sum / n);
		}
	return best;
}

/**
 * A rectangle of the screen beside the same rectangle of the page drawn by
 * pdftoppm at the shown resolution (1000 % = 720 dpi, device ratio 1).
 */
async function compareWithPoppler(page: Page, crop: Crop) {
	const box = await shownPageBox(page);
	const scale = box.width / LETTER.width;
	const shown = greys(await screenPixels(page, crop), crop.width, crop.height);
	const reference = renderedPixels(readFileSync(MANUAL), {
		scale,
		pageNumber: TOC_PAGE,
		x: (crop.x - box.x) / scale,
		y: (crop.y - box.y) / scale,
		width: crop.width / scale,
		height: crop.height / scale
	});
	const drawn = greys(reference, crop.width, crop.height);
	const ink = drawn.filter((v) => v < 128).length / drawn.length;
	return {
		ink,
		shown: sharpness(shown, crop.width, crop.height),
		reference: sharpness(drawn, crop.width, crop.height),
		difference: difference(shown, drawn, crop.width, crop.height)
	};
}

async function expectSharpLikePoppler(page: Page, crop: Crop, what: string) {
	const r = await compareWithPoppler(page, crop);
	const figures = `${what}: ${JSON.stringify(r)}`;
	// The rectangle holds text, or the comparison proves nothing.
	expect(r.ink, figures).toBeGreaterThan(0.02);
	// As sharp as the reference and the same picture: the page canvas alone,
	// stretched by CSS, has edges several pixels soft and falls far below
	// both (about a fifth of the reference's sharpness, a difference of 9).
	expect(r.shown, figures).toBeGreaterThan(0.8 * r.reference);
	expect(r.difference, figures).toBeLessThan(5);
}

async function settledSharp(page: Page) {
	const canvas = page.getByTestId('page-canvas');
	await expect(canvas).toHaveAttribute('data-sharp', 'true', { timeout: 60_000 });
	return Number(await canvas.getAttribute('data-rendered'));
}

test('1000 % on a real manual page: sharp where the user looks, after a pan too, and a stroke lands under the pointer', async ({
	page
}) => {
	await page.goto('/');
	await page.locator('input[type="file"]').first().setInputFiles(MANUAL);
	await expect(page).toHaveURL(/\/pdf-upload\?fileId=/);
	await expect(page.getByTestId('total-pages')).toHaveText('113', { timeout: 60_000 });
	for (let n = 1; n < TOC_PAGE; n++) await page.keyboard.press('ArrowRight');
	await expect(page.getByTestId('current-page')).toHaveText(String(TOC_PAGE));
	await expect(page.getByTestId('page-canvas')).toHaveAttribute('data-page', String(TOC_PAGE));

	while ((await zoomPercent(page)) < 1000) {
		await toolbarButton(page, 'Zoom in').click();
	}
	// The percent is rounded: a step from the fitted scale may land a hair below
	// the cap and read 1000 %. One more step always ends at the cap itself.
	await toolbarButton(page, 'Zoom in').click();
	await expect.poll(() => zoomPercent(page), { timeout: 60_000 }).toBe(1000);
	await expect
		.poll(async () => (await shownPageBox(page)).width / LETTER.width, {
			timeout: 60_000
		})
		.toBeCloseTo(10, 3);
	const rendered = await settledSharp(page);

	// The page canvas stays small; the part in view is drawn over it at full density.
	const pagePixels = await page
		.getByTestId('page-canvas')
		.evaluate((c: HTMLCanvasElement) => c.width * c.height);
	expect(pagePixels).toBeLessThan(6120 * 7920 * 0.25);
	await expect(page.getByTestId('page-detail').locator('canvas[data-shown="true"]')).toHaveCount(1);
	// So does the drawing layer: the part in view and a quarter of it beyond
	// each side, not the whole page at one pixel per CSS pixel (48 million
	// pixels here).
	const view0 = (await page.getByTestId('pdf-viewer').boundingBox())!;
	const layerPixels = await drawingCanvas(page).evaluate(
		(c: HTMLCanvasElement) => c.width * c.height
	);
	expect(layerPixels).toBeLessThanOrEqual(1.5 * 1.5 * (view0.width + 2) * (view0.height + 2));

	const view = (await page.getByTestId('pdf-viewer').boundingBox())!;
	const centre = { x: view.x + view.width / 2, y: view.y + view.height / 2 };
	// Left of the centre: the end of an entry's title, large and thin-stroked, and its dot leader.
	await expectSharpLikePoppler(
		page,
		{ x: Math.round(view.x + 8), y: Math.round(centre.y - 60), width: 400, height: 160 },
		'left of the centre at 1000 %'
	);

	// A pan with Ctrl held brings in a part that was not drawn sharp; once
	// it settles, it is.
	await ctrlDrag(page, { x: centre.x + 300, y: centre.y + 200 }, -700, -450);
	await expect
		.poll(() => page.getByTestId('page-canvas').getAttribute('data-rendered'), { timeout: 60_000 })
		.not.toBe(String(rendered));
	await settledSharp(page);
	// The old detail reached a quarter of the view beyond each side; this
	// rectangle lies past its right and bottom edges after the pan.
	await expectSharpLikePoppler(
		page,
		{
			x: Math.round(centre.x + 280),
			y: Math.round(centre.y + 100),
			width: Math.round(view.width / 2 - 320),
			height: Math.round(view.height / 2 - 160)
		},
		'newly shown after the pan'
	);

	// A stroke drawn there lands under the pointer, is stored in page units and shows.
	await selectTool(page, 'Pencil tool');
	const box = await shownPageBox(page);
	const scale = box.width / LETTER.width;
	const at = (sx: number, sy: number): Point => ({
		x: (sx - box.x) / scale,
		y: (sy - box.y) / scale
	});
	const from = at(centre.x - 200, centre.y + 40);
	const to = at(centre.x + 200, centre.y + 40);
	await drawStroke(page, from, to);
	const [stroke] = await expectStoredStrokes(page, 1, TOC_PAGE);
	expectStrokeEnds(stroke, from, to, 1 / scale + 0.5);
	const mid = { x: (from.x + to.x) / 2, y: from.y };
	expect(await drawnAlphaAt(page, mid)).toBeGreaterThan(0);
	// On screen, the pen's colour right under the pointer's path (it is 20 px wide at 1000 %).
	const screen = await screenPixels(page);
	const under = screen.rgb(centre.x, centre.y + 40);
	expect(
		under.every((v, i) => Math.abs(v - [0x2d, 0x37, 0x48][i]) <= 30),
		`stroke on screen: ${under}`
	).toBe(true);
});
