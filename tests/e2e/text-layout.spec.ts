// A text box breaks and places its lines the same on screen, in the
// annotated export and after its project file is opened again: compared by
// pixels, line by line (where each line's ink starts and ends), not by the
// program's own account of its lines.
import { expect, test, type Page } from './support/test';
import { readFileSync } from 'node:fs';
import { PDFDocument } from 'pdf-lib';
import { renderedPixels, screenPixels, type Pixels } from './support/pixels';
import {
	chooseExport,
	downloadAnnotatedPdf,
	drawingCanvas,
	selectTool,
	toolbarButton,
	waitForDocument,
	zoomPercent,
	type Point
} from './support/editor';

test.describe.configure({ timeout: 120_000 });

const LETTER = { width: 612, height: 792 };

/** A blank US Letter page: nothing under the text but white. */
async function blankPdf(): Promise<Buffer> {
	const doc = await PDFDocument.create();
	doc.addPage([LETTER.width, LETTER.height]);
	return Buffer.from(await doc.save());
}

async function open(page: Page, name: string, mimeType: string, buffer: Buffer): Promise<void> {
	await page.goto('/');
	await page.locator('input[type="file"]').first().setInputFiles({ name, mimeType, buffer });
	await expect(page).toHaveURL(/\/pdf-upload\?fileId=/);
	await waitForDocument(page, 1);
	await toolbarButton(page, 'Reset zoom to 120%').click();
	await expect.poll(() => zoomPercent(page)).toBe(120);
	await expect
		.poll(async () => Math.round((await drawingCanvas(page).boundingBox())!.width))
		.toBe(Math.round(LETTER.width * 1.2));
}

/** Grey level (0 black, 255 white) of a pixel. */
const grey = (picture: Pixels, x: number, y: number) =>
	picture.rgb(x, y).reduce((sum, v) => sum + v, 0) / 3;

interface LineInk {
	/** Darkness-weighted mean row of the line's ink: where the line sits, blind to soft edges. */
	row: number;
	/** First and last column with ink: where the line's words start and end. */
	left: number;
	right: number;
}

/** Where ink lies in each band of rows (one band a line), in pixels from the picture's corner. */
function inkPerLine(picture: Pixels, bands: [number, number][]): (LineInk | null)[] {
	return bands.map(([from, to]) => {
		let weight = 0;
		let rows = 0;
		let left = Infinity;
		let right = -Infinity;
		for (let y = Math.max(0, from); y < Math.min(picture.height, to); y++) {
			for (let x = 0; x < picture.width; x++) {
				const darkness = 255 - grey(picture, x, y);
				if (darkness < 60) continue;
				weight += darkness;
				rows += darkness * y;
				if (darkness > 115) {
					left = Math.min(left, x);
					right = Math.max(right, x);
				}
			}
		}
		return weight > 0 && right >= left ? { row: rows / weight, left, right } : null;
	});
}

function expectSameLines(
	actual: (LineInk | null)[],
	expected: (LineInk | null)[],
	what: string,
	spacingTolerance = 1
) {
	expect(actual.length).toBe(expected.length);
	actual.forEach((line, i) => {
		const want = expected[i];
		expect(line, `${what}: line ${i + 1} has ink`).not.toBeNull();
		expect(want).not.toBeNull();
		// A line broken at another word ends tens of pixels away; a line one
		// line lower is 35 pixels off. Cutting both pictures at whole pixels
		// and the screen's own rounding leave about a pixel.
		for (const [side, tolerance] of [
			['row', 2],
			['left', 3],
			['right', 3]
		] as const) {
			expect(
				Math.abs(line![side] - want![side]),
				`${what}: line ${i + 1} ${side} ${line![side]} vs ${want![side]}`
			).toBeLessThanOrEqual(tolerance);
		}
		// The lines' spacing, free of where each picture was cut.
		const spacing = line!.row - actual[0]!.row - (want!.row - expected[0]!.row);
		expect(Math.abs(spacing), `${what}: line ${i + 1} spacing`).toBeLessThanOrEqual(
			spacingTolerance
		);
	});
}

/**
 * The shown text box: its screen rectangle, its lines' texts and their bands
 * of rows (a line every 1.2 font sizes from the box's top, at zoom 1.2).
 */
async function shownBox(page: Page, fontSize: number) {
	const box = page.getByTestId('text-annotation');
	const rect = (await box.boundingBox())!;
	const texts = await box.locator('.text-line').allTextContents();
	const line = fontSize * 1.2 * 1.2;
	const bands = texts.map((_, i): [number, number] => [
		Math.round(i * line),
		Math.round((i + 1) * line)
	]);
	return { rect, bands, texts };
}

test('a text box breaks and places its lines the same on screen, in the export and after reopening its project file', async ({
	page
}) => {
	await open(page, 'blank.pdf', 'application/pdf', await blankPdf());
	await selectTool(page, 'Text tool');
	const canvas = (await drawingCanvas(page).boundingBox())!;
	const at: Point = { x: canvas.x + 150 * 1.2, y: canvas.y + 330 * 1.2 };
	await page.mouse.click(at.x, at.y);
	await expect(page.getByPlaceholder('Enter text...')).toBeFocused();
	// A line too long for the box, then a line break of the user's own and a
	// line that starts with spaces.
	await page.keyboard.type('Quick brown foxes jump over lazy dogs');
	await page.keyboard.press('Shift+Enter');
	await page.keyboard.type('   then rest');
	await page.keyboard.press('Enter');
	await expect(page.getByPlaceholder('Enter text...')).toBeHidden();

	// Every box at full strength (the text tool dims them), the pointer away from it.
	await selectTool(page, 'Pencil tool');
	await page.mouse.move(5, 5);
	const shown = await shownBox(page, 24);
	expect(shown.texts.length, `lines: ${JSON.stringify(shown.texts)}`).toBeGreaterThanOrEqual(3);
	// Spaces the user typed at a line's start are kept on screen as in the export.
	expect(shown.texts.at(-1)).toBe('   then rest');
	const onScreen = inkPerLine(await screenPixels(page, shown.rect), shown.bands);

	// The export, rendered at the same 1.2 pixels a unit, cut to the same box.
	const record = await page.evaluate(() => {
		const key = JSON.parse(localStorage.getItem('vantirpdf_current_pdf')!).pdfKey;
		return JSON.parse(localStorage.getItem(`vantirpdf_text_annotations_${key}`)!)['1'][0];
	});
	const { bytes } = await downloadAnnotatedPdf(page);
	const { x, y, width, height } = record;
	const exported = renderedPixels(bytes, { scale: 1.2, x, y, width, height });
	expectSameLines(inkPerLine(exported, shown.bands), onScreen, 'export');
	// Nothing is written past the box's last line.
	const below = inkPerLine(exported, [[shown.bands.at(-1)![1] + 2, exported.height]]);
	expect(below[0]).toBeNull();

	// The project file opened again: the same lines in the same places.
	const pending = page.waitForEvent('download');
	await chooseExport(page, 'Export as VPDF');
	const project = readFileSync(await (await pending).path());
	await page.goto('/');
	await page.evaluate(() => localStorage.clear());
	await open(page, 'blank_annotated.vpdf', 'application/zip', project);
	await page.mouse.move(5, 5);
	const reopened = await shownBox(page, 24);
	expect(reopened.texts).toEqual(shown.texts);
	expectSameLines(
		inkPerLine(await screenPixels(page, reopened.rect), reopened.bands),
		onScreen,
		'reopened'
	);
});

/** The stored record of the page's only text box. */
function storedTextBox(page: Page) {
	return page.evaluate(() => {
		const key = JSON.parse(localStorage.getItem('vantirpdf_current_pdf')!).pdfKey;
		const stored = localStorage.getItem(`vantirpdf_text_annotations_${key}`);
		return stored ? (JSON.parse(stored)['1']?.[0] ?? null) : null;
	});
}

/** A new text box at (150, 330) page units, focused for typing. */
async function newTextBox(page: Page): Promise<void> {
	await selectTool(page, 'Text tool');
	const canvas = (await drawingCanvas(page).boundingBox())!;
	await page.mouse.click(canvas.x + 150 * 1.2, canvas.y + 330 * 1.2);
	await expect(page.getByPlaceholder('Enter text...')).toBeFocused();
}

// Typed text is never cut off: more lines than the box's height holds, once
// typed line by line and once as one long line the box wraps.
for (const { name, type } of [
	{
		name: 'six lines typed with Shift+Enter',
		type: async (page: Page) => {
			for (let i = 1; i <= 6; i++) {
				if (i > 1) await page.keyboard.press('Shift+Enter');
				await page.keyboard.type(`line ${i} ends`);
			}
		}
	},
	{
		name: 'one long line',
		type: (page: Page) =>
			page.keyboard.type(
				'every word of this long sentence is kept where the reader can see it, on the page and in the file, however many lines the box needs to hold it all'
			)
	}
]) {
	test(`${name}: every line shows on the page and is drawn in the export`, async ({ page }) => {
		await open(page, 'blank.pdf', 'application/pdf', await blankPdf());
		await newTextBox(page);
		await type(page);
		await page.keyboard.press('Enter');
		await expect(page.getByPlaceholder('Enter text...')).toBeHidden();
		await selectTool(page, 'Pencil tool');
		await page.mouse.move(5, 5);

		const record = await storedTextBox(page);
		const texts = await page.getByTestId('text-annotation').locator('.text-line').allTextContents();
		// More lines than the box's own height (at most 120 units) holds.
		expect(texts.length * record.fontSize * 1.2, JSON.stringify(texts)).toBeGreaterThan(
			record.height
		);
		if (name.startsWith('six'))
			expect(texts).toEqual([1, 2, 3, 4, 5, 6].map((i) => `line ${i} ends`));
		const line = record.fontSize * 1.2;
		const bands = (scale: number) =>
			texts.map((_, i): [number, number] => [
				Math.round(i * line * scale),
				Math.round((i + 1) * line * scale)
			]);

		// On screen: ink in every line's band, below the box's own height too.
		const canvas = (await drawingCanvas(page).boundingBox())!;
		const clip = {
			x: canvas.x + record.x * 1.2,
			y: canvas.y + record.y * 1.2,
			width: record.width * 1.2,
			height: (texts.length + 1) * line * 1.2
		};
		const onScreen = inkPerLine(await screenPixels(page, clip), bands(1.2));
		onScreen.forEach((ink, i) => expect(ink, `line ${i + 1} on screen`).not.toBeNull());

		// In the export: the same lines, in the same places.
		const { bytes } = await downloadAnnotatedPdf(page);
		const exported = renderedPixels(bytes, {
			scale: 1.2,
			x: record.x,
			y: record.y,
			width: record.width,
			height: (texts.length + 1) * line
		});
		expectSameLines(inkPerLine(exported, bands(1.2)), onScreen, 'export');
	});
}

test('text typed into a box not yet confirmed survives a reload; Escape still drops an edit', async ({
	page
}) => {
	await open(page, 'blank.pdf', 'application/pdf', await blankPdf());
	await newTextBox(page);
	await page.keyboard.type('typed before reload');
	await page.keyboard.press('Shift+Enter');
	await page.keyboard.type('second line');
	// Reload without Enter and without leaving the field.
	await page.reload();
	await waitForDocument(page, 1);
	const box = page.getByTestId('text-annotation');
	await expect(box.locator('.text-line')).toHaveText(['typed before reload', 'second line']);
	await expect(box).not.toContainText('Click to edit...');
	expect((await storedTextBox(page)).text).toBe('typed before reload\nsecond line');

	// Escape drops what was typed in this edit: the box keeps the text it had.
	await box.dblclick();
	await expect(page.getByPlaceholder('Enter text...')).toBeFocused();
	await page.keyboard.type('thrown away');
	await page.keyboard.press('Escape');
	await expect(box.locator('.text-line')).toHaveText(['typed before reload', 'second line']);
	await page.reload();
	await waitForDocument(page, 1);
	await expect(box.locator('.text-line')).toHaveText(['typed before reload', 'second line']);

	// A new box typed into and escaped goes, now and after a reload.
	await page.mouse.move(5, 5);
	await selectTool(page, 'Text tool');
	// Lower on the page, at whatever zoom the reloaded page shows.
	const canvas = (await drawingCanvas(page).boundingBox())!;
	await page.mouse.click(canvas.x + canvas.width * 0.25, canvas.y + canvas.height * 0.75);
	await expect(page.getByPlaceholder('Enter text...')).toBeFocused();
	await page.keyboard.type('never wanted');
	await page.keyboard.press('Escape');
	await expect(page.getByTestId('text-annotation')).toHaveCount(1);
	await page.reload();
	await waitForDocument(page, 1);
	await expect(page.getByTestId('text-annotation')).toHaveCount(1);
	await expect(page.getByTestId('text-annotation')).not.toContainText('never wanted');
});

// A box begun near the page's bottom (or its bottom right corner) grows past
// the edge as its lines are typed: it is shown moved up (and left) so that
// every line is on the page, and the export draws the same lines there.
test.describe('a text box near the edge of its page', () => {
	// The whole page in view at 120 %, its bottom clear of the page indicator.
	test.use({ viewport: { width: 1280, height: 1250 } });

	for (const at of [
		{ name: 'near the bottom', x: 150, y: 740 },
		{ name: 'in the bottom right corner', x: 540, y: 775 }
	]) {
		test(`${at.name} keeps every line on the page, on screen and in the export`, async ({
			page
		}) => {
			await open(page, 'blank.pdf', 'application/pdf', await blankPdf());
			await selectTool(page, 'Text tool');
			const canvas = (await drawingCanvas(page).boundingBox())!;
			await page.mouse.click(canvas.x + at.x * 1.2, canvas.y + at.y * 1.2);
			await expect(page.getByPlaceholder('Enter text...')).toBeFocused();
			for (let i = 1; i <= 6; i++) {
				if (i > 1) await page.keyboard.press('Shift+Enter');
				await page.keyboard.type(`line ${i} ends`);
			}
			await page.keyboard.press('Enter');
			await expect(page.getByPlaceholder('Enter text...')).toBeHidden();
			await selectTool(page, 'Pencil tool');
			await page.mouse.move(5, 5);

			const box = page.getByTestId('text-annotation');
			const texts = await box.locator('.text-line').allTextContents();
			expect(texts).toEqual([1, 2, 3, 4, 5, 6].map((i) => `line ${i} ends`));
			const rect = (await box.boundingBox())!;
			// The whole box lies on the page.
			expect(rect.y + rect.height, 'bottom').toBeLessThanOrEqual(canvas.y + canvas.height + 1);
			expect(rect.x + rect.width, 'right').toBeLessThanOrEqual(canvas.x + canvas.width + 1);
			expect(rect.y, 'top').toBeGreaterThanOrEqual(canvas.y - 1);

			// Each line's band stops a few rows short of the next line, so the
			// last one leaves out the page's edge and the shadow under it (the
			// words have no descenders).
			const line = 24 * 1.2;
			const bands = texts.map((_, i): [number, number] => [
				Math.round(i * line * 1.2),
				Math.round((i + 1) * line * 1.2) - 4
			]);
			const onScreen = inkPerLine(
				await screenPixels(page, {
					x: rect.x,
					y: rect.y,
					width: rect.width,
					height: texts.length * line * 1.2
				}),
				bands
			);
			onScreen.forEach((ink, i) => expect(ink, `line ${i + 1} on screen`).not.toBeNull());

			// The export draws the lines where the screen shows them.
			const { bytes } = await downloadAnnotatedPdf(page);
			const exported = renderedPixels(bytes, {
				scale: 1.2,
				x: (rect.x - canvas.x) / 1.2,
				y: (rect.y - canvas.y) / 1.2,
				width: rect.width / 1.2,
				height: texts.length * line
			});
			// Moved up to the edge, the box stands at a fraction of a pixel: the
			// screen and the export smooth its lines' edges a little apart.
			expectSameLines(inkPerLine(exported, bands), onScreen, 'export', 1.5);
		});
	}
});
