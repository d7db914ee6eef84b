// Dropbox and the home page's browser-only extras: a Dropbox sharing link
// opens and exports (the stand-in answers for Dropbox's two hosts: the
// sharing link gives a preview page, only the direct form gives the file),
// the stand-in Chooser hands a file to the editor, and the promotion cards.
import JSZip from 'jszip';
import { PDFDocument } from 'pdf-lib';
import { readFileSync } from 'node:fs';
import type { BrowserContext } from '@playwright/test';
import { expect, test, type Page } from './support/test';
import {
	chooseExport,
	currentPdfKey,
	downloadAnnotatedPdf,
	drawStroke,
	expectStoredStrokes,
	fixtureBytes,
	waitForDocument
} from './support/editor';
import { installFakeDesktop } from './support/fake-desktop';

test.describe.configure({ timeout: 120_000 });

const UA = {
	windows:
		'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36',
	mac: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36',
	linux:
		'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36',
	edge: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 Edg/120.0',
	plain: 'Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0'
};

/** Sends Dropbox's two hosts to the stand-in, telling it which host was asked. */
async function routeDropboxToStandIn(context: BrowserContext, fetched: string[]) {
	const base = process.env.VANTIR_BASE_URL!;
	await context.route(
		/^https:\/\/(www\.dropbox\.com|dl\.dropboxusercontent\.com)\//,
		async (route) => {
			const url = new URL(route.request().url());
			fetched.push(url.href);
			const response = await route.fetch({
				url: `${base}${url.pathname}${url.search}`,
				headers: { ...route.request().headers(), 'x-forwarded-host': url.hostname }
			});
			await route.fulfill({ response });
		}
	);
}

test.describe('a Dropbox sharing link', () => {
	const shareLink = 'https://www.dropbox.com/scl/fi/abc123/three-pages.pdf?rlkey=k3y&st=zz9&dl=0';
	const direct = 'https://dl.dropboxusercontent.com/scl/fi/abc123/three-pages.pdf?rlkey=k3y&dl=1';

	test('opens, and exports as PDF and as a project file', async ({ context, page }) => {
		const fetched: string[] = [];
		await routeDropboxToStandIn(context, fetched);
		await page.goto(`/pdf/${encodeURIComponent(shareLink)}`);
		await waitForDocument(page, 3);
		expect(await currentPdfKey(page)).toBe('three-pages.pdf_0');
		// The sharing link itself (a preview page) is never fetched.
		expect(fetched.length).toBeGreaterThan(0);
		expect(fetched.every((u) => u === direct)).toBe(true);

		await drawStroke(page, { x: 100, y: 100 }, { x: 300, y: 200 });
		await expectStoredStrokes(page, 1);

		const { download, bytes } = await downloadAnnotatedPdf(page);
		expect(download.suggestedFilename()).toBe('three-pages_annotated.pdf');
		expect((await PDFDocument.load(bytes)).getPageCount()).toBe(3);

		const pending = page.waitForEvent('download');
		await chooseExport(page, 'Export as VPDF');
		const project = await pending;
		expect(project.suggestedFilename()).toMatch(/^three-pages.*\.vpdf$/);
		const zip = await JSZip.loadAsync(readFileSync(await project.path()));
		const original = await zip.file('original.pdf')!.async('nodebuffer');
		expect(original.equals(fixtureBytes('three-pages.pdf'))).toBe(true);
		const annotations = JSON.parse(await zip.file('annotations.json')!.async('string'));
		expect(annotations.drawings['1']).toHaveLength(1);
		expect(fetched.every((u) => u === direct)).toBe(true);
	});
});

test.describe('the Dropbox Chooser', () => {
	async function openChooser(page: Page) {
		await page.goto('/');
		// Availability comes from the script's load event or the poll.
		await page.waitForFunction(() => Boolean((window as { Dropbox?: unknown }).Dropbox));
		await page.getByRole('button', { name: 'Import from Dropbox' }).click();
	}

	test('hands the chosen PDF to the editor', async ({ page }) => {
		await openChooser(page);
		await expect(page.getByTestId('dropbox-busy')).toBeVisible();
		const dialog = page.getByRole('dialog', { name: 'Choose from Dropbox' });
		// Only PDF files are offered (the component asks for ".pdf").
		await expect(dialog.getByRole('button', { name: 'text-file.pdf' })).toBeVisible();
		expect(
			await dialog.getByRole('button').evaluateAll((els) => els.map((e) => e.textContent))
		).not.toContain('make-fixtures.mjs');
		await dialog.getByRole('button', { name: 'one-page.pdf', exact: true }).click();
		await expect(page.getByText('Loading "one-page.pdf" from Dropbox...')).toBeVisible();
		await expect(page).toHaveURL(
			/\/pdf\/http%3A%2F%2F127\.0\.0\.1%3A\d+%2Fdocs%2Fcors%2Fone-page\.pdf$/
		);
		await waitForDocument(page, 1);
		expect(await currentPdfKey(page)).toBe('one-page.pdf_0');
	});

	test('a cancelled choice leaves the button usable', async ({ page }) => {
		await openChooser(page);
		await page
			.getByRole('dialog', { name: 'Choose from Dropbox' })
			.getByRole('button', { name: 'Cancel' })
			.click();
		await expect(page.getByTestId('dropbox-busy')).toHaveCount(0);
		await expect(page.getByRole('button', { name: 'Import from Dropbox' })).toBeEnabled();
		await expect(page).toHaveURL(/\/$/);
	});

	for (const { name, plan, toasts } of [
		{
			name: 'a file that is no PDF',
			plan: { files: [{ name: 'photo.PNG', link: 'https://x.test/photo.PNG', bytes: 3 }] },
			toasts: [
				['Invalid File Type', 'Please select a PDF file from your Dropbox.'],
				['Dropbox Error', 'Please select a PDF file']
			]
		},
		{
			name: 'a refused browser',
			plan: { supported: false },
			toasts: [
				[
					'Browser Not Supported',
					"Your browser doesn't support Dropbox Chooser. Please try uploading from your device instead."
				],
				['Dropbox Error', 'Your browser does not support Dropbox Chooser']
			]
		},
		{
			name: 'a Chooser that throws',
			plan: { throwMessage: 'popup blocked' },
			toasts: [
				['Dropbox Error', 'Failed to open Dropbox file picker. Please try again.'],
				['Dropbox Error', 'popup blocked']
			]
		}
	]) {
		test(`${name} gives two toasts and no navigation`, async ({ page }) => {
			await page.addInitScript((p) => {
				(window as { __vantirChooser?: unknown }).__vantirChooser = p;
			}, plan);
			await openChooser(page);
			const dialog = page.getByRole('dialog', { name: 'Choose from Dropbox' });
			if ('files' in plan) await dialog.getByRole('button', { name: 'photo.PNG' }).click();
			for (const [title, message] of toasts) {
				await expect(
					page.getByRole('alert').filter({ hasText: title }).filter({ hasText: message })
				).toHaveCount(1);
			}
			await expect(page).toHaveURL(/\/$/);
			await expect(page.getByRole('button', { name: 'Import from Dropbox' })).toBeEnabled();
		});
	}

	test('a selection named in capitals .PDF is taken', async ({ page }) => {
		await page.addInitScript((base) => {
			(window as { __vantirChooser?: unknown }).__vantirChooser = {
				files: [{ name: 'REPORT.PDF', link: `${base}/docs/cors/one-page.pdf`, bytes: 1 }]
			};
		}, process.env.VANTIR_BASE_URL!);
		await openChooser(page);
		await page.getByRole('dialog').getByRole('button', { name: 'REPORT.PDF' }).click();
		await waitForDocument(page, 1);
	});

	test('without the script: "Dropbox integration is not available"', async ({ page }) => {
		await page.route('**/chooser/dropins.js', (route) => route.abort());
		await page.goto('/');
		await page.getByRole('button', { name: 'Import from Dropbox' }).click();
		await expect(
			page.getByRole('alert').filter({
				hasText:
					'Dropbox integration is not available. Please try uploading from your device instead.'
			})
		).toHaveCount(1);
		await expect(
			page.getByRole('alert').filter({ hasText: 'Dropbox API is not available' })
		).toHaveCount(1);
	});
});

test.describe('promotion cards', () => {
	test('the desktop card, once dismissed, stays away', async ({ browser }) => {
		const context = await browser.newContext({ userAgent: UA.windows });
		const page = await context.newPage();
		await page.goto('/');
		const card = page.getByTestId('desktop-card');
		await expect(card).toContainText('Get VantirPDF for Windows');
		// The site's path for the system, which the services answer with the
		// downloads page: never an address that does not exist.
		await expect(card.getByRole('link', { name: 'Download Now' })).toHaveAttribute(
			'href',
			'/download-for-windows'
		);
		const popup = page.waitForEvent('popup');
		await card.getByRole('link', { name: 'Download Now' }).click();
		const downloads = await popup;
		await expect(downloads).toHaveURL(/\/downloads$/);
		await expect(downloads.getByRole('heading', { name: /Download/ }).first()).toBeVisible();
		await expect(downloads.locator('h1', { hasText: /^404$/ })).toHaveCount(0);
		await downloads.close();
		await card.getByRole('button', { name: 'Dismiss download card' }).click();
		await expect(card).toHaveCount(0);
		expect(
			await page.evaluate(() => localStorage.getItem('vantirpdf-download-card-dismissed'))
		).toBe('true');
		await page.reload();
		await expect(page.getByRole('button', { name: 'Choose PDF or MD' })).toBeVisible();
		await expect(page.getByTestId('desktop-card')).toHaveCount(0);
		await context.close();
	});

	for (const { ua, desktopCard, extension } of [
		{
			ua: UA.mac,
			desktopCard: 'Download VantirPDF on the Mac store',
			extension: 'Install VantirPDF Extension for Chrome'
		},
		{ ua: UA.linux, desktopCard: null, extension: 'Install VantirPDF Extension for Chrome' },
		{
			ua: UA.edge,
			desktopCard: 'Get VantirPDF for Windows',
			extension: 'Install VantirPDF Extension for Edge'
		},
		{ ua: UA.plain, desktopCard: null, extension: 'Install VantirPDF Browser Extension' }
	]) {
		test(`cards for ${ua.slice(13, 40)}`, async ({ browser }) => {
			const context = await browser.newContext({ userAgent: ua });
			const page = await context.newPage();
			await page.goto('/');
			await expect(page.getByRole('button', { name: 'Choose PDF or MD' })).toBeVisible();
			// The extension card leads to the site's path, which the services answer
			// with the downloads page while the settings name no extension page.
			const card = page.getByTestId('extension-card');
			await expect(card).toContainText(extension);
			await expect(card).toHaveAttribute('href', '/download-browser-extension');
			const popup = page.waitForEvent('popup');
			await card.click();
			const opened = await popup;
			await expect(opened).toHaveURL(/\/downloads$/);
			await expect(opened.locator('h1', { hasText: /^404$/ })).toHaveCount(0);
			await opened.close();
			if (desktopCard) {
				const desktop = page.getByTestId('desktop-card');
				await expect(desktop).toContainText(desktopCard);
				const link = desktop.getByRole('link', { name: 'Download Now' });
				await expect(link).toHaveAttribute(
					'href',
					desktopCard.includes('Mac') ? '/download-for-mac' : '/download-for-windows'
				);
				const next = page.waitForEvent('popup');
				await link.click();
				const downloads = await next;
				await expect(downloads).toHaveURL(/\/downloads$/);
				await downloads.close();
			} else await expect(page.getByTestId('desktop-card')).toHaveCount(0);
			await context.close();
		});
	}

	test('focus mode (F) hides the promotion cards with everything else', async ({ browser }) => {
		const context = await browser.newContext({ userAgent: UA.windows });
		const page = await context.newPage();
		await page.goto('/');
		const card = page.getByTestId('desktop-card');
		await expect(card).toBeVisible();
		await page.keyboard.press('f');
		await expect(card).toHaveCount(0);
		await page.keyboard.press('f');
		await expect(card).toBeVisible();
		await context.close();
	});

	test('the desktop page loads no chooser script and shows neither card nor button', async ({
		browser
	}) => {
		const context = await browser.newContext({ userAgent: UA.windows });
		const page = await context.newPage();
		const scripts: string[] = [];
		page.on('request', (r) => {
			if (r.url().includes('/chooser/')) scripts.push(r.url());
		});
		await installFakeDesktop(page, {
			commands: {
				get_pending_file: { value: null },
				check_file_associations: { value: [] },
				frontend_ready: { value: null }
			}
		});
		await page.goto('/');
		await expect(page.getByRole('button', { name: 'Choose PDF or MD' })).toBeVisible();
		await expect(page.getByRole('button', { name: 'Import from Dropbox' })).toHaveCount(0);
		await expect(page.getByTestId('extension-card')).toHaveCount(0);
		await expect(page.getByTestId('desktop-card')).toHaveCount(0);
		expect(await page.locator('#dropboxjs').count()).toBe(0);
		expect(scripts).toEqual([]);
		await context.close();
	});
});
