// Sharing, as two people do it: one shares an annotated document from the
// editor, the other opens the link in a browser that has never seen it. The
// backend is this run's services program (the stand-in), reached at the
// address the build names.
import { readFileSync } from 'node:fs';
import JSZip from 'jszip';
import { test, expect, type Page } from './support/test';
import type { Browser } from '@playwright/test';
import {
	chooseExport,
	drawnAlphaAt,
	drawStroke,
	expectStoredStrokes,
	fixtureBytes,
	openViaFileInput,
	selectTool,
	toScreen,
	toolbarButton,
	waitForDocument
} from './support/editor';
import { buildSetting } from './support/build-settings';

// Without a site origin set, share links name the address the app is served from.
const SITE_SETTING = (buildSetting('PUBLIC_SITE_ORIGIN') ?? '').replace(/\/+$/, '');
const DOC = 'three-pages.pdf';
const STROKE = { from: { x: 100, y: 120 }, to: { x: 400, y: 300 } };

const midpoint = (s: { from: { x: number; y: number }; to: { x: number; y: number } }) => ({
	x: (s.from.x + s.to.x) / 2,
	y: (s.from.y + s.to.y) / 2
});

interface ShareSettings {
	password?: string;
	limit?: number;
	viewOnly?: boolean;
	noDownloads?: boolean;
}

/** Opens the share dialog from the toolbar, sets it up as asked, shares, and gives the link. */
async function shareFromEditor(page: Page, settings: ShareSettings): Promise<string> {
	await toolbarButton(page, 'Share PDF with link').click();
	const dialog = page.getByRole('dialog', { name: 'Share PDF' });
	await expect(dialog).toBeVisible();
	await expect(dialog.getByPlaceholder('Enter filename')).toHaveValue('three-pages');
	const flip = (label: string) => dialog.getByRole('switch', { name: label }).click();
	if (settings.password !== undefined) {
		await flip('Toggle password protection');
		await dialog.getByPlaceholder('Enter password').fill(settings.password);
	}
	if (settings.limit !== undefined) {
		await flip('Toggle download limits');
		await dialog.getByLabel('Openings allowed').fill(String(settings.limit));
	}
	if (settings.viewOnly) await flip('Toggle view-only mode');
	if (settings.noDownloads) await flip('Toggle allow downloading');
	await dialog.getByRole('button', { name: 'Share PDF' }).click();
	await expect(dialog.getByText('PDF Shared Successfully!')).toBeVisible({ timeout: 30_000 });
	const link = await dialog.getByLabel('Share Link').inputValue();
	const origin = SITE_SETTING || new URL(page.url()).origin;
	expect(link).toMatch(new RegExp(`^${origin.replace(/[.]/g, '\\.')}/shared/[0-9a-f]{20}$`));
	return link;
}

/** A browser that has never seen the document, at the share link. */
async function openInFreshBrowser(browser: Browser, link: string): Promise<Page> {
	const context = await browser.newContext();
	const page = await context.newPage();
	page.on('worker', () => {});
	await page.goto(link);
	return page;
}

async function givePassword(page: Page, password: string, via: 'click' | 'Enter' = 'click') {
	await expect(page.getByRole('heading', { name: 'Password Required' })).toBeVisible({
		timeout: 20_000
	});
	const field = page.getByPlaceholder('Enter password');
	await field.fill(password);
	if (via === 'Enter') await field.press('Enter');
	else await page.getByRole('button', { name: 'Access PDF' }).click();
}

test.describe('sharing a document', () => {
	test('password and limit: wrong then right password, the annotations, then the limit', async ({
		page,
		browser
	}) => {
		// Four browsers open the document one after another.
		test.setTimeout(180_000);
		await openViaFileInput(page, DOC, 3);
		await selectTool(page, 'Pencil tool');
		await drawStroke(page, STROKE.from, STROKE.to);
		await expectStoredStrokes(page, 1);
		await selectTool(page, 'Text tool');
		const at = await toScreen(page, { x: 80, y: 500 });
		await page.mouse.click(at.x, at.y);
		await page.keyboard.type('Shared words');
		await page.keyboard.press('Enter');

		const link = await shareFromEditor(page, { password: 'Open Sesame', limit: 2 });
		const dialog = page.getByRole('dialog', { name: 'Share PDF' });
		await expect(dialog.getByTestId('share-summary').locator('li')).toHaveText([
			'• Access: Public (Password Protected)',
			'• View Mode: Full Access',
			'• Download: Allowed',
			'• Expires: In 30 days',
			'• Download Limit: 2 views'
		]);
		await dialog.getByRole('button', { name: 'Done' }).click();
		await expect(dialog).toBeHidden();

		// First opening: asked for the password, with no toast yet.
		const viewer = await openInFreshBrowser(browser, link);
		await expect(viewer.getByRole('heading', { name: 'Password Required' })).toBeVisible({
			timeout: 20_000
		});
		await expect(viewer.getByRole('alert')).toHaveCount(0);
		await expect(viewer.getByRole('button', { name: 'Access PDF' })).toBeDisabled();
		await viewer.getByPlaceholder('Enter password').press('Enter');
		await expect(
			viewer.getByRole('alert').filter({ hasText: 'Please enter the password' })
		).toBeVisible();

		await givePassword(viewer, 'open sesame', 'Enter');
		const invalid = viewer.getByRole('alert').filter({ hasText: 'Invalid Password' });
		await expect(invalid).toBeVisible();
		// A refusal looks like a failure (red), not like a success (sage).
		await expect(invalid).toHaveCSS('background-color', 'rgb(254, 242, 242)');
		await expect(viewer.getByPlaceholder('Enter password')).toHaveValue('open sesame');

		// Blanks around the right password do not matter.
		await givePassword(viewer, '  Open Sesame ');
		await waitForDocument(viewer, 3);
		// The refusal ends once the right password worked.
		await expect(invalid).toHaveCount(0);
		await expect(viewer.getByTestId('share-badge')).toContainText('three-pages.pdf');
		await expect(viewer.getByTestId('share-badge')).toContainText(
			'Shared PDF • 3 pages • With annotations'
		);
		await expect(viewer.getByTestId('text-annotation')).toContainText('Shared words');
		const middle = {
			x: (STROKE.from.x + STROKE.to.x) / 2,
			y: (STROKE.from.y + STROKE.to.y) / 2
		};
		await expect.poll(() => drawnAlphaAt(viewer, middle)).toBeGreaterThan(0);
		// The annotations now live in this browser's storage under the document's key.
		const key = `three-pages.pdf_${fixtureBytes(DOC).length}`;
		expect(
			await viewer.evaluate((k) => localStorage.getItem(`vantirpdf_drawings_${k}`), key)
		).toContain('"pencil"');

		// The page navigator goes to the chosen page.
		await toolbarButton(viewer, 'Toggle page thumbnails').click();
		await expect(viewer.getByTestId('page-thumbnails')).toBeVisible();
		await viewer.getByRole('button', { name: 'Go to page 2' }).click();
		await expect(viewer.getByTestId('current-page')).toHaveText('2');

		// Exports are allowed on this share.
		const pending = viewer.waitForEvent('download');
		await toolbarButton(viewer, 'Export options').click();
		await viewer.getByRole('menuitem', { name: 'Export as PDF', exact: true }).click();
		const download = await pending;
		expect(download.suggestedFilename()).toBe('three-pages_annotated.pdf');
		expect(
			readFileSync(await download.path())
				.subarray(0, 5)
				.toString()
		).toBe('%PDF-');
		await viewer.context().close();

		// Second opening uses up the limit; the third is refused after the password.
		const second = await openInFreshBrowser(browser, link);
		await givePassword(second, 'Open Sesame');
		await waitForDocument(second, 3);
		await second.context().close();

		const third = await openInFreshBrowser(browser, link);
		await givePassword(third, 'Open Sesame');
		await expect(third.getByRole('heading', { name: 'Oops!' })).toBeVisible({ timeout: 20_000 });
		await expect(third.getByTestId('shared-error')).toContainText(
			'Download limit reached. This PDF has been accessed 2 time(s) out of 2 allowed.'
		);
		await third.getByRole('button', { name: 'Go Home' }).click();
		await expect(third).toHaveURL(/\/$/);
		await third.context().close();
	});

	test("opening a share keeps the user's own strokes on the file, and the recipient's own survive a reload", async ({
		page
	}) => {
		test.setTimeout(150_000);
		const own = { from: { x: 100, y: 500 }, to: { x: 400, y: 650 } };
		const added = { from: { x: 150, y: 400 }, to: { x: 450, y: 420 } };
		await openViaFileInput(page, DOC, 3);
		await selectTool(page, 'Pencil tool');
		await drawStroke(page, STROKE.from, STROKE.to);
		await expectStoredStrokes(page, 1);
		const link = await shareFromEditor(page, {});
		const dialog = page.getByRole('dialog', { name: 'Share PDF' });
		await dialog.getByRole('button', { name: 'Done' }).click();
		await expect(dialog).toBeHidden();
		// Work on the file goes on after the share was made.
		await drawStroke(page, own.from, own.to);
		await expectStoredStrokes(page, 2);

		// The share, opened in the same browser, shows what was shared.
		await page.goto(new URL(link).pathname);
		await waitForDocument(page, 3);
		await expect(page.getByTestId('share-badge')).toContainText('three-pages.pdf');
		await expectStoredStrokes(page, 1);
		await expect.poll(() => drawnAlphaAt(page, midpoint(STROKE))).toBeGreaterThan(0);
		expect(await drawnAlphaAt(page, midpoint(own))).toBe(0);
		// What the recipient adds to an editable share is there after a reload.
		await selectTool(page, 'Pencil tool');
		await drawStroke(page, added.from, added.to);
		await expectStoredStrokes(page, 2);
		await page.reload();
		await waitForDocument(page, 3);
		await expectStoredStrokes(page, 2);
		await expect.poll(() => drawnAlphaAt(page, midpoint(added))).toBeGreaterThan(0);

		// The file opened on its own still has both of the user's strokes, and
		// nothing the recipient drew on the share.
		await openViaFileInput(page, DOC, 3);
		await expectStoredStrokes(page, 2);
		await expect.poll(() => drawnAlphaAt(page, midpoint(own))).toBeGreaterThan(0);
		expect(await drawnAlphaAt(page, midpoint(added))).toBe(0);
	});

	test('the form is locked while a share runs; the summary and the link are the share as sent', async ({
		page,
		browser
	}) => {
		await openViaFileInput(page, DOC, 3);
		// The share record is held back until the user has tried to change the form.
		let release: () => void = () => {};
		const held = new Promise<void>((r) => (release = r));
		const records: Record<string, unknown>[] = [];
		await page.route(/\/v1\/databases\/[^/]+\/collections\/[^/]+\/documents$/, async (route) => {
			if (route.request().method() === 'POST') {
				records.push(route.request().postDataJSON().data);
				await held;
			}
			await route.continue();
		});
		await toolbarButton(page, 'Share PDF with link').click();
		const dialog = page.getByRole('dialog', { name: 'Share PDF' });
		await dialog.getByRole('button', { name: 'Share PDF' }).click();
		await expect(dialog.getByRole('button', { name: 'Sharing...' })).toBeVisible();
		await expect.poll(() => records.length).toBe(1);
		for (const label of ['Toggle view-only mode', 'Toggle password protection']) {
			const toggle = dialog.getByRole('switch', { name: label });
			await expect(toggle).toBeDisabled();
			await toggle.click({ force: true });
			await expect(toggle).toHaveAttribute('aria-checked', 'false');
		}
		await expect(dialog.getByPlaceholder('Enter password')).toHaveCount(0);
		release();
		await expect(dialog.getByText('PDF Shared Successfully!')).toBeVisible({ timeout: 30_000 });
		expect(records[0]).toMatchObject({ view_only: false });
		expect(records[0].password_hash ?? null).toBeNull();
		await expect(dialog.getByTestId('share-summary').locator('li')).toHaveText([
			'• Access: Public',
			'• View Mode: Full Access',
			'• Download: Allowed',
			'• Expires: In 30 days'
		]);
		// The link opens without a password and with the editing tools.
		const link = await dialog.getByLabel('Share Link').inputValue();
		const viewer = await openInFreshBrowser(browser, link);
		await waitForDocument(viewer, 3);
		await expect(viewer.getByTestId('share-badge')).not.toContainText('View Only');
		await expect(viewer.getByRole('button', { name: 'Pencil tool', exact: true })).toBeEnabled();
		await viewer.context().close();
	});

	test('a view-only share without downloads offers no editing tools and no export', async ({
		page,
		browser,
		baseURL
	}) => {
		await openViaFileInput(page, DOC, 3);
		await selectTool(page, 'Pencil tool');
		await drawStroke(page, STROKE.from, STROKE.to);
		await expectStoredStrokes(page, 1);
		const link = await shareFromEditor(page, { viewOnly: true, noDownloads: true });

		// Opened from the services' own address: the backend is then another origin.
		const viewer = await openInFreshBrowser(browser, `${baseURL}${new URL(link).pathname}`);
		await waitForDocument(viewer, 3);
		await expect(viewer.getByTestId('share-badge')).toContainText(
			'Shared PDF • 3 pages • With annotations • View Only • No Downloads'
		);
		// The drawing tools stay in place, disabled and saying why.
		for (const label of [
			'Drawing disabled in view-only mode',
			'Eraser disabled in view-only mode',
			'Text tool disabled in view-only mode',
			'Arrow tool disabled in view-only mode',
			'Highlighter disabled in view-only mode',
			'Sticky note disabled in view-only mode',
			'Stamps disabled in view-only mode'
		]) {
			await expect(viewer.getByRole('button', { name: label, exact: true }).first()).toBeDisabled();
		}
		await expect(viewer.getByRole('button', { name: 'Pencil tool', exact: true })).toHaveCount(0);
		await expect(toolbarButton(viewer, 'Export options')).toHaveCount(0);
		await expect(toolbarButton(viewer, 'Share PDF with link')).toHaveCount(0);

		// A drag over the page draws nothing.
		const key = `three-pages.pdf_${fixtureBytes(DOC).length}`;
		const before = await viewer.evaluate(
			(k) => localStorage.getItem(`vantirpdf_drawings_${k}`),
			key
		);
		await drawStroke(viewer, { x: 100, y: 600 }, { x: 500, y: 700 });
		expect(await drawnAlphaAt(viewer, { x: 300, y: 650 })).toBe(0);
		expect(await viewer.evaluate((k) => localStorage.getItem(`vantirpdf_drawings_${k}`), key)).toBe(
			before
		);

		// The same document opened later in this browser's editor shows the shared stroke.
		await openViaFileInput(viewer, DOC, 3);
		await expectStoredStrokes(viewer, 1);
		const middle = {
			x: (STROKE.from.x + STROKE.to.x) / 2,
			y: (STROKE.from.y + STROKE.to.y) / 2
		};
		await expect.poll(() => drawnAlphaAt(viewer, middle)).toBeGreaterThan(0);
		await viewer.context().close();
	});

	// The shared page's Word export goes through the local conversion function
	// (a real conversion) when the share allows downloads; without downloads
	// it is not offered and nothing is converted.
	for (const allowed of [true, false]) {
		test(`the shared page's Word export ${allowed ? 'converts the document' : 'is not offered when downloads are off'}`, async ({
			page,
			browser
		}) => {
			test.setTimeout(150_000);
			await openViaFileInput(page, DOC, 3);
			await selectTool(page, 'Pencil tool');
			await drawStroke(page, STROKE.from, STROKE.to);
			await expectStoredStrokes(page, 1);
			const link = await shareFromEditor(page, { noDownloads: !allowed });

			const viewer = await openInFreshBrowser(browser, link);
			await waitForDocument(viewer, 3);
			const conversions: string[] = [];
			viewer.on('request', (r) => {
				if (r.method() === 'POST' && /pdf_data/.test(r.postData() ?? '')) conversions.push(r.url());
			});
			const downloads: string[] = [];
			viewer.on('download', (d) => downloads.push(d.suggestedFilename()));
			if (allowed) {
				const downloading = viewer.waitForEvent('download', { timeout: 120_000 });
				await chooseExport(viewer, 'Export as DOCX');
				const download = await downloading;
				expect(download.suggestedFilename()).toBe('three-pages.docx');
				const zip = await JSZip.loadAsync(readFileSync((await download.path())!));
				const xml = await zip.file('word/document.xml')!.async('string');
				expect(xml).toContain('Fixture document');
				expect(conversions).toHaveLength(1);
			} else {
				// An editable share without downloads: the tools are there, the exports are not.
				await expect(toolbarButton(viewer, 'Pencil tool')).toBeEnabled();
				await expect(toolbarButton(viewer, 'Export options')).toHaveCount(0);
				expect(conversions).toEqual([]);
				expect(downloads).toEqual([]);
			}
			await viewer.context().close();
		});
	}

	for (const kind of ['cors', 'nocors'] as const) {
		test(`a document opened from a link (${kind}) is shared ${kind === 'cors' ? 'from its server' : 'through the relay'}`, async ({
			page,
			browser,
			baseURL
		}) => {
			// "localhost" is another origin than the page's 127.0.0.1.
			const url = `${baseURL!.replace('127.0.0.1', 'localhost')}/docs/${kind}/three-pages.pdf`;
			const proxied: string[] = [];
			page.on('request', (r) => {
				if (new URL(r.url()).pathname === '/api/proxy-pdf') proxied.push(r.postData() ?? '');
			});
			await page.goto('/pdf/' + encodeURIComponent(url));
			await waitForDocument(page, 3);
			await toolbarButton(page, 'Share PDF with link').click();
			await expect(page.getByTestId('external-pdf-warning')).toBeVisible();
			await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
			// Opened with the mouse, the dialog has the keyboard: Escape closes it
			// and the focus goes back to the share button.
			await toolbarButton(page, 'Share PDF with link').click();
			await expect(page.getByRole('dialog')).toBeVisible();
			await page.keyboard.press('Escape');
			await expect(page.getByRole('dialog')).toHaveCount(0);
			await expect(toolbarButton(page, 'Share PDF with link')).toBeFocused();

			const link = await shareFromEditor(page, {});
			expect(proxied).toEqual(kind === 'cors' ? [] : [JSON.stringify({ url })]);

			const viewer = await openInFreshBrowser(browser, link);
			await waitForDocument(viewer, 3);
			await expect(viewer.getByTestId('share-badge')).toContainText('Shared PDF • 3 pages');
			await viewer.context().close();
		});
	}

	test('a link that names no share ends in "Oops!" with the not-found message', async ({
		page
	}) => {
		await page.goto('/shared/00000000000000000000');
		await expect(page.getByRole('heading', { name: 'Oops!' })).toBeVisible({ timeout: 20_000 });
		await expect(page.getByTestId('shared-error')).toContainText(
			'Share not found. The link may be invalid or the shared PDF may have been deleted.'
		);
	});
});
