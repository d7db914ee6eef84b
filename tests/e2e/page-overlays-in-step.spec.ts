// The annotation overlays change with the page picture, never before it: a
// jump to a page that takes a while to draw keeps the old page's notes over
// the old page until the new page shows, and a note placed in that gap lands
// on the page the reader sees. Real mouse and keys throughout.
import { expect, test, type Page } from './support/test';
import { PDFDocument, PDFName, StandardFonts } from 'pdf-lib';
import { selectTool, toScreen, waitForDocument } from './support/editor';

test.describe.configure({ timeout: 180_000 });

/** Three Letter pages; page 3 holds so many small shapes that drawing it takes a good while. */
async function slowThirdPage(): Promise<Buffer> {
	const doc = await PDFDocument.create();
	const font = await doc.embedFont(StandardFonts.Helvetica);
	for (let n = 1; n <= 3; n++) {
		const page = doc.addPage([612, 792]);
		page.drawText(`Page ${n}`, { x: 72, y: 720, size: 24, font });
	}
	const ops: string[] = [];
	for (let i = 0; i < 300_000; i++) {
		const x = (i * 7.3) % 600;
		const y = (i * 3.1) % 780;
		ops.push(`${(i % 10) / 10} 0.4 0.6 rg ${x.toFixed(1)} ${y.toFixed(1)} 2 2 re f`);
	}
	const heavy = doc.context.flateStream(ops.join('\n'));
	doc.getPage(2).node.set(PDFName.of('Contents'), doc.context.register(heavy));
	return Buffer.from(await doc.save());
}

const noteLabels = (page: Page) =>
	page
		.getByTestId('sticky-note')
		.evaluateAll((cards) => cards.map((c) => c.getAttribute('aria-label')));

const shownCanvasPage = (page: Page) =>
	page.getByTestId('page-canvas').evaluate((c) => Number((c as HTMLElement).dataset.page));

async function placeNote(page: Page, at: { x: number; y: number }, text: string): Promise<void> {
	const p = await toScreen(page, at);
	await page.mouse.click(p.x, p.y);
	await expect(page.getByPlaceholder('Type your note...')).toBeFocused({ timeout: 10_000 });
	await page.keyboard.type(text);
	await page.keyboard.press('Escape');
}

async function jumpWithNavigator(page: Page, n: number): Promise<void> {
	await page.getByTestId('page-thumbnails').locator(`[data-page-number="${n}"]`).click();
}

test('a far jump to a slow page: the notes change with the picture, and a note placed meanwhile lands on the page shown', async ({
	page
}) => {
	await page.goto('/');
	await page
		.locator('input[type="file"]')
		.first()
		.setInputFiles({
			name: 'slow.pdf',
			mimeType: 'application/pdf',
			buffer: await slowThirdPage()
		});
	await expect(page).toHaveURL(/\/pdf-upload\?fileId=/);
	await waitForDocument(page, 3);

	await selectTool(page, 'Sticky note tool');
	await placeNote(page, { x: 100, y: 120 }, 'first');
	await page.keyboard.press('t');
	await expect(page.getByTestId('page-thumbnails')).toBeVisible();
	await jumpWithNavigator(page, 3);
	await expect.poll(() => shownCanvasPage(page), { timeout: 90_000 }).toBe(3);
	await placeNote(page, { x: 100, y: 400 }, 'third');
	await jumpWithNavigator(page, 1);
	await expect.poll(() => shownCanvasPage(page), { timeout: 30_000 }).toBe(1);
	await expect.poll(() => noteLabels(page)).toEqual(['Sticky note: first']);

	// Every frame from now on: the page the picture shows and the notes over it.
	await page.evaluate(() => {
		const frames: { picture: number; asked: string; notes: string[] }[] = [];
		(window as unknown as { __frames: typeof frames }).__frames = frames;
		const sample = () => {
			const canvas = document.querySelector<HTMLElement>('[data-testid="page-canvas"]');
			frames.push({
				picture: Number(canvas?.dataset.page),
				asked: document.querySelector('[data-testid="current-page"]')?.textContent ?? '',
				notes: [...document.querySelectorAll('[data-testid="sticky-note"]')].map(
					(c) => c.getAttribute('aria-label') ?? ''
				)
			});
			if (frames.length < 20_000) requestAnimationFrame(sample);
		};
		requestAnimationFrame(sample);
	});

	await jumpWithNavigator(page, 3);
	await expect(page.getByTestId('current-page')).toHaveText('3');
	// Page 3 is still being drawn: the reader sees page 1 and places a note on it.
	expect(await shownCanvasPage(page), 'page 3 drew before the gap could be used').toBe(1);
	await placeNote(page, { x: 300, y: 500 }, 'gap');
	await expect.poll(() => shownCanvasPage(page), { timeout: 90_000 }).toBe(3);
	await expect.poll(() => noteLabels(page)).toEqual(['Sticky note: third']);

	const frames = await page.evaluate(
		() =>
			(window as unknown as { __frames: { picture: number; asked: string; notes: string[] }[] })
				.__frames
	);
	const onPage: Record<number, string[]> = {
		1: ['Sticky note: first', 'Sticky note: gap'],
		3: ['Sticky note: third']
	};
	// The gap was there: page 3 asked for while page 1's picture still showed.
	expect(frames.some((f) => f.asked === '3' && f.picture === 1)).toBe(true);
	const outOfStep = frames.filter((f) =>
		f.notes.some((label) => !onPage[f.picture]?.includes(label))
	);
	expect(outOfStep.slice(0, 3)).toEqual([]);

	await jumpWithNavigator(page, 1);
	await expect.poll(() => shownCanvasPage(page), { timeout: 30_000 }).toBe(1);
	await expect.poll(() => noteLabels(page)).toEqual(onPage[1]);
});
