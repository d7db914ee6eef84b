// Documents that cannot be shown, or only just: each one either opens or
// leaves one clear error, and the page view stays usable afterwards (no
// spinner left behind, a good document opens next).
import { expect, test, type Page } from './support/test';
import { pageTimersDue } from './support/waits';
import { fixtures } from '../fixtures/make-fixtures.mjs';
import { fixturePath, openViaDesktopHandOff, waitForDocument } from './support/editor';

/** The error toasts shown now, as "title: message". */
async function errorToasts(page: Page): Promise<string[]> {
	const items = page.locator('[role="alert"]');
	const texts = await items.allInnerTexts();
	return texts.map((t) => t.replace(/\s+/g, ' ').trim());
}

async function expectLoadFailure(page: Page, message: string) {
	await expect(page.getByText('PDF Loading Failed')).toBeVisible({ timeout: 20_000 });
	await expect(page.getByText(message, { exact: true })).toBeVisible();
	// The view is back at rest: no spinner, no page shown, the empty state offered.
	await expect(page.getByText('Opening your PDF...')).toBeHidden();
	await expect(page.getByTestId('page-indicator')).toBeHidden();
	await expect(page.getByText('Drop a PDF here or click to browse')).toBeVisible();
	expect((await errorToasts(page)).filter((t) => t.includes('PDF Loading Failed'))).toHaveLength(1);
}

test.describe('bad documents handed over by the desktop program', () => {
	for (const [label, name, message] of [
		['a truncated PDF', fixtures.truncated, 'Failed to load PDF file'],
		[
			'a PDF that needs a password',
			fixtures.encrypted,
			'This PDF is protected by a password, so it cannot be opened here.'
		]
	]) {
		test(`${label} reports "${message}" and the view stays usable`, async ({ page }) => {
			await openViaDesktopHandOff(page, name);
			await expectLoadFailure(page, message);
			// A good document opens after the failure (a new hand-off in a fresh page).
			const next = await page.context().newPage();
			await openViaDesktopHandOff(next, fixtures.threePages);
			await waitForDocument(next, 3);
		});
	}

	for (const [label, name, pages] of [
		['a broken cross-reference table is repaired', fixtures.brokenXref, 3],
		['owner-only encryption opens without a password', fixtures.encryptedNoUserPassword, 1],
		['a turned page opens on its side', fixtures.rotated, 2],
		['a cropped page opens at its visible size', fixtures.cropped, 2]
	] as const) {
		test(`${label}`, async ({ page }) => {
			await openViaDesktopHandOff(page, name);
			await waitForDocument(page, pages);
			await expect(page.getByText('PDF Loading Failed')).toHaveCount(0);
			const shown = await page.getByTestId('page-canvas').evaluate((c: HTMLCanvasElement) => ({
				w: c.getBoundingClientRect().width,
				h: c.getBoundingClientRect().height,
				pixels: c.width * c.height
			}));
			expect(shown.pixels).toBeGreaterThan(0);
			// The shown proportions follow the visible box and the page's turn.
			const expected =
				name === fixtures.rotated ? 792 / 612 : name === fixtures.cropped ? 400 / 500 : 612 / 792;
			expect(shown.w / shown.h).toBeCloseTo(expected, 2);
		});
	}
});

test.describe('bad documents picked in the file input', () => {
	for (const [label, name] of [
		['an empty file', fixtures.empty],
		['a text file named .pdf', fixtures.textNamedPdf],
		['a truncated PDF', fixtures.truncated]
	]) {
		test(`${label} reports "Failed to load PDF file"; the toolbar then opens a good one`, async ({
			page
		}) => {
			await page.goto('/');
			await page.locator('input[type="file"]').first().setInputFiles(fixturePath(name));
			await expect(page).toHaveURL(/\/pdf-upload\?fileId=/);
			await expectLoadFailure(page, 'Failed to load PDF file');
			await page.locator('input[type="file"]').first().setInputFiles(fixturePath(fixtures.onePage));
			await waitForDocument(page, 1);
		});
	}

	test('a file of exactly 50 MiB opens', async ({ page }) => {
		test.setTimeout(120_000);
		await page.goto('/');
		await page.locator('input[type="file"]').first().setInputFiles(fixturePath(fixtures.atLimit));
		await expect(page).toHaveURL(/\/pdf-upload\?fileId=/, { timeout: 60_000 });
		await waitForDocument(page, 1);
		await expect(page.getByText('PDF Loading Failed')).toHaveCount(0);
	});
});

test.describe('bad links', () => {
	test('a missing document: one lasting error whose action opens the link outside', async ({
		page,
		baseURL
	}) => {
		const link = `${baseURL}/docs/cors/no-such-document.pdf?from=test`;
		await page.goto('/pdf/' + encodeURIComponent(link));
		await expectLoadFailure(
			page,
			"Unable to load this PDF due to restrictions from the host website. The server doesn't allow loading PDFs through external tools like VantirPDF."
		);
		// The error stays: it is not removed after the usual 8 seconds (the
		// page's timers of 8 s set when it was raised have all fired).
		await pageTimersDue(page, 8000);
		await expect(page.getByText('PDF Loading Failed')).toBeVisible();
		const opened = page.context().waitForEvent('page');
		await page.getByRole('button', { name: 'Launch Without VantirPDF' }).click();
		const outside = await opened;
		await expect
			.poll(() => outside.url())
			.toBe(`${baseURL}/docs/cors/no-such-document.pdf?from=test&ignore-vantirpdf-redirect=true`);
	});

	test('a page that is not a PDF is refused the same way', async ({ page, baseURL }) => {
		await page.goto('/pdf/' + encodeURIComponent(`${baseURL}/docs/cors/${fixtures.textNamedPdf}`));
		await expectLoadFailure(
			page,
			"Unable to load this PDF due to restrictions from the host website. The server doesn't allow loading PDFs through external tools like VantirPDF."
		);
	});

	test('a broken PDF behind a link names the reason', async ({ page, baseURL }) => {
		await page.goto('/pdf/' + encodeURIComponent(`${baseURL}/docs/cors/${fixtures.truncated}`));
		await expectLoadFailure(page, 'Failed to load PDF from URL: Invalid PDF structure.');
		await expect(page.getByRole('button', { name: 'Launch Without VantirPDF' })).toHaveCount(0);
	});
});
