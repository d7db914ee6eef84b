// The page navigator, the page-text panel and Markdown files opened from the
// home page, with real clicks and keys.
import { expect, test } from './support/test';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openViaFileInput, selectTool, waitForDocument } from './support/editor';

test('thumbnails: only what is in view is drawn, a click and Enter jump to a page', async ({
	page
}) => {
	await openViaFileInput(page, 'pages-300.pdf', 300);
	await page.getByRole('button', { name: 'Toggle page thumbnails' }).click();
	const panel = page.getByTestId('page-thumbnails');
	await expect(panel.getByText('300 pages • Click to jump')).toBeVisible();
	await expect(panel.getByTestId('thumbnail-canvas').first()).toBeVisible({ timeout: 20_000 });
	// The column shows a handful of items; nothing near the end was drawn.
	await page.waitForTimeout(500);
	const drawn = await panel.getByTestId('thumbnail-canvas').count();
	expect(drawn).toBeGreaterThan(0);
	expect(drawn).toBeLessThan(20);
	await expect(panel.locator('[data-page-number="300"] canvas')).toHaveCount(0);

	await panel.locator('[data-page-number="3"]').click();
	await expect(page.getByTestId('current-page')).toHaveText('3');
	await expect(panel.locator('[data-page-number="3"]')).toHaveClass(/active/);

	// Jump to the end of the column: the last page is drawn, the middle is not.
	await panel.locator('[data-page-number="300"]').scrollIntoViewIfNeeded();
	await expect(panel.locator('[data-page-number="300"] canvas')).toBeVisible({ timeout: 20_000 });
	await expect(panel.locator('[data-page-number="150"] canvas')).toHaveCount(0);
	expect(await panel.getByTestId('thumbnail-canvas').count()).toBeLessThan(40);

	await panel.locator('[data-page-number="299"]').focus();
	await page.keyboard.press('Enter');
	await expect(page.getByTestId('current-page')).toHaveText('299');

	// Hidden and shown again: the drawn pictures are kept.
	await page.getByRole('button', { name: 'Toggle page thumbnails' }).click();
	await expect(panel).toHaveCount(0);
	await page.getByRole('button', { name: 'Toggle page thumbnails' }).click();
	await expect(panel.locator('[data-page-number="1"] canvas')).toBeVisible();
});

test('page-text panel: shows the page text and copies a paragraph', async ({ page, context }) => {
	await context.grantPermissions(['clipboard-read', 'clipboard-write']);
	await openViaFileInput(page, 'three-pages.pdf', 3);
	await selectTool(page, 'Select text tool');
	const panel = page.getByRole('region', { name: 'Text selection panel' });
	await expect(panel.getByText('Page 1 Text')).toBeVisible();
	const first = panel.getByTestId('page-text-paragraph').first();
	await expect(first).toContainText('Page 1');

	await page.getByRole('button', { name: 'Next page' }).first().click();
	await expect(panel.getByText('Page 2 Text')).toBeVisible();
	await expect(first).toContainText('Page 2');

	await first.hover();
	await first.getByRole('button', { name: 'Copy paragraph' }).click();
	await expect(page.getByText('Paragraph copied to clipboard')).toBeVisible();
	const copied = await page.evaluate(() => navigator.clipboard.readText());
	expect(copied).toContain('Page 2');

	// A selection made with the mouse gets its own copy button.
	await first.locator('p').dblclick();
	await panel.getByRole('button', { name: 'Copy selected text' }).click();
	await expect(page.getByText('Selection copied to clipboard')).toBeVisible();

	await panel.getByRole('button', { name: 'Close text selection' }).click();
	await expect(panel).toHaveCount(0);
	await expect(page.getByRole('button', { name: 'Pencil tool', exact: true })).toHaveAttribute(
		'aria-pressed',
		'true'
	);
});

test('a Markdown file opened from the home page shows as its laid-out pages', async ({ page }) => {
	const dir = mkdtempSync(join(tmpdir(), 'vantir-md-'));
	const lines = ['# Release notes', '', '- first **bold** item', '> a quote', 'Ωmega ünïcode'];
	for (let i = 1; i <= 40; i++) lines.push(`Line ${i}`);
	const file = join(dir, 'notes.md');
	writeFileSync(file, lines.join('\n'));

	await page.goto('/');
	await page.locator('input[type="file"]').first().setInputFiles(file);
	await expect(page).toHaveURL(/\/pdf-upload\?fileId=/);
	await waitForDocument(page, 2);
	await expect(page.getByText('Conversion Failed')).toHaveCount(0);
	await selectTool(page, 'Select text tool');
	const panel = page.getByRole('region', { name: 'Text selection panel' });
	await expect(panel).toContainText('Release notes');
	await expect(panel).toContainText('- first bold item');
	await expect(panel).toContainText('?mega ünïcode');
});
