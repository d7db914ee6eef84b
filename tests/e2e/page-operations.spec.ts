// The page-operations page: two PDFs in, pages reordered by dragging with the
// real mouse, a page deleted, the merged download checked page by page.
import { expect, test, type Page } from './support/test';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';

/** A PDF whose pages are told apart by width: tag × 100 + page number. */
async function taggedPdf(dir: string, name: string, tag: number, pages: number): Promise<string> {
	const doc = await PDFDocument.create();
	const font = await doc.embedFont(StandardFonts.Helvetica);
	for (let n = 1; n <= pages; n++) {
		doc.addPage([tag * 100 + n + 300, 500]).drawText(`${name} ${n}`, { x: 20, y: 400, font });
	}
	const file = join(dir, name);
	writeFileSync(file, await doc.save());
	return file;
}

const cardLabels = (page: Page) =>
	page
		.getByTestId('page-card')
		.evaluateAll((cards) => cards.map((c) => c.getAttribute('aria-label') ?? ''));

/**
 * Walks the strip from its start to its end (only the cards near the view are
 * in the page) and answers, for every card seen in view, whether it shows its
 * picture, by its label.
 */
async function picturesAlongStrip(page: Page): Promise<Record<string, boolean>> {
	const strip = page.getByTestId('page-strip');
	const seen: Record<string, boolean> = {};
	await strip.evaluate((el) => (el.scrollLeft = 0));
	for (;;) {
		const inView = await strip.evaluate(async (el) => {
			await new Promise(requestAnimationFrame);
			const box = el.getBoundingClientRect();
			return [...el.querySelectorAll('[data-testid="page-card"]')]
				.filter((c) => {
					const r = c.getBoundingClientRect();
					return r.right > box.left && r.left < box.right;
				})
				.map((c) => [c.getAttribute('aria-label') ?? '', !!c.querySelector('img')] as const);
		});
		for (const [label, drawn] of inView) seen[label] = drawn;
		const moved = await strip.evaluate((el) => {
			const before = el.scrollLeft;
			el.scrollLeft += el.clientWidth / 2;
			return el.scrollLeft !== before;
		});
		if (!moved) return seen;
	}
}

async function pageWidths(bytes: Buffer): Promise<number[]> {
	const doc = await PDFDocument.load(bytes);
	return doc.getPages().map((p) => Math.round(p.getWidth()) - 300);
}

test('merge two PDFs in a new order and download them in that order', async ({ page }) => {
	const dir = mkdtempSync(join(tmpdir(), 'vantir-merge-'));
	const a = await taggedPdf(dir, 'alpha.pdf', 1, 2);
	const b = await taggedPdf(dir, 'beta.pdf', 2, 3);
	writeFileSync(join(dir, 'notes.txt'), 'not a pdf');

	await page.goto('/modify-pdf');
	await expect(page).toHaveTitle('Modify PDFs - Merge & Reorder | VantirPDF');
	await expect(page.getByText('No pages to display')).toBeVisible();
	await page.getByTestId('modify-file-input').setInputFiles([a, b, join(dir, 'notes.txt')]);
	await expect(page.getByText('Successfully loaded 2 PDFs')).toBeVisible();
	await expect(page.getByText('Uploaded Files (2)')).toBeVisible();
	await expect(page.getByText('Pages (5)')).toBeVisible();
	expect(await cardLabels(page)).toEqual([
		'PDF Page 1 from alpha.pdf. Draggable.',
		'PDF Page 2 from alpha.pdf. Draggable.',
		'PDF Page 1 from beta.pdf. Draggable.',
		'PDF Page 2 from beta.pdf. Draggable.',
		'PDF Page 3 from beta.pdf. Draggable.'
	]);
	// Thumbnails replace the placeholders.
	await expect(page.getByTestId('page-card').locator('img')).toHaveCount(5, { timeout: 20_000 });

	const cards = page.getByTestId('page-card');
	// alpha 1 dragged over beta 2: it takes that place (A2 B1 B2 A1 B3).
	await cards.nth(0).dragTo(cards.nth(3));
	await expect
		.poll(() => cardLabels(page))
		.toEqual([
			'PDF Page 2 from alpha.pdf. Draggable.',
			'PDF Page 1 from beta.pdf. Draggable.',
			'PDF Page 2 from beta.pdf. Draggable.',
			'PDF Page 1 from alpha.pdf. Draggable.',
			'PDF Page 3 from beta.pdf. Draggable.'
		]);
	// beta 3 dragged back over the first card (B3 A2 B1 B2 A1).
	await cards.nth(4).dragTo(cards.nth(0));
	await expect.poll(() => cardLabels(page)).toHaveLength(5);
	// Delete beta 1.
	await cards.nth(2).hover();
	await cards.nth(2).getByRole('button', { name: 'Delete page' }).click();
	await expect(page.getByText('Pages (4)')).toBeVisible();

	const downloading = page.waitForEvent('download');
	await page.getByRole('button', { name: 'Merge & Download PDF' }).click();
	const download = await downloading;
	expect(download.suggestedFilename()).toBe(`merged_${new Date().toISOString().slice(0, 10)}.pdf`);
	const widths = await pageWidths(readFileSync((await download.path())!));
	expect(widths).toEqual([203, 102, 202, 101]);
	await expect(page.getByText(/PDF merged successfully: merged_/)).toBeVisible();
});

test('files removed, reset asked first, damaged files reported', async ({ page }) => {
	const dir = mkdtempSync(join(tmpdir(), 'vantir-merge-'));
	const a = await taggedPdf(dir, 'one.pdf', 1, 1);
	const bad = join(dir, 'broken.PDF');
	writeFileSync(bad, '%PDF-1.7\nnot really');
	await page.goto('/modify-pdf');
	await page.getByTestId('modify-file-input').setInputFiles([a, bad]);
	await expect(page.getByText('Failed to load broken.PDF')).toBeVisible();
	await expect(page.getByText('Successfully loaded 1 PDF', { exact: true })).toBeVisible();

	page.once('dialog', (d) => d.dismiss());
	await page.getByRole('button', { name: 'Reset' }).click();
	await expect(page.getByText('Pages (1)')).toBeVisible();

	await page.getByRole('button', { name: 'Remove file' }).click();
	await expect(page.getByText('No pages to display')).toBeVisible();
	await expect(page.getByTestId('uploaded-file')).toHaveCount(0);

	await page.getByTestId('modify-file-input').setInputFiles([a]);
	await expect(page.getByText('Pages (1)')).toBeVisible();
	page.once('dialog', (d) => d.accept());
	await page.getByRole('button', { name: 'Reset' }).click();
	await expect(page.getByText('All files and pages have been cleared')).toBeVisible();
	await expect(page.getByText('No pages to display')).toBeVisible();
});

test('a file added while another is still drawing its thumbnails leaves both complete', async ({
	page
}) => {
	const dir = mkdtempSync(join(tmpdir(), 'vantir-merge-'));
	const long = await taggedPdf(dir, 'long.pdf', 1, 40);
	const short = await taggedPdf(dir, 'short.pdf', 2, 1);
	await page.goto('/modify-pdf');
	const input = page.getByTestId('modify-file-input');
	await input.setInputFiles(long);
	await expect(page.getByTestId('page-card').locator('img').first()).toBeVisible({
		timeout: 20_000
	});
	// The short file loads while the long one still has pages to draw.
	await input.setInputFiles(short);
	await expect(page.getByText('Pages (41)')).toBeVisible();
	// Every card of both files gets its picture, the long file's last pages too.
	const labels = [
		...Array.from({ length: 40 }, (_, i) => `PDF Page ${i + 1} from long.pdf. Draggable.`),
		'PDF Page 1 from short.pdf. Draggable.'
	];
	const expected = Object.fromEntries(labels.map((label) => [label, true]));
	await expect.poll(() => picturesAlongStrip(page), { timeout: 40_000 }).toEqual(expected);
});

test('a 300-page file: only the cards near the view are in the page; the last card moves by the mouse and merges in place', async ({
	page
}) => {
	const dir = mkdtempSync(join(tmpdir(), 'vantir-merge-'));
	const long = await taggedPdf(dir, 'long.pdf', 1, 300);
	await page.goto('/modify-pdf');
	await page.getByTestId('modify-file-input').setInputFiles(long);
	await expect(page.getByText('Pages (300)')).toBeVisible();
	const cards = page.getByTestId('page-card');
	await expect(cards.first().locator('img')).toBeVisible({ timeout: 20_000 });
	expect(await cards.count()).toBeLessThan(20);

	// The wheel over the strip takes it to its end, where the last cards show.
	const strip = page.getByTestId('page-strip');
	const box = (await strip.boundingBox())!;
	await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
	const last = page.getByRole('button', { name: 'PDF Page 300 from long.pdf. Draggable.' });
	const rest = () => strip.evaluate((el) => el.scrollWidth - el.scrollLeft - el.clientWidth);
	for (let i = 0; i < 60 && (await rest()) > 1; i++) await page.mouse.wheel(2000, 0);
	// The row ends with its last card: the spacers add up to the cards left out.
	await expect.poll(rest).toBeLessThanOrEqual(1);
	const edges = await strip.evaluate((el) => {
		const card = [...el.querySelectorAll('[data-testid="page-card"]')].at(-1)!;
		return [el.getBoundingClientRect().right, card.getBoundingClientRect().right];
	});
	expect(edges[0] - edges[1]).toBeGreaterThanOrEqual(0);
	expect(edges[0] - edges[1]).toBeLessThan(30);
	await expect(last).toBeVisible();
	await expect(last.locator('img')).toBeVisible({ timeout: 20_000 });
	expect(await cards.count()).toBeLessThan(20);

	await last.dragTo(page.getByRole('button', { name: 'PDF Page 297 from long.pdf. Draggable.' }));
	await expect
		.poll(async () => (await cardLabels(page)).slice(-5))
		.toEqual([296, 300, 297, 298, 299].map((n) => `PDF Page ${n} from long.pdf. Draggable.`));

	const downloading = page.waitForEvent('download');
	await page.getByRole('button', { name: 'Merge & Download PDF' }).click();
	const widths = await pageWidths(readFileSync((await (await downloading).path())!));
	expect(widths).toHaveLength(300);
	expect(widths.slice(0, 3)).toEqual([101, 102, 103]);
	expect(widths.slice(-5)).toEqual([396, 400, 397, 398, 399]);
});

// The page is taller than a laptop's window once pages are loaded: the wheel
// must bring the merge button into view (a locator click would scroll it there
// by script even where no user could).
test('in a short window the wheel scrolls the page to the merge button, which the mouse clicks', async ({
	page
}) => {
	const dir = mkdtempSync(join(tmpdir(), 'vantir-merge-'));
	const a = await taggedPdf(dir, 'alpha.pdf', 1, 2);
	await page.setViewportSize({ width: 1280, height: 600 });
	await page.goto('/modify-pdf');
	await page.getByTestId('modify-file-input').setInputFiles(a);
	await expect(page.getByText('Pages (2)')).toBeVisible();
	const merge = page.getByRole('button', { name: 'Merge & Download PDF' });
	const inWindow = async () => {
		const box = (await merge.boundingBox())!;
		return box.y >= 0 && box.y + box.height <= 600;
	};
	expect(await inWindow()).toBe(false);

	// The wheel over the upload zone, as a user scrolls.
	await page.mouse.move(640, 200);
	// Another turn of the wheel while the button is still below the window
	// (a loaded machine scrolls late, so the turns are counted by what shows).
	await expect
		.poll(async () => {
			if (await inWindow()) return true;
			await page.mouse.wheel(0, 300);
			return false;
		})
		.toBe(true);
	// The header stays at the top while the page scrolls.
	await expect(page.getByRole('heading', { name: 'Modify PDFs' })).toBeInViewport();

	const box = (await merge.boundingBox())!;
	const downloading = page.waitForEvent('download');
	await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
	const widths = await pageWidths(readFileSync((await (await downloading).path())!));
	expect(widths).toEqual([101, 102]);
});
