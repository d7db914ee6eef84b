// The built-in templates: each opens in the editor under its own key, keeps
// what was drawn on it across a reload, and exports; unknown names get the
// not-found view; files dropped here are handed on to /pdf-upload.
import { PDFDocument } from 'pdf-lib';
import { randomBytes } from 'node:crypto';
import { expect, test } from './support/test';
import {
	currentPdfKey,
	downloadAnnotatedPdf,
	drawStroke,
	dropFile,
	expectStoredStrokes,
	fixtureBytes,
	waitForDocument
} from './support/editor';

test.describe.configure({ timeout: 120_000 });

for (const { name, pages, width } of [
	{ name: 'ThreeThings', pages: 3, width: 595.32 },
	{ name: 'CollegeRuled', pages: 2, width: 612 },
	{ name: 'CollegeRuled2', pages: 1, width: 612 },
	{ name: 'Cornell', pages: 1, width: 595.32 }
]) {
	test(`${name}: opens, is annotated, survives a reload and exports`, async ({ page }) => {
		await page.goto(`/templates/${name}`);
		await waitForDocument(page, pages);
		expect(await currentPdfKey(page)).toBe(`${name}.pdf_0`);

		await drawStroke(page, { x: 120, y: 150 }, { x: 320, y: 260 });
		await expectStoredStrokes(page, 1);
		await page.reload();
		await waitForDocument(page, pages);
		const [stroke] = await expectStoredStrokes(page, 1);
		expect(stroke.points.length).toBeGreaterThan(1);

		const { download, bytes } = await downloadAnnotatedPdf(page);
		expect(download.suggestedFilename()).toBe(`${name}_annotated.pdf`);
		const exported = await PDFDocument.load(bytes);
		expect(exported.getPageCount()).toBe(pages);
		expect(exported.getPage(0).getWidth()).toBeCloseTo(width, 1);
	});
}

test('an unknown template shows the not-found view and leads home', async ({ page }) => {
	await page.goto('/templates/Nothing');
	await expect(page.getByRole('heading', { name: 'Template Not Found' })).toBeVisible();
	await expect(page.locator('strong', { hasText: 'Nothing' })).toBeVisible();
	await expect(page.getByText('could not be found.')).toBeVisible();
	await expect(page.getByTestId('page-indicator')).toHaveCount(0);
	await page.getByRole('link', { name: 'Go Back Home' }).click();
	await expect(page).toHaveURL(/\/$/);
	await expect(page.getByRole('button', { name: 'Choose PDF or MD' })).toBeVisible();
});

test('Markdown is refused; a dropped PDF goes to the upload route', async ({ page }) => {
	await page.goto('/templates/CollegeRuled');
	await waitForDocument(page, 2);
	await page
		.locator('input[type="file"]')
		.first()
		.setInputFiles({
			name: 'notes.md',
			mimeType: 'text/markdown',
			buffer: Buffer.from('# Notes\n')
		});
	await expect(page.getByRole('alert').filter({ hasText: 'Invalid File' })).toHaveCount(1);
	await expect(page).toHaveURL(/\/templates\/CollegeRuled$/);

	await dropFile(page, 'three-pages.pdf');
	await expect(page).toHaveURL(/\/pdf-upload/);
	await waitForDocument(page, 3);
	expect(await currentPdfKey(page)).toBe(
		`three-pages.pdf_${fixtureBytes('three-pages.pdf').length}`
	);
});

test('a PDF too large for session storage is handed over through the file store', async ({
	page
}) => {
	await page.goto('/templates/Cornell');
	await waitForDocument(page, 1);
	// A one-page PDF carrying 4 MiB of attached noise: as a list of byte
	// values that is more than the browser's session storage takes.
	const doc = await PDFDocument.create();
	doc.addPage([612, 792]);
	await doc.attach(randomBytes(4 << 20), 'noise.bin', { mimeType: 'application/octet-stream' });
	await page
		.locator('input[type="file"]')
		.first()
		.setInputFiles({
			name: 'big.pdf',
			mimeType: 'application/pdf',
			buffer: Buffer.from(await doc.save())
		});
	// Turning 4 MiB into the list that session storage refuses, then storing
	// it in the file store, takes seconds on a loaded machine.
	await expect(page).toHaveURL(/\/pdf-upload\?fileId=/, { timeout: 20_000 });
	await waitForDocument(page, 1);
	expect(await currentPdfKey(page)).toMatch(/^big\.pdf_\d{7,}$/);
});

test('keyboard only: the template picker takes the focus, keeps it, gives it back and opens a card', async ({
	page
}) => {
	await page.goto('/');
	const focusedName = () =>
		page.evaluate(() => {
			const el = document.activeElement as HTMLElement | null;
			const inDialog = !!el?.closest('[role="dialog"]');
			const name = el?.getAttribute('aria-label') ?? el?.querySelector('h3')?.textContent ?? '';
			return `${inDialog ? 'dialog' : 'page'}: ${name.trim()}`;
		});
	const opener = page.getByRole('button', { name: 'Use Templates' });
	await opener.focus();
	await page.keyboard.press('Enter');
	await expect(page.getByRole('dialog')).toBeVisible();
	await expect.poll(focusedName).toBe('dialog: Close modal');

	// Round the panel: the close button and the four cards, never the page behind.
	const seen: string[] = [];
	for (let i = 0; i < 5; i++) {
		await page.keyboard.press('Tab');
		seen.push(await focusedName());
	}
	expect(seen).toEqual([
		'dialog: Three Things Journal',
		'dialog: College Ruled Paper',
		'dialog: College Ruled Paper (Alternative)',
		'dialog: Cornell Notes',
		'dialog: Close modal'
	]);
	await page.keyboard.press('Shift+Tab');
	expect(await focusedName()).toBe('dialog: Cornell Notes');

	// Escape gives the focus back to the button that opened it.
	await page.keyboard.press('Escape');
	await expect(page.getByRole('dialog')).toHaveCount(0);
	await expect(opener).toBeFocused();

	// The shortcuts panel, opened by its key, keeps the focus the same way.
	await page.keyboard.press('?');
	await expect(page.getByRole('dialog')).toBeVisible();
	await expect.poll(focusedName).toMatch(/^dialog: /);
	for (let i = 0; i < 3; i++) {
		await page.keyboard.press('Tab');
		expect(await focusedName()).toMatch(/^dialog: /);
	}
	await page.keyboard.press('Escape');
	await expect(page.getByRole('dialog')).toHaveCount(0);

	await opener.focus();
	await page.keyboard.press('Enter');
	await expect.poll(focusedName).toBe('dialog: Close modal');
	await page.keyboard.press('Tab');
	await page.keyboard.press('Tab');
	await page.keyboard.press('Enter');
	await expect(page).toHaveURL(/\/templates\/CollegeRuled$/);
	await waitForDocument(page, 2);
});
