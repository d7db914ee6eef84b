// Opening what cannot be opened, as a user does it (the file chooser, a drop):
// the toast says why, nothing is stored for a document that never opened,
// and the empty view's "click to browse" opens the chooser again.
import { expect, test, type Page } from './support/test';
import { fixtures } from '../fixtures/make-fixtures.mjs';
import { makeVpdfFixtures } from '../fixtures/make-vpdf-fixtures.mjs';
import { join } from 'node:path';
import { statSync } from 'node:fs';
import { dropFile, fixturePath, toolbarButton, waitForDocument } from './support/editor';

const PASSWORD = 'This PDF is protected by a password, so it cannot be opened here.';
const UNREADABLE =
	"This PDF's pages cannot be read: the file is damaged (its page list is broken).";
const vpdf = (name: string) => join('tests/fixtures/generated/vpdf', name);

/** Picks `path` through the chooser that clicking `trigger` opens. */
async function pickThrough(page: Page, trigger: () => Promise<void>, path: string) {
	const chooser = page.waitForEvent('filechooser', { timeout: 10_000 });
	await trigger();
	await (await chooser).setFiles(path);
}

const chooseOnHome = (page: Page, path: string) =>
	pickThrough(page, () => page.getByRole('button', { name: 'Choose PDF or MD' }).click(), path);

/** The program's own local-storage keys, with their values. */
function storedRecords(page: Page): Promise<Record<string, string>> {
	return page.evaluate(() => {
		const out: Record<string, string> = {};
		for (let i = 0; i < localStorage.length; i++) {
			const key = localStorage.key(i)!;
			if (key.startsWith('vantirpdf_')) out[key] = localStorage.getItem(key)!;
		}
		return out;
	});
}

async function expectFailure(page: Page, message: string) {
	await expect(page.getByText('PDF Loading Failed')).toBeVisible({ timeout: 20_000 });
	await expect(page.getByText(message, { exact: true })).toBeVisible();
	await expect(page.getByText('Drop a PDF here or click to browse')).toBeVisible();
	await expect(page.getByText('File Uploaded')).toHaveCount(0);
}

test.beforeAll(async () => {
	await makeVpdfFixtures();
});

test.describe('documents that cannot be opened', () => {
	test('a password-protected PDF says so, leaves no records, and "click to browse" opens the chooser', async ({
		page
	}) => {
		await page.goto('/');
		await chooseOnHome(page, fixturePath(fixtures.encrypted));
		await expect(page).toHaveURL(/\/pdf-upload/, { timeout: 20_000 });
		await expectFailure(page, PASSWORD);
		// Nothing was stored for a document that never opened.
		expect(await storedRecords(page)).toEqual({});

		// The empty view's own words: a real click opens the chooser.
		await pickThrough(
			page,
			() => page.getByText('Drop a PDF here or click to browse').click(),
			fixturePath(fixtures.threePages)
		);
		await waitForDocument(page, 3);
		const size = statSync(fixturePath(fixtures.threePages)).size;
		expect(JSON.parse((await storedRecords(page)).vantirpdf_current_pdf)).toMatchObject({
			pdfKey: `${fixtures.threePages}_${size}`
		});
	});

	test('a failed open over a shown document keeps that document current and stores nothing new', async ({
		page
	}) => {
		await page.goto('/');
		await chooseOnHome(page, fixturePath(fixtures.onePage));
		await waitForDocument(page, 1);
		const before = await storedRecords(page);
		expect(Object.keys(before).length).toBeGreaterThan(0);
		await pickThrough(
			page,
			() => toolbarButton(page, 'Upload PDF').click(),
			fixturePath(fixtures.encrypted)
		);
		await expect(page.getByText(PASSWORD, { exact: true })).toBeVisible({ timeout: 20_000 });
		expect(await storedRecords(page)).toEqual(before);
	});

	// A damaged page tree: never one blank page called a success. Either the
	// pages the file holds show, or the open says they cannot be read.
	for (const [label, name, pages] of [
		['page list is not a list', fixtures.brokenPageTree, null],
		["page 1's object is a string", fixtures.pageOneString, null],
		["page tree's root lost its type", fixtures.pagesTypeRenamed, 3]
	] as const) {
		test(`a PDF whose ${label} ${pages ? `shows its ${pages} pages` : 'says its pages cannot be read'}`, async ({
			page
		}) => {
			await page.goto('/');
			await dropFile(page, name);
			await expect(page).toHaveURL(/\/pdf-upload/, { timeout: 20_000 });
			if (pages) {
				await waitForDocument(page, pages);
				await expect(page.getByText('PDF Loading Failed')).toHaveCount(0);
				return;
			}
			await expectFailure(page, UNREADABLE);
			await expect(page.getByTestId('page-indicator')).toBeHidden();
			expect(await storedRecords(page)).toEqual({});
		});
	}

	test('project files that are not archives, or name an entry outside, say what is wrong', async ({
		page
	}) => {
		await page.goto('/');
		for (const [file, reason] of [
			['not-a-zip.vpdf', 'Invalid .vpdf file: it is not a ZIP archive (it may be damaged).'],
			[
				'traversal-directory.vpdf',
				"Invalid .vpdf file: unexpected file '../'. Only 'original.pdf' and 'annotations.json' are allowed."
			]
		]) {
			await chooseOnHome(page, vpdf(file));
			await expect(
				page.getByText(`Could not load .vpdf file: Failed to read .vpdf file: ${reason}`, {
					exact: true
				}),
				file
			).toBeVisible({ timeout: 20_000 });
		}
		await expect(page).toHaveURL(/\/$/);
		expect(await storedRecords(page)).toEqual({});
	});

	// One byte over 50 MiB: the size with one decimal where a route gives the
	// size ("50.0", not rounded up), the short words on the link and template
	// routes; the file is refused where it was picked.
	const SIZED = 'File size (50.0MB) exceeds the maximum limit of 50MB.';
	const SHORT = 'File too large. Please choose a file under 50MB.';
	for (const route of [
		{ name: 'home', address: () => '/', message: SIZED, stays: /\/$/ },
		{
			name: 'link',
			address: (origin: string) =>
				'/pdf/' + encodeURIComponent(new URL('/docs/cors/one-page.pdf', origin).href),
			message: SHORT,
			stays: /\/pdf\//
		},
		{
			name: 'template',
			address: () => '/templates/Cornell',
			message: SHORT,
			stays: /\/templates\//
		}
	]) {
		test(`a file one byte over the limit on the ${route.name} route reads "${route.message}"`, async ({
			page
		}) => {
			await page.goto('/');
			await page.goto(route.address(page.url()));
			if (route.name === 'home') {
				await chooseOnHome(page, fixturePath(fixtures.overLimit));
			} else {
				await waitForDocument(page, 1);
				await pickThrough(
					page,
					() => toolbarButton(page, 'Upload PDF').click(),
					fixturePath(fixtures.overLimit)
				);
			}
			await expect(page.getByText(route.message, { exact: true })).toBeVisible({
				timeout: 20_000
			});
			await expect(page).toHaveURL(route.stays);
		});
	}
});

test.describe('fields take the keyboard', () => {
	test('"Open from URL" puts the keyboard in its field: typed letters run no shortcut', async ({
		page
	}) => {
		await page.goto('/');
		let choosers = 0;
		page.on('filechooser', () => choosers++);
		await page.getByRole('button', { name: 'Open from URL' }).click();
		const field = page.getByPlaceholder('Paste PDF URL (Dropbox links supported)');
		await expect(field).toBeFocused();
		// u: file picker, s: stamp tool, f: focus mode, t: thumbnails.
		const link = 'https://example.org/usft.pdf';
		await page.keyboard.type(link);
		await expect(field).toHaveValue(link);
		await expect(page.getByTestId('toolbar')).toBeVisible();
		await expect(page.getByTestId('tool-status')).not.toContainText(/stamp/i);
		expect(choosers).toBe(0);
	});

	test("the share dialog's password field takes the keyboard when switched on", async ({
		page
	}) => {
		await page.goto('/');
		await chooseOnHome(page, fixturePath(fixtures.onePage));
		await waitForDocument(page, 1);
		let choosers = 0;
		page.on('filechooser', () => choosers++);
		await toolbarButton(page, 'Share PDF with link').click();
		await page.getByRole('switch', { name: 'Toggle password protection' }).click();
		const field = page.getByLabel('Share password');
		await expect(field).toBeFocused();
		await page.keyboard.type('usft');
		await expect(field).toHaveValue('usft');
		await expect(page.getByTestId('toolbar')).toBeVisible();
		expect(choosers).toBe(0);
	});
});
