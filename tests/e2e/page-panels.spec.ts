// The page navigator, the page-text panel and Markdown files opened from the
// home page, with real clicks and keys.
import { expect, test } from './support/test';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openViaFileInput, selectTool, waitForDocument } from './support/editor';

// The R reference manual: 2,415 real pages, opened from outside the home folder.
const MANUAL = '/usr/share/doc/r-doc-pdf/manual/refman.pdf';

test('thumbnails of a 2,415-page manual: only what is in view is drawn, a click and Enter jump to a page', async ({
	page
}) => {
	test.setTimeout(120_000);
	await page.goto('/');
	await page.locator('input[type="file"]').first().setInputFiles(MANUAL);
	await expect(page).toHaveURL(/\/pdf-upload\?fileId=/);
	await expect(page.getByTestId('total-pages')).toHaveText('2415', { timeout: 60_000 });
	await expect(page.locator('canvas.drawing-canvas')).toBeVisible({ timeout: 60_000 });

	await page.getByRole('button', { name: 'Toggle page thumbnails' }).click();
	const panel = page.getByTestId('page-thumbnails');
	await expect(panel.getByText('2415 pages • Click to jump')).toBeVisible();
	// Every item in the column's view gets its picture...
	const list = panel.locator('.list');
	const inViewUndrawn = () =>
		list.evaluate((el) => {
			const box = el.getBoundingClientRect();
			const items = [...el.querySelectorAll('[data-testid="thumbnail-item"]')];
			const seen = items.filter((item) => {
				const r = item.getBoundingClientRect();
				return r.bottom > box.top && r.top < box.bottom;
			});
			return seen.length === 0 ? -1 : seen.filter((item) => !item.querySelector('canvas')).length;
		});
	await expect.poll(inViewUndrawn, { timeout: 30_000 }).toBe(0);
	// ...while only the items near the view are in the page, and no picture
	// was made for a page out of view.
	expect(await panel.getByTestId('thumbnail-item').count()).toBeLessThan(15);
	const drawnAtTop = Number(await panel.getAttribute('data-drawn-pages'));
	expect(drawnAtTop).toBeGreaterThan(0);
	expect(drawnAtTop).toBeLessThan(10);

	await panel.locator('[data-page-number="3"]').click();
	await expect(page.getByTestId('current-page')).toHaveText('3');
	await expect(panel.locator('[data-page-number="3"]')).toHaveClass(/active/);

	// A turn of the wheel brings the next items into view, and they are drawn.
	const box = (await list.boundingBox())!;
	await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
	await page.mouse.wheel(0, 1000);
	await expect(panel.locator('[data-page-number="7"] canvas')).toBeVisible({ timeout: 30_000 });
	await expect.poll(inViewUndrawn, { timeout: 30_000 }).toBe(0);
	const drawnNearTop = Number(await panel.getAttribute('data-drawn-pages'));

	// The scroll bar dragged to its end in one move: the last page is drawn,
	// and none of the 2,400 pages jumped over.
	await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
	await expect(panel.locator('[data-page-number="2415"] canvas')).toBeVisible({ timeout: 30_000 });
	await expect.poll(inViewUndrawn, { timeout: 30_000 }).toBe(0);
	expect(await panel.getByTestId('thumbnail-item').count()).toBeLessThan(15);
	expect(Number(await panel.getAttribute('data-drawn-pages'))).toBeLessThan(drawnNearTop + 20);
	// The spacer keeps the scroll bar true: the last item ends the column.
	const gap = await list.evaluate((el) => {
		const last = el.querySelector('[data-page-number="2415"]')!.getBoundingClientRect();
		return el.getBoundingClientRect().bottom - last.bottom;
	});
	expect(gap).toBeGreaterThanOrEqual(0);
	expect(gap).toBeLessThan(40);
	// Nothing of the editor's frame lies over the column: the last page's
	// number takes the hit at its centre.
	const coveredBy = await page.evaluate(() => {
		const label = document.querySelector('[data-page-number="2415"] .label')!;
		const r = label.getBoundingClientRect();
		const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
		return hit && label.contains(hit) ? null : (hit?.outerHTML.slice(0, 120) ?? 'nothing');
	});
	expect(coveredBy).toBeNull();

	await panel.locator('[data-page-number="2413"]').click();
	await expect(page.getByTestId('current-page')).toHaveText('2413');
	await expect(panel.locator('[data-page-number="2413"]')).toHaveClass(/active/);
	await panel.locator('[data-page-number="2414"]').focus();
	await page.keyboard.press('Enter');
	await expect(page.getByTestId('current-page')).toHaveText('2414');

	// Hidden and shown again: the column is back at its top and the pictures
	// drawn before are kept.
	await page.getByRole('button', { name: 'Toggle page thumbnails' }).click();
	await expect(panel).toHaveCount(0);
	await page.getByRole('button', { name: 'Toggle page thumbnails' }).click();
	await expect(panel.locator('[data-page-number="1"] canvas')).toBeVisible();
	expect(Number(await panel.getAttribute('data-drawn-pages'))).toBeGreaterThanOrEqual(drawnAtTop);
});

test('the page navigator of the 2,415-page manual is one tab stop whose arrow keys reach every page', async ({
	page
}) => {
	test.setTimeout(120_000);
	await page.goto('/');
	await page.locator('input[type="file"]').first().setInputFiles(MANUAL);
	await expect(page.getByTestId('total-pages')).toHaveText('2415', { timeout: 60_000 });
	await expect(page.locator('canvas.drawing-canvas')).toBeVisible({ timeout: 60_000 });
	await page.getByRole('button', { name: 'Toggle page thumbnails' }).click();
	const panel = page.getByTestId('page-thumbnails');
	const item = (n: number) => panel.locator(`[data-page-number="${n}"]`);
	const focused = () =>
		page.evaluate(() => document.activeElement?.getAttribute('data-page-number') ?? null);
	const inColumnView = (n: number) =>
		panel.locator('.list').evaluate((list, n) => {
			const el = list.querySelector(`[data-page-number="${n}"]`);
			if (!el) return false;
			const box = list.getBoundingClientRect();
			const r = el.getBoundingClientRect();
			return r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
		}, n);

	await item(1).click();
	// Down past every item mounted at the start: each key moves the focus on,
	// into view, and the page keys of the editor stay out of it.
	for (let i = 0; i < 12; i++) await page.keyboard.press('ArrowDown');
	await expect.poll(focused).toBe('13');
	expect(await inColumnView(13)).toBe(true);
	await expect(page.getByTestId('current-page')).toHaveText('1');
	await page.keyboard.press('Enter');
	await expect(page.getByTestId('current-page')).toHaveText('13');
	await expect(item(13)).toHaveClass(/active/);

	// The far end and back, a column's view at a time and by single steps.
	await page.keyboard.press('End');
	await expect.poll(focused).toBe('2415');
	expect(await inColumnView(2415)).toBe(true);
	await page.keyboard.press('ArrowUp');
	await expect.poll(focused).toBe('2414');
	await page.keyboard.press('PageUp');
	const afterPageUp = Number(await focused());
	expect(afterPageUp).toBeLessThan(2414);
	expect(afterPageUp).toBeGreaterThan(2400);
	expect(await inColumnView(afterPageUp)).toBe(true);
	await page.keyboard.press('Enter');
	await expect(page.getByTestId('current-page')).toHaveText(String(afterPageUp));
	await page.keyboard.press('Home');
	await expect.poll(focused).toBe('1');
	expect(await inColumnView(1)).toBe(true);
	await page.keyboard.press('ArrowUp');
	await expect.poll(focused).toBe('1');

	// One tab stop: Tab leaves the column, Shift+Tab comes back to the same
	// item, although the wheel scrolled it out of the mounted range meanwhile.
	await page.keyboard.press('Tab');
	expect(await focused()).toBeNull();
	const box = (await panel.locator('.list').boundingBox())!;
	await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
	await page.mouse.wheel(0, 6000);
	await expect(item(1)).not.toBeInViewport();
	await page.keyboard.press('Shift+Tab');
	await expect.poll(focused).toBe('1');
	await expect(item(1)).toBeInViewport();

	// With the focus elsewhere, the tab stop follows the current page.
	await page.keyboard.press('Tab');
	await page.getByRole('button', { name: 'Next page' }).first().click();
	await expect(page.getByTestId('current-page')).toHaveText(String(afterPageUp + 1));
	await expect(item(afterPageUp + 1)).toHaveAttribute('tabindex', '0');
	await expect(panel.locator('[tabindex="0"]')).toHaveCount(1);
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
	const lines = [
		'# Release notes',
		'',
		'- first **bold** item',
		'> a quote',
		'Ωmega ünïcode',
		'Party 🎉 done 👍'
	];
	for (let i = 1; i <= 40; i++) lines.push(`Line ${i}`);
	const file = join(dir, 'notes.md');
	writeFileSync(file, lines.join('\n'));

	await page.goto('/');
	await page.locator('input[type="file"]').first().setInputFiles(file);
	// The conversion (fonts fetched and embedded) runs before the page changes.
	await expect(page).toHaveURL(/\/pdf-upload\?fileId=/, { timeout: 20_000 });
	await waitForDocument(page, 2);
	await expect(page.getByText('Conversion Failed')).toHaveCount(0);
	await selectTool(page, 'Select text tool');
	const panel = page.getByRole('region', { name: 'Text selection panel' });
	await expect(panel).toContainText('Release notes');
	await expect(panel).toContainText('- first bold item');
	// Set in the embedded face beside the standard one: the text layer may
	// part the two runs with a space, but the letter itself is kept.
	await expect(panel).toContainText(/Ω ?mega ünïcode/);
	// emoji past 16 bits come back as written, not as "?"
	await expect(panel).toContainText('Party 🎉 done 👍');
});
