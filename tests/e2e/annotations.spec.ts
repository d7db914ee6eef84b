// Text boxes, sticky notes, stamps and arrows with real mouse input; project
// files out and back in (also hostile ones); the annotated export's pictures;
// documents opened from a link and replaced by a drop.
import { expect, test, type Locator, type Page } from './support/test';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { PDFDocument } from 'pdf-lib';
import { makeVpdfFixtures } from '../fixtures/make-vpdf-fixtures.mjs';
import {
	chooseExport,
	currentPdfKey,
	downloadAnnotatedPdf,
	dropFile,
	fixtureBytes,
	fixturePath,
	LETTER,
	selectTool,
	toolbarButton,
	toScreen,
	zoomPercent,
	type Point
} from './support/editor';
import { renderedPixels } from './support/pixels';
import { pageTimersDue } from './support/waits';

// Real rendering and real mouse input: generous time on a loaded machine.
test.describe.configure({ timeout: 180_000 });

test.beforeAll(async () => {
	await makeVpdfFixtures();
});

// Rendering the first page can take seconds on a loaded machine; every
// measurement below needs the page laid out at its final size.
async function waitForDocument(page: Page, pages: number): Promise<void> {
	await expect(page.getByTestId('total-pages')).toHaveText(String(pages), { timeout: 30_000 });
	await expect(page.getByTestId('current-page')).toHaveText('1');
	await expect(page.locator('canvas.drawing-canvas')).toBeVisible({ timeout: 30_000 });
	await expect
		.poll(async () => {
			const [a, b] = await Promise.all([
				page.locator('canvas.drawing-canvas').boundingBox(),
				page.getByTestId('page-canvas').boundingBox()
			]);
			return a && b && Math.abs(a.width - b.width) < 0.5 && a.width > 0;
		})
		.toBe(true);
}

/** Home page, file picked; lands on /pdf-upload with the document shown. */
async function openViaFileInput(page: Page, name: string, pages: number): Promise<void> {
	await page.goto('/');
	await page.locator('input[type="file"]').first().setInputFiles(fixturePath(name));
	await expect(page).toHaveURL(/\/pdf-upload\?fileId=/);
	await waitForDocument(page, pages);
}

type Stored = Record<string, unknown> & { id: string };

/** The records of one kind stored for a page of the current document. */
async function stored(page: Page, prefix: string, pageNumber = 1): Promise<Stored[]> {
	return page.evaluate(
		({ prefix, pageNumber }) => {
			const record = localStorage.getItem('vantirpdf_current_pdf');
			if (!record) return [];
			const key = JSON.parse(record).pdfKey;
			const map = JSON.parse(localStorage.getItem(`${prefix}_${key}`) ?? '{}');
			return map[String(pageNumber)] ?? [];
		},
		{ prefix, pageNumber }
	);
}

const TEXT = 'vantirpdf_text_annotations';
const NOTES = 'vantirpdf_sticky_note_annotations';
const STAMPS = 'vantirpdf_stamp_annotations';
const ARROWS = 'vantirpdf_arrow_annotations';

async function storedOne(page: Page, prefix: string, pageNumber = 1): Promise<Stored> {
	await expect.poll(async () => (await stored(page, prefix, pageNumber)).length).toBe(1);
	return (await stored(page, prefix, pageNumber))[0];
}

async function center(locator: Locator): Promise<Point> {
	const box = await locator.boundingBox();
	if (!box) throw new Error('not laid out');
	return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function mouseDrag(page: Page, from: Point, to: Point): Promise<void> {
	await page.mouse.move(from.x, from.y);
	await page.mouse.down();
	await page.mouse.move(to.x, to.y, { steps: 8 });
	await page.mouse.up();
}

async function pageBox(page: Page) {
	const box = await page.locator('canvas.drawing-canvas').boundingBox();
	if (!box) throw new Error('no page');
	return box;
}

async function pickStamp(page: Page, name: string): Promise<void> {
	await toolbarButton(page, 'Stamps and stickers').click();
	const palette = page.getByTestId('stamp-palette');
	await expect(palette).toBeVisible();
	await palette.getByRole('button', { name, exact: true }).click();
	await expect(palette).toBeHidden();
}

const near = (actual: number, expected: number, tolerance = 2) =>
	expect(Math.abs(actual - expected), `${actual} ≈ ${expected}`).toBeLessThanOrEqual(tolerance);

test.describe('annotations with the mouse', () => {
	test.beforeEach(async ({ page }) => {
		await openViaFileInput(page, 'one-page.pdf', 1);
	});

	test('text box: type, Escape discards an edit, move, resize, delete', async ({ page }) => {
		await selectTool(page, 'Text tool');
		const scale = (await pageBox(page)).width / LETTER.width;
		const at = await toScreen(page, { x: 100, y: 120 });
		await page.mouse.click(at.x, at.y);
		const field = page.getByPlaceholder('Enter text...');
		await expect(field).toBeFocused();
		await page.keyboard.type('First line');
		await page.keyboard.press('Shift+Enter');
		await page.keyboard.type('second');
		await page.keyboard.press('Enter');
		let box = await storedOne(page, TEXT);
		expect(box.text).toBe('First line\nsecond');
		near(box.x as number, 100);
		near(box.y as number, 120);

		// Escape throws the typed text away, although the field's removal blurs it.
		const shown = page.getByTestId('text-annotation');
		await shown.dblclick();
		await expect(field).toBeFocused();
		await page.keyboard.type('REPLACED');
		await page.keyboard.press('Escape');
		await expect(field).toBeHidden();
		await expect(shown).toContainText('First line');
		expect((await storedOne(page, TEXT)).text).toBe('First line\nsecond');

		// A box left empty disappears.
		await page.mouse.click(at.x + 300 * scale, at.y + 300 * scale);
		await expect(field).toBeFocused();
		await page.keyboard.press('Escape');
		await expect(page.getByTestId('text-annotation')).toHaveCount(1);

		// Move with any tool.
		await selectTool(page, 'Pencil tool');
		box = await storedOne(page, TEXT);
		const c = await center(shown);
		await mouseDrag(page, c, { x: c.x + 60, y: c.y + 40 });
		box = await storedOne(page, TEXT);
		near(box.x as number, 100 + 60 / scale);
		near(box.y as number, 120 + 40 / scale);

		// Resize from the right edge.
		const before = box.width as number;
		await shown.hover();
		// The strip lies half outside the box, which clips it: grab its inner half.
		const handle = shown.locator('[data-handle="e"]');
		const h = await center(handle);
		h.x -= 2;
		await mouseDrag(page, h, { x: h.x + 50 * scale, y: h.y });
		box = await storedOne(page, TEXT);
		near(box.width as number, Math.min(400, before + 50));
		near(
			box.fontSize as number,
			Math.max(12, Math.min(0.12 * (box.width as number), 0.4 * (box.height as number), 48)),
			0.01
		);

		await shown.hover();
		await shown.getByRole('button', { name: 'Delete text annotation' }).click();
		await expect(shown).toHaveCount(0);
		await expect.poll(() => stored(page, TEXT)).toEqual([]);
	});

	test('sticky note: create, type, drag, resize, right-click delete', async ({ page }) => {
		await selectTool(page, 'Sticky note tool');
		const scale = (await pageBox(page)).width / LETTER.width;
		const at = await toScreen(page, { x: 600, y: 50 });
		await page.mouse.click(at.x, at.y);
		let note = await storedOne(page, NOTES);
		// pushed left so that it ends at the page's edge
		near(note.x as number, LETTER.width - 150);
		near(note.y as number, 50);

		const card = page.getByTestId('sticky-note');
		await card.dblclick();
		const field = page.getByPlaceholder('Type your note...');
		await expect(field).toBeFocused();
		await page.keyboard.type('Call back ');
		await expect.poll(async () => (await storedOne(page, NOTES)).text).toBe('Call back ');
		await page.keyboard.press('Escape');
		await expect(field).toBeHidden();
		await expect(card).toHaveAttribute('aria-label', 'Sticky note: Call back ');

		const c = await center(card);
		await mouseDrag(page, c, { x: c.x - 200 * scale, y: c.y + 100 * scale });
		note = await storedOne(page, NOTES);
		near(note.x as number, LETTER.width - 150 - 200);
		near(note.y as number, 150);

		await card.hover();
		const h = await center(card.locator('.resize-handle'));
		await mouseDrag(page, h, { x: h.x + 150 * scale, y: h.y + 100 * scale });
		note = await storedOne(page, NOTES);
		near(note.width as number, 300, 1);
		near(note.height as number, 200, 1);
		expect(note.fontSize).toBe(32);

		await card.click({ button: 'right' });
		await expect(card).toHaveCount(0);
		await expect.poll(() => stored(page, NOTES)).toEqual([]);
	});

	test('sticky note: a new note takes what is typed at once; a long text grows it and stays whole', async ({
		page
	}) => {
		await page.keyboard.press('6');
		await expect(toolbarButton(page, 'Sticky note tool')).toHaveAttribute('aria-pressed', 'true');
		const at = await toScreen(page, { x: 100, y: 100 });
		await page.mouse.click(at.x, at.y);
		const field = page.getByPlaceholder('Type your note...');
		await expect(field).toBeFocused();
		// Letters that are shortcuts elsewhere (T thumbnails, F focus mode, S stamps).
		const sentence = 'Fix the first table, then send it to Stefan.';
		await page.keyboard.type(sentence);
		await expect.poll(async () => (await storedOne(page, NOTES)).text).toBe(sentence);
		await expect(page.getByTestId('page-thumbnails')).toHaveCount(0);
		await expect(page.getByTestId('toolbar')).toBeVisible();
		await expect(page.getByTestId('stamp-palette')).toHaveCount(0);
		await expect(toolbarButton(page, 'Sticky note tool')).toHaveAttribute('aria-pressed', 'true');

		// Many more lines than the note's 100 units: it grows, and nothing is hidden.
		for (let i = 1; i <= 6; i++) {
			await page.keyboard.press('Enter');
			await page.keyboard.type(`line ${i}`);
		}
		const note = await storedOne(page, NOTES);
		expect(note.height as number).toBeGreaterThan(200);
		expect((note.text as string).split('\n')).toHaveLength(7);
		await page.keyboard.press('Escape');
		const text = page.getByTestId('sticky-note').locator('.note-text');
		await expect(text).toContainText('line 6');
		const fits = await text.evaluate((el) => el.scrollHeight <= el.clientHeight + 1);
		expect(fits, 'the whole text shows without scrolling').toBe(true);
	});

	test('stamp: place, drag, resize, the wheel turns it without scrolling or zooming, delete', async ({
		page
	}) => {
		await pickStamp(page, 'Heart');
		const box = await pageBox(page);
		const at = { x: box.x + 200, y: box.y + 150 };
		await page.mouse.click(at.x, at.y);
		let stamp = await storedOne(page, STAMPS);
		expect(stamp).toMatchObject({ stampId: 'heart', size: 32, rotation: 0 });
		near(stamp.x as number, 184);
		near(stamp.y as number, 134);
		const shown = page.getByTestId('stamp');
		await expect(shown).toHaveAttribute('aria-label', 'Stamp: Heart');

		// The corner of the page: the stamp stays inside (after the 100 ms
		// guard against double placements, counted from the first placement).
		await pageTimersDue(page, 100);
		await page.mouse.click(box.x + box.width - 1, box.y + box.height - 1);
		await expect(shown).toHaveCount(2);
		const corner = (await stored(page, STAMPS))[1];
		near(corner.x as number, box.width - 32);
		near(corner.y as number, box.height - 32);
		await shown.nth(1).click({ button: 'right' });
		await expect(shown).toHaveCount(1);

		await selectTool(page, 'Pencil tool');
		const c = await center(shown);
		await mouseDrag(page, c, { x: c.x + 100, y: c.y + 50 });
		stamp = await storedOne(page, STAMPS);
		near(stamp.x as number, 284);
		near(stamp.y as number, 184);

		await shown.hover();
		const h = await center(shown.locator('.resize-handle'));
		await mouseDrag(page, h, { x: h.x + 10, y: h.y + 30 });
		stamp = await storedOne(page, STAMPS);
		near(stamp.size as number, 62);

		// Wheel over the stamp: one step up turns it to 345°, nothing else moves.
		const zoomBefore = await zoomPercent(page);
		const pageBefore = await pageBox(page);
		const s = await center(shown);
		await page.mouse.move(s.x, s.y);
		await page.mouse.wheel(0, -100);
		await expect.poll(async () => (await storedOne(page, STAMPS)).rotation).toBe(345);
		await page.keyboard.down('Control');
		await page.mouse.wheel(0, 100);
		await page.keyboard.up('Control');
		await expect.poll(async () => (await storedOne(page, STAMPS)).rotation).toBe(0);
		expect(await zoomPercent(page)).toBe(zoomBefore);
		expect(await pageBox(page)).toEqual(pageBefore);
		expect(await page.evaluate(() => [window.scrollX, window.scrollY])).toEqual([0, 0]);

		await shown.hover();
		await shown.getByRole('button', { name: 'Delete stamp' }).click();
		await expect(shown).toHaveCount(0);
		await expect.poll(() => stored(page, STAMPS)).toEqual([]);
	});

	test("a stamp grows no further than the page's edge, and a turned stamp keeps an upright ×", async ({
		page
	}) => {
		await pickStamp(page, 'Star');
		const box = await pageBox(page);
		// Placed 50 px inside the bottom-right corner, then its handle dragged far out.
		await page.mouse.click(box.x + box.width - 50, box.y + box.height - 50);
		const placed = await storedOne(page, STAMPS);
		await selectTool(page, 'Pencil tool');
		const shown = page.getByTestId('stamp');
		await shown.hover();
		const h = await center(shown.locator('.resize-handle'));
		await mouseDrag(page, h, { x: h.x + 150, y: h.y + 150 });
		const grown = await storedOne(page, STAMPS);
		expect(grown.size as number).toBeGreaterThan(32);
		expect((placed.x as number) + (grown.size as number)).toBeLessThanOrEqual(box.width + 0.5);
		expect((placed.y as number) + (grown.size as number)).toBeLessThanOrEqual(box.height + 0.5);
		const side = (await shown.boundingBox())!;
		expect(side.x + side.width).toBeLessThanOrEqual(box.x + box.width + 1);
		expect(side.y + side.height).toBeLessThanOrEqual(box.y + box.height + 1);

		// Three wheel steps down: 45°. The × must read as a ×, not a "+".
		const c = await center(shown);
		await page.mouse.move(c.x, c.y);
		for (let i = 0; i < 3; i++) await page.mouse.wheel(0, 100);
		await expect.poll(async () => (await storedOne(page, STAMPS)).rotation).toBe(45);
		await shown.hover();
		const button = shown.getByRole('button', { name: 'Delete stamp' });
		await expect(button).toBeVisible();
		// The turn the glyph is drawn at: every rotation from the button up to the page.
		const turn = await button.evaluate((el) => {
			let degrees = 0;
			for (let n: Element | null = el; n; n = n.parentElement) {
				const t = getComputedStyle(n).transform;
				if (!t || t === 'none') continue;
				const m = new DOMMatrixReadOnly(t);
				degrees += (Math.atan2(m.b, m.a) * 180) / Math.PI;
			}
			return ((degrees % 360) + 360) % 360;
		});
		expect(Math.min(turn, 360 - turn)).toBeLessThan(1);
		await button.click();
		await expect(shown).toHaveCount(0);
	});

	// A resize that ends with the pointer off the item (the item stopped at its
	// limit) releases the button over the empty layer: with the kind's own
	// tool active that must not place a second item there. Stamps and text
	// boxes are grown from near the page's top-left corner towards its far
	// corner, a note is shrunk from the middle towards the top-left corner.
	for (const kind of [
		{ name: 'stamp', tool: 'stamp', prefix: STAMPS, handle: '.resize-handle', grow: true },
		{ name: 'sticky-note', tool: 'note', prefix: NOTES, handle: '.resize-handle', grow: false },
		{
			name: 'text-annotation',
			tool: 'text',
			prefix: TEXT,
			handle: '[data-handle="se"]',
			grow: true
		}
	]) {
		test(`${kind.name}: a resize released off the item with its tool active places nothing new`, async ({
			page
		}) => {
			const box = await pageBox(page);
			if (kind.tool === 'stamp') await pickStamp(page, 'Heart');
			else await selectTool(page, kind.tool === 'note' ? 'Sticky note tool' : 'Text tool');
			const place = kind.grow
				? { x: box.x + 40, y: box.y + 40 }
				: { x: box.x + box.width / 2, y: box.y + box.height / 2 };
			await page.mouse.click(place.x, place.y);
			if (kind.tool !== 'stamp') {
				await page.keyboard.type('words');
				await page.keyboard.press(kind.tool === 'note' ? 'Escape' : 'Enter');
			}
			const before = await storedOne(page, kind.prefix);
			const item = page.getByTestId(kind.name);
			// Past the 100 ms creation guards of the stamp and note tools (else
			// they would hide a second placement) and the stamp's pop-in.
			await pageTimersDue(page, 100);
			await expect
				.poll(() => item.evaluate((el) => el.getAnimations({ subtree: true }).length))
				.toBe(0);
			await item.hover();
			const h = await center(item.locator(kind.handle));
			const to = kind.grow
				? { x: box.x + box.width - 15, y: box.y + box.height - 15 }
				: { x: box.x + 15, y: box.y + 15 };
			await mouseDrag(page, h, to);
			// The item stopped at its limit, far from where the button came up.
			const shown = (await item.first().boundingBox())!;
			expect(to.x < shown.x || to.x > shown.x + shown.width).toBe(true);
			// Stored with the resize: a placement on the same release (its click)
			// is stored at once too, before any later look.
			await expect.poll(async () => (await stored(page, kind.prefix)).at(-1)).not.toEqual(before);
			const after = await stored(page, kind.prefix);
			expect(after.map((r) => r.id)).toEqual([before.id]);
			expect(after[0], 'the item was resized').not.toEqual(before);
			await expect(item).toHaveCount(1);
		});
	}

	test('arrow: draw, drag an end and the whole arrow, stop at the edge, delete', async ({
		page
	}) => {
		await selectTool(page, 'Arrow tool');
		const box = await pageBox(page);
		await mouseDrag(page, { x: box.x + 100, y: box.y + 100 }, { x: box.x + 300, y: box.y + 180 });
		let arrow = await storedOne(page, ARROWS);
		expect(arrow.arrowHead).toBe(true);
		near(arrow.x1 as number, 100);
		near(arrow.y1 as number, 100);
		near(arrow.x2 as number, 300);
		near(arrow.y2 as number, 180);

		// A click without a drag points 50 px right and down; the release outside
		// the page ends drawing.
		await page.mouse.click(box.x + box.width * 0.6, box.y + box.height * 0.7);
		await expect.poll(async () => (await stored(page, ARROWS)).length).toBe(2);
		const click = (await stored(page, ARROWS))[1];
		near((click.x2 as number) - (click.x1 as number), 50, 0.001);
		near((click.y2 as number) - (click.y1 as number), 50, 0.001);
		await expect(page.getByTestId('arrow')).toHaveCount(2);
		// The pointer rests on it, so its delete button shows at the midpoint.
		await page.getByTestId('arrow').nth(1).locator('[data-part="delete"]').click();
		await expect.poll(async () => (await stored(page, ARROWS)).length).toBe(1);

		const shape = page.getByTestId('arrow');
		await mouseDrag(page, { x: box.x + 300, y: box.y + 180 }, { x: box.x + 5000, y: box.y + 250 });
		arrow = await storedOne(page, ARROWS);
		near(arrow.x2 as number, box.width);
		near(arrow.y2 as number, 250);

		// The whole arrow, pushed against the top edge, stops there unchanged in length.
		const mid = { x: box.x + (100 + box.width) / 2, y: box.y + (100 + 250) / 2 };
		await mouseDrag(page, mid, { x: mid.x - 50, y: mid.y - 500 });
		const moved = await storedOne(page, ARROWS);
		expect(moved.y1 as number).toBeGreaterThanOrEqual(0);
		near((moved.x2 as number) - (moved.x1 as number), box.width - 100);
		near((moved.y2 as number) - (moved.y1 as number), 150);

		await shape.locator('[data-part="start"]').hover();
		await shape.locator('[data-part="delete"]').click();
		await expect(shape).toHaveCount(0);
		await expect.poll(() => stored(page, ARROWS)).toEqual([]);
	});

	test('stamps and arrows keep their spot on the page when zooming', async ({ page }) => {
		await pickStamp(page, 'Star');
		const at = await toScreen(page, { x: 300, y: 400 });
		await page.mouse.click(at.x, at.y);
		await selectTool(page, 'Arrow tool');
		const from = await toScreen(page, { x: 100, y: 100 });
		const to = await toScreen(page, { x: 200, y: 300 });
		await mouseDrag(page, from, to);
		const before = { stamp: await storedOne(page, STAMPS), arrow: await storedOne(page, ARROWS) };
		const z0 = await zoomPercent(page);

		const w0 = (await pageBox(page)).width;
		await toolbarButton(page, 'Zoom in').click();
		await expect.poll(() => zoomPercent(page)).toBe(Math.round(z0 * 1.2));
		await expect.poll(async () => (await pageBox(page)).width).toBeGreaterThan(w0 * 1.15);
		const w1 = (await pageBox(page)).width;
		await expect
			.poll(async () => ((await storedOne(page, ARROWS)).x2 as number) / w1)
			.toBeCloseTo(before.arrow.relativeX2 as number, 3);
		const after = { stamp: await storedOne(page, STAMPS), arrow: await storedOne(page, ARROWS) };
		near(after.stamp.x as number, (before.stamp.x as number) * (w1 / w0), 0.5);
		near(after.stamp.size as number, (before.stamp.size as number) * (w1 / w0), 0.5);
		expect(after.stamp.relativeX).toBe(before.stamp.relativeX);
		expect(after.arrow.relativeX1).toBe(before.arrow.relativeX1);

		// On screen the stamp is still centred on page point (300, 400).
		const c = await center(page.getByTestId('stamp'));
		const expected = await toScreen(page, { x: 300, y: 400 });
		near(c.x, expected.x, 2);
		near(c.y, expected.y, 2);
	});
});

test.describe('project files', () => {
	test('export a .vpdf, open it again from the home page and find every annotation', async ({
		page
	}) => {
		await openViaFileInput(page, 'three-pages.pdf', 3);
		await selectTool(page, 'Text tool');
		let at = await toScreen(page, { x: 80, y: 80 });
		await page.mouse.click(at.x, at.y);
		await page.keyboard.type('Project text');
		await page.keyboard.press('Enter');
		await selectTool(page, 'Sticky note tool');
		at = await toScreen(page, { x: 300, y: 200 });
		await page.mouse.click(at.x, at.y);
		await pickStamp(page, 'Checkmark');
		at = await toScreen(page, { x: 400, y: 500 });
		await page.mouse.click(at.x, at.y);
		await selectTool(page, 'Arrow tool');
		await mouseDrag(
			page,
			await toScreen(page, { x: 50, y: 600 }),
			await toScreen(page, { x: 250, y: 700 })
		);
		await toolbarButton(page, 'Next page').click();
		await expect(page.getByTestId('current-page')).toHaveText('2');
		await selectTool(page, 'Pencil tool');
		await mouseDrag(
			page,
			await toScreen(page, { x: 100, y: 100 }),
			await toScreen(page, { x: 300, y: 150 })
		);
		await expect.poll(async () => (await stored(page, 'vantirpdf_drawings', 2)).length).toBe(1);

		const expected = {
			text: await stored(page, TEXT),
			notes: await stored(page, NOTES),
			stamps: await stored(page, STAMPS),
			arrows: await stored(page, ARROWS),
			strokes: await stored(page, 'vantirpdf_drawings', 2)
		};
		const pending = page.waitForEvent('download');
		await chooseExport(page, 'Export as VPDF');
		const download = await pending;
		expect(download.suggestedFilename()).toMatch(/^three-pages_annotated_\d{8}T\d{4}\.vpdf$/);
		const bytes = readFileSync(await download.path());
		expect(bytes.subarray(0, 2).toString()).toBe('PK');

		// A fresh start: nothing in local storage, the file alone brings it all back.
		await page.goto('/');
		await page.evaluate(() => localStorage.clear());
		await page.reload();
		await page.locator('input[type="file"]').first().setInputFiles({
			name: download.suggestedFilename(),
			mimeType: 'application/zip',
			buffer: bytes
		});
		await expect(page).toHaveURL(/\/pdf-upload\?fileId=/);
		await waitForDocument(page, 3);
		expect(await currentPdfKey(page)).toBe(
			`three-pages.pdf_${fixtureBytes('three-pages.pdf').length}`
		);
		await expect(page.getByTestId('text-annotation')).toContainText('Project text');
		await expect(page.getByTestId('sticky-note')).toHaveCount(1);
		await expect(page.getByTestId('stamp')).toHaveAttribute('aria-label', 'Stamp: Checkmark');
		await expect(page.getByTestId('arrow')).toHaveCount(1);
		// Text boxes come back at their size too, so their lines break where they did.
		expect(await stored(page, TEXT)).toEqual(expected.text);
		expect(await stored(page, NOTES)).toEqual(expected.notes);
		expect(await stored(page, STAMPS)).toEqual(expected.stamps);
		expect(await stored(page, ARROWS)).toEqual(expected.arrows);
		expect(await stored(page, 'vantirpdf_drawings', 2)).toEqual(expected.strokes);
	});

	test('hostile project files are refused with their message; the document and its annotations stay', async ({
		page
	}) => {
		await openViaFileInput(page, 'one-page.pdf', 1);
		await selectTool(page, 'Sticky note tool');
		const at = await toScreen(page, { x: 100, y: 100 });
		await page.mouse.click(at.x, at.y);
		const note = await storedOne(page, NOTES);
		const key = await currentPdfKey(page);

		const refusals: [string, string][] = [
			['pdf-zip-bomb.vpdf', 'Invalid .vpdf file: original.pdf size (50MB) exceeds limit of 50MB.'],
			[
				'traversal.vpdf',
				"Invalid .vpdf file: unexpected file '../original.pdf'. Only 'original.pdf' and 'annotations.json' are allowed."
			],
			[
				'repeated-entry.vpdf',
				"Invalid .vpdf file: 'original.pdf' appears more than once. Each file may appear only once."
			],
			['bad-header.vpdf', 'Invalid .vpdf file: original.pdf does not have a valid PDF header.'],
			[
				'members-missing.vpdf',
				'Invalid .vpdf file: annotations.json contains invalid JSON data - Annotations data is missing required properties'
			]
		];
		for (const [file, message] of refusals) {
			await dropFile(page, `vpdf/${file}`, 'application/zip');
			const toast = page.getByText(
				`Could not load .vpdf file: Failed to read .vpdf file: ${message}`,
				{
					exact: false
				}
			);
			await expect(toast, file).toBeVisible({ timeout: 20_000 });
			expect(await currentPdfKey(page)).toBe(key);
			expect(await storedOne(page, NOTES)).toEqual(note);
			await expect(page.getByTestId('sticky-note')).toHaveCount(1);
		}
		// Still usable: a second note can be placed, once the refusals have
		// gone (they stay on top and may lie where the click goes).
		await expect(page.getByRole('alert')).toHaveCount(0, { timeout: 20_000 });
		await page.mouse.click(at.x + 200, at.y + 200);
		await expect.poll(async () => (await stored(page, NOTES)).length).toBe(2);
	});

	test('legacy stamp markup opens as a picture; its script never runs', async ({ page }) => {
		await page.goto('/');
		await page
			.locator('input[type="file"]')
			.first()
			.setInputFiles(join('tests/fixtures/generated/vpdf', 'legacy-script-stamp.vpdf'));
		await expect(page).toHaveURL(/\/pdf-upload\?fileId=/);
		await waitForDocument(page, 1);
		const stamp = page.getByTestId('stamp');
		await expect(stamp).toHaveCount(1);
		await expect(stamp.locator('img')).toHaveAttribute('src', /^blob:/);
		expect(await stamp.locator('script, svg').count()).toBe(0);
		// Once the picture is loaded, anything its markup runs on load has run.
		await stamp.locator('img').evaluate((img: HTMLImageElement) => img.decode());
		expect(
			await page.evaluate(() => (window as unknown as { __vpdfScriptRan?: number }).__vpdfScriptRan)
		).toBeUndefined();
	});
});

/** RGB of a point (page units) of a page rendered at 72 dpi by poppler. */
function renderedPage(pdf: Buffer, pageNumber: number) {
	const shot = renderedPixels(pdf, { pageNumber, x: 0, y: 0, ...LETTER });
	return (p: Point) => shot.rgb(p.x, p.y);
}

const closeTo = (rgb: number[], target: number[], tolerance = 40) =>
	rgb.every((v, i) => Math.abs(v - target[i]) <= tolerance);

test('the annotated PDF carries the notes, stamps and arrows of each page', async ({ page }) => {
	await openViaFileInput(page, 'three-pages.pdf', 3);
	// Page 1: a sticky note. Page 3: a stamp and an arrow. Page 2: nothing.
	await selectTool(page, 'Sticky note tool');
	let at = await toScreen(page, { x: 400, y: 40 });
	await page.mouse.click(at.x, at.y);
	await storedOne(page, NOTES);
	await toolbarButton(page, 'Next page').click();
	await toolbarButton(page, 'Next page').click();
	await expect(page.getByTestId('current-page')).toHaveText('3');
	await pickStamp(page, 'X Mark');
	at = await toScreen(page, { x: 500, y: 60 });
	await page.mouse.click(at.x, at.y);
	await storedOne(page, STAMPS, 3);
	await selectTool(page, 'Arrow tool');
	await mouseDrag(
		page,
		await toScreen(page, { x: 60, y: 740 }),
		await toScreen(page, { x: 300, y: 740 })
	);
	const arrow = await storedOne(page, ARROWS, 3);

	const { bytes } = await downloadAnnotatedPdf(page);
	const doc = await PDFDocument.load(bytes);
	expect(doc.getPageCount()).toBe(3);

	const p1 = renderedPage(bytes, 1);
	expect(closeTo(p1({ x: 480, y: 100 }), [0xff, 0xf5, 0x9d]), 'note paper').toBe(true);
	const p3 = renderedPage(bytes, 3);
	// The X mark's red strokes cross at the stamp's centre.
	const stamp = await storedOne(page, STAMPS, 3);
	const side = Math.min(120, Math.max(16, (stamp.relativeSize as number) * LETTER.width));
	const cx = (stamp.relativeX as number) * LETTER.width + side / 2;
	const cy = (stamp.relativeY as number) * LETTER.height + side / 2;
	expect(closeTo(p3({ x: cx, y: cy }), [0xe5, 0x3e, 0x3e], 60), 'x mark').toBe(true);
	// The arrow's line in the pen colour, midway.
	const mx = (((arrow.relativeX1 as number) + (arrow.relativeX2 as number)) / 2) * LETTER.width;
	const my = (((arrow.relativeY1 as number) + (arrow.relativeY2 as number)) / 2) * LETTER.height;
	expect(closeTo(p3({ x: mx, y: my }), [0x2d, 0x37, 0x48], 60), 'arrow line').toBe(true);
	// Page 2 is not drawn over: its blank margin stays white.
	const p2 = renderedPage(bytes, 2);
	expect(p2({ x: 480, y: 100 })).toEqual([255, 255, 255]);
});

test.describe('document routes', () => {
	test('/pdf/<encoded link> keeps %2B, %25 and %26, and annotations survive a reload', async ({
		page,
		baseURL
	}) => {
		const link = `${baseURL}/docs/cors/one-page.pdf?sig=a%2Bb&ratio=100%25&pair=x%26y`;
		const fetched: string[] = [];
		page.on('request', (r) => {
			if (r.url().includes('/docs/')) fetched.push(r.url());
		});
		await page.goto('/pdf/' + encodeURIComponent(link));
		await waitForDocument(page, 1);
		expect(fetched[0]).toBe(link);
		expect(await currentPdfKey(page)).toBe('one-page.pdf_0');

		await pickStamp(page, 'Happy Face');
		const box = await pageBox(page);
		await page.mouse.click(box.x + 150, box.y + 150);
		await selectTool(page, 'Text tool');
		const at = await toScreen(page, { x: 300, y: 300 });
		await page.mouse.click(at.x, at.y);
		await page.keyboard.type('from a link');
		await page.keyboard.press('Enter');
		await storedOne(page, TEXT);

		await page.reload();
		await waitForDocument(page, 1);
		await expect(page.getByTestId('stamp')).toHaveAttribute('aria-label', 'Stamp: Happy Face');
		await expect(page.getByTestId('text-annotation')).toContainText('from a link');
	});

	test('a link that is not http(s) shows "Invalid URL" and goes home', async ({ page }) => {
		await page.goto('/pdf/' + encodeURIComponent('ftp://example.invalid/a.pdf'));
		await expect(
			page.getByText('Invalid PDF URL. Please provide a valid web address.')
		).toBeVisible();
		await expect(page).toHaveURL(/\/$/);
	});

	test('a second PDF dropped on /pdf-upload replaces the first in place', async ({ page }) => {
		await openViaFileInput(page, 'one-page.pdf', 1);
		const url = page.url();
		await dropFile(page, 'three-pages.pdf');
		await expect(page.getByTestId('total-pages')).toHaveText('3');
		expect(page.url()).toBe(url);
		expect(await currentPdfKey(page)).toBe(
			`three-pages.pdf_${fixtureBytes('three-pages.pdf').length}`
		);
	});

	test("/pdf-upload takes the template route's session record once; a store id wins over it", async ({
		page
	}) => {
		const bytes = [...fixtureBytes('one-page.pdf')];
		await page.goto('/');
		await page.evaluate((data) => {
			sessionStorage.setItem(
				'tempPdfFile',
				JSON.stringify({ name: 'Cornell.pdf', size: data.length, type: 'application/pdf', data })
			);
		}, bytes);
		await page.goto('/pdf-upload');
		await waitForDocument(page, 1);
		expect(await currentPdfKey(page)).toBe(`Cornell.pdf_${bytes.length}`);
		expect(await page.evaluate(() => sessionStorage.getItem('tempPdfFile'))).toBeNull();

		// With both a store id and a record, the id wins and the record stays.
		await page.evaluate(() => sessionStorage.setItem('tempPdfFile', '{"name":"x.pdf","data":[]}'));
		await page.goto('/');
		await page.locator('input[type="file"]').first().setInputFiles(fixturePath('three-pages.pdf'));
		await expect(page).toHaveURL(/\/pdf-upload\?fileId=/);
		await waitForDocument(page, 3);
		expect(await page.evaluate(() => sessionStorage.getItem('tempPdfFile'))).not.toBeNull();
	});

	test('/pdf-upload without anything handed over says so and goes home', async ({ page }) => {
		await page.goto('/pdf-upload');
		await expect(
			page.getByText('No file was found to load. Please upload a PDF first.')
		).toBeVisible();
		await expect(page).toHaveURL(/\/$/);
	});
});
