// The Word export against the local conversion function (a real LibreOffice
// conversion, and a forced reply that is no Word document), and the consent
// banner as the region check decides.
import { expect, test, type Page } from './support/test';
import { readFileSync } from 'node:fs';
import JSZip from 'jszip';
import { chooseExport, drawStroke, openViaFileInput, selectTool } from './support/editor';
import { startServices, type RunningServices } from './support/services';

// Started as `make run-web` starts them, with the given options added.
const startWith = (args: string[]) => startServices(args);

async function openAndAnnotate(page: Page, base?: string) {
	if (base) {
		await page.goto(`${base}/`);
		await page
			.locator('input[type="file"]')
			.first()
			.setInputFiles('tests/fixtures/generated/three-pages.pdf');
		await expect(page.getByTestId('page-indicator')).toBeVisible({ timeout: 20_000 });
	} else {
		await openViaFileInput(page, 'three-pages.pdf', 3);
	}
	await selectTool(page, 'Pencil tool');
	await drawStroke(page, { x: 100, y: 300 }, { x: 400, y: 350 });
}

test.describe('Word export', () => {
	test('an annotated PDF comes back as a Word document holding its text', async ({ page }) => {
		test.setTimeout(120_000);
		await openAndAnnotate(page);
		const downloading = page.waitForEvent('download', { timeout: 100_000 });
		await chooseExport(page, 'Export as DOCX');
		await expect(page.getByText('Converting PDF to DOCX')).toBeVisible();
		const download = await downloading;
		expect(download.suggestedFilename()).toBe('three-pages.docx');
		const zip = await JSZip.loadAsync(readFileSync((await download.path())!));
		expect(Object.keys(zip.files)).toContain('[Content_Types].xml');
		const xml = await zip.file('word/document.xml')!.async('string');
		expect(xml).toContain('Page');
		await expect(page.getByText('Successfully exported three-pages.docx')).toBeVisible();
	});

	test.describe('with a conversion function that answers no Word document', () => {
		let odd: RunningServices;
		test.beforeAll(async () => {
			odd = await startWith(['--test-fault', 'docx-reply=<html>maintenance</html>']);
		});
		test.afterAll(async () => odd?.stop());

		test('the export fails visibly and nothing is saved', async ({ page }) => {
			await openAndAnnotate(page, odd.baseURL);
			let downloads = 0;
			page.on('download', () => downloads++);
			await chooseExport(page, 'Export as DOCX');
			await expect(page.getByText('DOCX Export Failed')).toBeVisible({ timeout: 30_000 });
			await expect(
				page.getByText('The conversion service did not return a DOCX file', { exact: false })
			).toBeVisible();
			await expect(page.getByText('DOCX Export Complete')).toHaveCount(0);
			expect(downloads).toBe(0);
		});
	});
});

test.describe('consent banner', () => {
	let eu: RunningServices;
	test.beforeAll(async () => {
		eu = await startWith(['--consent-region', 'eu']);
	});
	test.afterAll(async () => eu?.stop());

	const banner = (page: Page) => page.getByRole('dialog', { name: 'Your Privacy Matters' });
	// The page keeps the region's answer in `__isEUUser` and decides on the
	// banner in the same turn of its event loop: once a later evaluation sees
	// the answer, the banner is shown or not for good.
	const regionAnswered = (page: Page, isEU: boolean) =>
		expect
			.poll(() => page.evaluate(() => (window as unknown as { __isEUUser?: boolean }).__isEUUser))
			.toBe(isEU);

	test('not shown where the region check says no', async ({ page }) => {
		const asked = page.waitForRequest((r) => r.url().endsWith('/api/check-eu'));
		await page.goto('/');
		await asked;
		await regionAnswered(page, false);
		await expect(banner(page)).toHaveCount(0);
	});

	test('shown where it says yes; the choice is remembered across reloads', async ({ page }) => {
		await page.goto(`${eu.baseURL}/`);
		await expect(banner(page)).toBeVisible();
		await banner(page).getByRole('button', { name: 'Accept Cookies' }).click();
		await expect(banner(page)).toHaveCount(0);
		const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('cookie_consent')!));
		expect(stored).toMatchObject({ status: 'accepted', isEU: true });
		await page.reload();
		await regionAnswered(page, true);
		await expect(banner(page)).toHaveCount(0);
	});

	test('the close button declines, also on other routes', async ({ page }) => {
		await page.goto(`${eu.baseURL}/modify-pdf`);
		await banner(page).getByRole('button', { name: 'Close cookie banner' }).click();
		await expect(banner(page)).toHaveCount(0);
		expect(
			await page.evaluate(() => JSON.parse(localStorage.getItem('cookie_consent')!).status)
		).toBe('declined');
	});

	test('a region check that fails shows the banner', async ({ page }) => {
		await page.route('**/api/check-eu', (route) => route.abort());
		await page.goto('/');
		await expect(banner(page)).toBeVisible();
	});
});

test.describe('usage events', () => {
	// A deployment's analytics client, recording what it is handed; the
	// visitor's stored decision is set before the page loads.
	async function withClient(page: Page, status: 'accepted' | 'declined') {
		await page.addInitScript((status) => {
			if (!localStorage.getItem('cookie_consent')) {
				localStorage.setItem(
					'cookie_consent',
					JSON.stringify({ status, timestamp: Date.now(), isEU: true })
				);
			}
			const captured: { name: string; properties: Record<string, unknown> }[] = [];
			Object.defineProperty(window, '__captured', { value: captured });
			Object.defineProperty(window, 'posthog', {
				value: {
					capture: (name: string, properties: Record<string, unknown>) =>
						captured.push({ name, properties }),
					opt_in_capturing() {},
					opt_out_capturing() {},
					reset() {}
				}
			});
		}, status);
	}

	const captured = (page: Page) =>
		page.evaluate(
			() =>
				(
					window as unknown as {
						__captured: { name: string; properties: Record<string, unknown> }[];
					}
				).__captured
		);

	/** Full screen by key on the home page, a document opened, a stroke drawn, a damaged file opened. */
	async function use(page: Page) {
		await page.goto('/');
		// The page's key listener is on once its footer shows.
		await expect(page.getByRole('button', { name: 'Show keyboard shortcuts' })).toBeVisible();
		await page.keyboard.press('F11');
		await expect.poll(() => page.evaluate(() => document.fullscreenElement !== null)).toBe(true);
		await page.keyboard.press('F11');
		await expect.poll(() => page.evaluate(() => document.fullscreenElement !== null)).toBe(false);
		await page
			.locator('input[type="file"]')
			.first()
			.setInputFiles('tests/fixtures/generated/three-pages.pdf');
		await expect(page.locator('canvas.drawing-canvas')).toBeVisible({ timeout: 20_000 });
		await selectTool(page, 'Pencil tool');
		await drawStroke(page, { x: 100, y: 300 }, { x: 400, y: 350 });
		await expect
			.poll(() => page.evaluate(() => localStorage.getItem('vantirpdf_first_annotation_created')))
			.toBe('true');
		await page
			.getByTestId('page-file-input')
			.setInputFiles('tests/fixtures/generated/text-file.pdf');
		await expect(page.getByText('PDF Loading Failed')).toBeVisible({ timeout: 20_000 });
	}

	test('with consent declined nothing is sent', async ({ page }) => {
		await withClient(page, 'declined');
		await use(page);
		expect(await captured(page)).toEqual([]);
	});

	test('with consent accepted what the user does is sent', async ({ page }) => {
		await withClient(page, 'accepted');
		await use(page);
		const events = await captured(page);
		const named = (name: string) => events.filter((e) => e.name === name).map((e) => e.properties);
		expect(named('fullscreen_toggled')).toEqual([
			expect.objectContaining({ is_fullscreen: true, trigger: 'keyboard_shortcut' }),
			expect.objectContaining({ is_fullscreen: false, trigger: 'keyboard_shortcut' })
		]);
		const size = readFileSync('tests/fixtures/generated/three-pages.pdf').length;
		expect(named('pdf_uploaded')[0]).toMatchObject({
			file_size: size,
			file_type: 'application/pdf',
			file_extension: 'pdf',
			upload_method: 'drag_drop'
		});
		const [loaded] = named('pdf_load_time');
		expect(loaded).toMatchObject({ source: 'file_upload', file_size: size });
		expect(loaded.load_time_ms).toBeGreaterThan(0);
		expect(named('tool_selected')).toContainEqual(expect.objectContaining({ tool_name: 'pencil' }));
		expect(named('first_annotation_created')).toEqual([
			expect.objectContaining({ annotation_type: 'pencil' })
		]);
		expect(named('app_crashed')).toEqual([
			expect.objectContaining({ context: 'pdf_loading', error_message: expect.any(String) })
		]);
		// Every event carries the page's address without its query.
		for (const e of events) expect(String(e.properties.url)).not.toContain('?');
	});
});
