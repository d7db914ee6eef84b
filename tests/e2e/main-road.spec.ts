// The main road of the editor: open a document (picker, drop, link, desktop
// hand-off), zoom, fit and pan, draw with real pointer input, erase with Alt,
// undo and redo, reload, and export the annotated PDF (browser download and
// native save).
import { expect, test, type Page } from './support/test';
import { PDFArray, PDFDict, PDFDocument, PDFName, PDFStream } from 'pdf-lib';
import {
	ctrlDrag,
	currentPdfKey,
	displayScale,
	downloadAnnotatedPdf,
	dragThrough,
	drawStroke,
	drawnAlphaAt,
	drawingCanvas,
	dropFile,
	expectStoredStrokes,
	fixtureBytes,
	openViaDesktopHandOff,
	openViaFileInput,
	chooseExport,
	selectTool,
	storedStrokes,
	toolbarButton,
	viewerBoxes,
	waitForDocument,
	zoomPercent
} from './support/editor';
import { installFakeDesktop } from './support/fake-desktop';
import { renderedPixels } from './support/pixels';

// Rendering, merging and encoding pages is heavy; on a loaded machine a journey
// can take well over the default minute.
test.describe.configure({ timeout: 120_000 });

/** Whether a page of a PDF draws an image (the merged annotation picture). */
function pageHasImage(doc: PDFDocument, index: number): boolean {
	const resources = doc.getPage(index).node.Resources();
	const xobjects = resources?.lookupMaybe(PDFName.of('XObject'), PDFDict);
	if (!xobjects) return false;
	return xobjects.keys().some((key) => {
		const obj = doc.context.lookup(xobjects.get(key));
		return obj instanceof PDFStream && obj.dict.get(PDFName.of('Subtype')) === PDFName.of('Image');
	});
}

/** Content streams of a page (one, or the entries of its array). */
function contentStreams(doc: PDFDocument, index: number): number {
	const contents = doc.getPage(index).node.get(PDFName.of('Contents'));
	const value = contents && doc.context.lookup(contents);
	return value instanceof PDFArray ? value.size() : value ? 1 : 0;
}

/** The export drew on the page: streams added to what the original page draws. */
function pageDrawnOn(doc: PDFDocument, original: PDFDocument, index: number): boolean {
	return contentStreams(doc, index) > contentStreams(original, index);
}

const boxes = viewerBoxes;

type OpeningWatch = { openingShownOn?: string; openingWatch?: MutationObserver };

/** From now on, notes where the page was when "Opening your PDF..." first shows. */
async function watchOpeningStatus(page: Page): Promise<void> {
	await page.evaluate(() => {
		const w = window as unknown as OpeningWatch;
		w.openingWatch?.disconnect();
		delete w.openingShownOn;
		w.openingWatch = new MutationObserver(() => {
			const shown = [...document.querySelectorAll('[role="status"]')].some((el) =>
				el.textContent?.includes('Opening your PDF...')
			);
			if (shown && w.openingShownOn === undefined) w.openingShownOn = location.pathname;
		});
		w.openingWatch.observe(document.body, { childList: true, subtree: true, characterData: true });
	});
}

/** The path noted by watchOpeningStatus, if the status has shown. */
function openingShownOn(page: Page): Promise<string | undefined> {
	return page.evaluate(() => (window as unknown as OpeningWatch).openingShownOn);
}

const near = (actual: number, expected: number, tolerance: number) =>
	expect(Math.abs(actual - expected), `${actual} ≈ ${expected}`).toBeLessThanOrEqual(tolerance);

test.describe('opening a document', () => {
	test('through the file input: the upload route shows it under its own key', async ({ page }) => {
		await openViaFileInput(page, 'three-pages.pdf', 3);
		expect(await currentPdfKey(page)).toBe(
			`three-pages.pdf_${fixtureBytes('three-pages.pdf').length}`
		);
		// page buttons follow the page
		await expect(toolbarButton(page, 'Previous page')).toBeDisabled();
		await toolbarButton(page, 'Next page').click();
		await expect(page.getByTestId('current-page')).toHaveText('2');
		await expect(toolbarButton(page, 'Previous page')).toBeEnabled();
	});

	test('by drop: the overlay shows while dragging and the file opens', async ({ page }) => {
		await page.goto('/');
		await dropFile(page, 'one-page.pdf');
		await expect(page).toHaveURL(/\/pdf-upload\?fileId=/);
		await waitForDocument(page, 1);
	});

	test('a picked manual says at once that it is opening; a failed opening takes the word back', async ({
		page
	}) => {
		await page.goto('/');
		await watchOpeningStatus(page);
		const pick = async (files: string | { name: string; mimeType: string; buffer: Buffer }) => {
			const chooser = page.waitForEvent('filechooser');
			await page.getByRole('button', { name: 'Choose PDF or MD' }).click();
			await (await chooser).setFiles(files);
		};

		// A project file that is not one: refused, and nothing claims to open.
		await pick({
			name: 'broken.vpdf',
			mimeType: 'application/octet-stream',
			buffer: Buffer.from('no zip')
		});
		await expect(page.getByText('Import Failed')).toBeVisible();
		await expect(page.getByTestId('opening-status')).toHaveCount(0);
		await expect(page.getByRole('button', { name: 'Choose PDF or MD' })).toBeVisible();
		await watchOpeningStatus(page);

		await pick('/usr/share/doc/r-doc-pdf/manual/refman.pdf');
		await expect(page).toHaveURL(/\/pdf-upload\?fileId=/, { timeout: 30_000 });
		expect(await openingShownOn(page)).toBe('/');
		await expect(page.getByTestId('total-pages')).toHaveText('2415', { timeout: 60_000 });
	});

	for (const [route, from] of [
		['the template route', () => '/templates/Cornell'],
		[
			'the link route',
			(base: string) => `/pdf/${encodeURIComponent(`${base}/templates/Cornell.pdf`)}`
		]
	] as const) {
		test(`a manual picked on ${route} shows "Opening your PDF..." before the route changes`, async ({
			page,
			baseURL
		}) => {
			const start = from(baseURL!);
			await page.goto(start);
			await waitForDocument(page, 1);
			const startPath = new URL(page.url()).pathname;
			await watchOpeningStatus(page);
			const chooser = page.waitForEvent('filechooser');
			await toolbarButton(page, 'Upload PDF').click();
			await (await chooser).setFiles('/usr/share/doc/r-doc-pdf/manual/refman.pdf');
			await expect(page).toHaveURL(/\/pdf-upload/, { timeout: 30_000 });
			expect(await openingShownOn(page)).toBe(startPath);
			await expect(page.getByTestId('total-pages')).toHaveText('2415', { timeout: 60_000 });
			await expect(page.getByText('Opening your PDF...')).toBeHidden();
		});
	}

	test('refusals stay on the landing page with their toast', async ({ page }) => {
		await page.goto('/');
		const input = page.locator('input[type="file"]').first();
		await input.setInputFiles({
			name: 'photo.png',
			mimeType: 'image/png',
			buffer: Buffer.from('x')
		});
		await expect(
			page.getByText('Please choose a valid PDF, Markdown, or VPDF file.')
		).toBeVisible();
		// the link form refuses other schemes in place and keeps the text
		await page.getByRole('button', { name: 'Open from URL' }).click();
		const field = page.getByPlaceholder('Paste PDF URL (Dropbox links supported)');
		await field.fill('ftp://example.org/a.pdf');
		await field.press('Enter');
		await expect(
			page.getByText('Please enter a valid URL starting with http:// or https://')
		).toBeVisible();
		await expect(field).toHaveValue('ftp://example.org/a.pdf');
		await expect(page).toHaveURL(/\/$/);
	});
});

test.describe('viewing', () => {
	test('zoom steps, both fits and Ctrl-drag panning', async ({ page }) => {
		await openViaFileInput(page, 'one-page.pdf', 1);
		const start = await displayScale(page);

		await toolbarButton(page, 'Zoom in').click();
		await expect.poll(() => displayScale(page)).toBeCloseTo(start * 1.2, 2);
		await toolbarButton(page, 'Zoom out').click();
		await expect.poll(() => displayScale(page)).toBeCloseTo(start, 2);

		await toolbarButton(page, 'Fit to width').click();
		await expect
			.poll(async () => {
				const { viewer, canvas } = await boxes(page);
				return Math.round(viewer.width - 40 - canvas.width);
			})
			.toBeLessThanOrEqual(2);
		let { viewer, canvas } = await boxes(page);
		near(canvas.width, viewer.width - 40, 2);

		await toolbarButton(page, 'Fit to height').click();
		await expect
			.poll(async () => {
				const b = await boxes(page);
				return Math.abs(b.area.height - 100 - b.canvas.height);
			})
			.toBeLessThanOrEqual(2);

		// Ctrl + drag moves the page by the drag distance
		({ viewer, canvas } = await boxes(page));
		const from = { x: canvas.x + canvas.width / 2, y: canvas.y + canvas.height / 2 };
		await ctrlDrag(page, from, -120, 60);
		const moved = (await boxes(page)).canvas;
		near(moved.x, canvas.x - 120, 1);
		near(moved.y, canvas.y + 60, 1);

		// reset: 120 % and back in the centre
		await toolbarButton(page, 'Reset zoom to 120%').click();
		await expect.poll(() => zoomPercent(page)).toBe(120);
		const reset = (await boxes(page)).canvas;
		near(reset.x + reset.width / 2, viewer.x + viewer.width / 2, 2);
	});
});

test.describe('drawing', () => {
	test('a stroke lands where the pointer went, at two zoom levels', async ({ page }) => {
		await openViaFileInput(page, 'one-page.pdf', 1);
		await selectTool(page, 'Pencil tool');

		await drawStroke(page, { x: 100, y: 100 }, { x: 300, y: 100 });
		let strokes = await expectStoredStrokes(page, 1);
		const tolerance = 1 / (await displayScale(page)) + 0.5;
		near(strokes[0].points[0].x, 100, tolerance);
		near(strokes[0].points[0].y, 100, tolerance);
		near(strokes[0].points.at(-1)!.x, 300, tolerance);
		expect(strokes[0]).toMatchObject({
			tool: 'pencil',
			color: '#2D3748',
			lineWidth: 2,
			pageNumber: 1
		});
		expect(await drawnAlphaAt(page, { x: 200, y: 100 })).toBeGreaterThan(0);
		expect(await drawnAlphaAt(page, { x: 200, y: 160 })).toBe(0);

		// zoomed in twice the same page units map to other pixels; the record stays in page units
		const fitted = await zoomPercent(page);
		await toolbarButton(page, 'Zoom in').click();
		await toolbarButton(page, 'Zoom in').click();
		await expect.poll(() => zoomPercent(page)).toBeGreaterThan(fitted * 1.4);
		await drawStroke(page, { x: 150, y: 400 }, { x: 250, y: 500 });
		strokes = await expectStoredStrokes(page, 2);
		const zoomed = 1 / (await displayScale(page)) + 0.5;
		near(strokes[1].points[0].x, 150, zoomed);
		near(strokes[1].points[0].y, 400, zoomed);
		near(strokes[1].points.at(-1)!.x, 250, zoomed);
		near(strokes[1].points.at(-1)!.y, 500, zoomed);
		expect(await drawnAlphaAt(page, { x: 200, y: 450 })).toBeGreaterThan(0);
		// the first stroke is redrawn at the new zoom in its place
		expect(await drawnAlphaAt(page, { x: 200, y: 100 })).toBeGreaterThan(0);
	});

	test('Alt-erasing cuts a stroke in two; undo and redo step through it', async ({ page }) => {
		await openViaFileInput(page, 'one-page.pdf', 1);
		await selectTool(page, 'Pencil tool');
		await drawStroke(page, { x: 100, y: 300 }, { x: 500, y: 300 });
		await expectStoredStrokes(page, 1);

		await selectTool(page, 'Eraser tool');
		await dragThrough(
			page,
			[
				{ x: 300, y: 260 },
				{ x: 300, y: 340 }
			],
			{ alt: true }
		);
		const pieces = await expectStoredStrokes(page, 2);
		const spans = pieces
			.map((s) => [Math.min(...s.points.map((p) => p.x)), Math.max(...s.points.map((p) => p.x))])
			.sort((a, b) => a[0] - b[0]);
		expect(spans[0][0]).toBeLessThan(110);
		expect(spans[0][1]).toBeLessThan(300);
		expect(spans[1][0]).toBeGreaterThan(300);
		expect(spans[1][1]).toBeGreaterThan(490);
		expect(await drawnAlphaAt(page, { x: 300, y: 300 })).toBe(0);
		expect(await drawnAlphaAt(page, { x: 150, y: 300 })).toBeGreaterThan(0);

		await toolbarButton(page, 'Undo last action').click();
		await expectStoredStrokes(page, 1);
		await expect.poll(() => drawnAlphaAt(page, { x: 300, y: 300 })).toBeGreaterThan(0);
		await toolbarButton(page, 'Undo last action').click();
		await expectStoredStrokes(page, 0);
		await expect(toolbarButton(page, 'Undo last action')).toBeDisabled();
		await toolbarButton(page, 'Redo last action').click();
		await toolbarButton(page, 'Redo last action').click();
		await expectStoredStrokes(page, 2);
		await expect(toolbarButton(page, 'Redo last action')).toBeDisabled();
	});

	test('strokes come back after a reload when the same file is opened', async ({ page }) => {
		await openViaFileInput(page, 'one-page.pdf', 1);
		await selectTool(page, 'Pencil tool');
		await drawStroke(page, { x: 120, y: 200 }, { x: 320, y: 260 });
		const before = await expectStoredStrokes(page, 1);

		await page.reload();
		await openViaFileInput(page, 'one-page.pdf', 1);
		expect(await expectStoredStrokes(page, 1)).toEqual(before);
		await expect.poll(() => drawnAlphaAt(page, { x: 220, y: 230 })).toBeGreaterThan(0);
	});
});

test.describe('export', () => {
	test('the downloaded PDF keeps every page and pictures only the annotated one', async ({
		page
	}) => {
		await openViaFileInput(page, 'three-pages.pdf', 3);
		await toolbarButton(page, 'Next page').click();
		await expect(page.getByTestId('current-page')).toHaveText('2');
		await selectTool(page, 'Pencil tool');
		await drawStroke(page, { x: 100, y: 100 }, { x: 400, y: 300 });
		await expectStoredStrokes(page, 1, 2);

		const { download, bytes } = await downloadAnnotatedPdf(page);
		expect(download.suggestedFilename()).toBe('three-pages_annotated.pdf');
		const doc = await PDFDocument.load(bytes);
		const original = await PDFDocument.load(fixtureBytes('three-pages.pdf'));
		expect(doc.getPageCount()).toBe(3);
		expect([0, 1, 2].map((i) => pageDrawnOn(doc, original, i))).toEqual([false, true, false]);
		// A pen stroke is written as a path: no page is pictured.
		expect([0, 1, 2].map((i) => pageHasImage(doc, i))).toEqual([false, false, false]);
	});

	test('the stroke is drawn over the content of the page; the rest of the page is the original', async ({
		page
	}) => {
		await openViaFileInput(page, 'three-pages.pdf', 3);
		await selectTool(page, 'Pencil tool');
		await drawStroke(page, { x: 150, y: 120 }, { x: 300, y: 200 });
		const [stroke] = await expectStoredStrokes(page, 1);
		const xs = stroke.points.map((p) => p.x);
		const ys = stroke.points.map((p) => p.y);
		const drawn = {
			left: Math.min(...xs),
			top: Math.min(...ys),
			right: Math.max(...xs),
			bottom: Math.max(...ys)
		};

		const { bytes } = await downloadAnnotatedPdf(page);
		const doc = await PDFDocument.load(bytes);
		// Written as a path over the page's content: the page is not pictured.
		expect(pageHasImage(doc, 0)).toBe(false);
		expect(pageDrawnOn(doc, await PDFDocument.load(fixtureBytes('three-pages.pdf')), 0)).toBe(true);

		const area = { x: 0, y: 0, width: 612, height: 792 };
		const exported = renderedPixels(Buffer.from(bytes), area);
		const original = renderedPixels(fixtureBytes('three-pages.pdf'), area);
		const margin = 20;
		let compared = 0;
		const differing: string[] = [];
		for (let y = 2; y < 790; y += 6) {
			for (let x = 2; x < 610; x += 6) {
				const inside =
					x > drawn.left - margin &&
					x < drawn.right + margin &&
					y > drawn.top - margin &&
					y < drawn.bottom + margin;
				if (inside) continue;
				if (exported.rgb(x, y).join() !== original.rgb(x, y).join()) differing.push(`(${x}, ${y})`);
				compared++;
			}
		}
		expect(compared).toBeGreaterThan(10000);
		expect(differing).toEqual([]);
		// The stroke itself is in the export, where it was drawn.
		const mid = stroke.points[Math.floor(stroke.points.length / 2)];
		expect(Math.max(...exported.rgb(Math.round(mid.x), Math.round(mid.y)))).toBeLessThan(120);
	});

	test('the desktop program saves through the native command', async ({ page }) => {
		const desktop = await openViaDesktopHandOff(page, 'three-pages.pdf', {
			commands: { test_backend_detection: { value: 'native side here' } },
			bulk: { export_file: () => ({ value: '/home/tester/Documents/out.pdf' }) }
		});
		// the home page shows the handed-over file in place
		await waitForDocument(page, 3);
		await desktop.waitForCall('mark_file_processed');
		await selectTool(page, 'Pencil tool');
		await drawStroke(page, { x: 80, y: 80 }, { x: 300, y: 200 });
		await expectStoredStrokes(page, 1, 1);

		let downloaded = false;
		page.on('download', () => (downloaded = true));
		await chooseExport(page, 'Export as PDF');
		const call = await desktop.waitForCall('export_file');
		const probe = desktop.callsTo('test_backend_detection');
		expect(probe).toHaveLength(1);
		expect(probe[0].at).toBeLessThanOrEqual(call.at);
		expect(call.args).toMatchObject({
			defaultFilename: 'three-pages_annotated.pdf',
			filterName: 'PDF Documents',
			extension: 'pdf'
		});
		const doc = await PDFDocument.load(Uint8Array.from(call.body ?? []));
		const original = await PDFDocument.load(fixtureBytes('three-pages.pdf'));
		expect(doc.getPageCount()).toBe(3);
		expect([0, 1, 2].map((i) => pageDrawnOn(doc, original, i))).toEqual([true, false, false]);
		expect(downloaded).toBe(false);
	});
});

test.describe('documents from a link', () => {
	// The page is served from 127.0.0.1; "localhost" is another origin, so
	// the browser's own CORS rules apply to the direct fetch.
	const link = (base: string, kind: 'cors' | 'nocors') =>
		`${base.replace('127.0.0.1', 'localhost')}/docs/${kind}/three-pages.pdf`;

	async function openLink(page: Page, url: string) {
		const relayed: string[] = [];
		page.on('request', (r) => {
			if (r.url().includes('/relay/')) relayed.push(r.url());
		});
		await page.goto('/');
		await page.getByRole('button', { name: 'Open from URL' }).click();
		await page.getByPlaceholder('Paste PDF URL (Dropbox links supported)').fill(url);
		await page.getByRole('button', { name: 'Load PDF', exact: true }).click();
		// The redirect waits for the app to start, which a loaded machine slows.
		await expect(page).toHaveURL('/pdf/' + encodeURIComponent(url), { timeout: 20_000 });
		await waitForDocument(page, 3);
		return relayed;
	}

	test('a link served with CORS is fetched directly', async ({ page, baseURL }) => {
		const url = link(baseURL!, 'cors');
		expect(await openLink(page, url)).toEqual([]);
		expect(await currentPdfKey(page)).toBe('three-pages.pdf_0');
	});

	test('a link without CORS goes through the first relay', async ({ page, baseURL }) => {
		const url = link(baseURL!, 'nocors');
		const relayed = await openLink(page, url);
		expect(relayed.length).toBeGreaterThanOrEqual(1);
		expect(decodeURIComponent(relayed[0])).toContain(url);
		expect(relayed[0]).toContain('/relay/a/');
	});

	test('the home address with ?pdf=<link> opens the link route', async ({ page, baseURL }) => {
		const url = link(baseURL!, 'cors');
		await page.goto('/?pdf=' + encodeURIComponent(url));
		await expect(page).toHaveURL('/pdf/' + encodeURIComponent(url));
		await waitForDocument(page, 3);
	});
});

test.describe('home page', () => {
	test('the template picker lists the four templates, closes on Escape and opens one', async ({
		page
	}) => {
		await page.goto('/');
		await expect(
			page.getByRole('heading', { name: 'VantirPDF - Free PDF Annotation Tool' })
		).toBeVisible();
		await page.getByRole('button', { name: 'Use Templates' }).click();
		const dialog = page.getByRole('dialog');
		await expect(dialog.getByRole('heading', { name: 'Choose a Template' })).toBeVisible();
		await expect(dialog.getByRole('heading', { level: 3 })).toHaveText([
			'Three Things Journal',
			'College Ruled Paper',
			'College Ruled Paper (Alternative)',
			'Cornell Notes'
		]);
		await page.keyboard.press('Escape');
		await expect(dialog).toBeHidden();
		await page.getByRole('button', { name: 'Use Templates' }).click();
		await page.getByRole('button', { name: /Cornell Notes/ }).click();
		await expect(page).toHaveURL(/\/templates\/Cornell$/);
	});

	test('"Start Fresh" opens a blank US Letter page on the upload route', async ({ page }) => {
		await page.goto('/');
		await page.getByRole('button', { name: 'Start Fresh' }).click();
		await expect(page).toHaveURL(/\/pdf-upload\?fileId=/);
		await waitForDocument(page, 1);
		expect(await currentPdfKey(page)).toMatch(/^blank-\d{4}-\d{2}-\d{2}-\d{6}(-\d+)?\.pdf_\d+$/);
		// a fitted page keeps the US Letter proportions
		const box = (await drawingCanvas(page).boundingBox())!;
		expect(box.height / box.width).toBeCloseTo(792 / 612, 2);
	});

	test('every "Start Fresh" page is a document of its own: no earlier drawing shows or is erased', async ({
		page
	}) => {
		const stroke = { from: { x: 100, y: 150 }, to: { x: 400, y: 350 } };
		const middle = { x: 250, y: 250 };
		await page.goto('/');
		await page.getByRole('button', { name: 'Start Fresh' }).click();
		await waitForDocument(page, 1);
		await selectTool(page, 'Pencil tool');
		await drawStroke(page, stroke.from, stroke.to);
		await expectStoredStrokes(page, 1);
		const firstKey = await currentPdfKey(page);

		await page.goto('/');
		await page.getByRole('button', { name: 'Start Fresh' }).click();
		await expect(page).toHaveURL(/\/pdf-upload\?fileId=/);
		await waitForDocument(page, 1);
		await expect.poll(() => currentPdfKey(page)).not.toBe(firstKey);
		expect(await storedStrokes(page)).toEqual([]);
		expect(await drawnAlphaAt(page, middle)).toBe(0);
		// Clearing the new page leaves the earlier page's drawing where it was.
		await selectTool(page, 'Pencil tool');
		await drawStroke(page, { x: 100, y: 500 }, { x: 300, y: 600 });
		await expectStoredStrokes(page, 1);
		page.once('dialog', (d) => d.accept());
		await page
			.getByRole('button', { name: /^Delete all (drawings|changes) on this page$/ })
			.click();
		await expectStoredStrokes(page, 0);
		const first = await page.evaluate(
			(k) => JSON.parse(localStorage.getItem(`vantirpdf_drawings_${k}`) ?? '{}'),
			firstKey
		);
		expect(first['1']).toHaveLength(1);
		// A reload shows the same blank page again, as its own document.
		const secondKey = await currentPdfKey(page);
		await page.reload();
		await waitForDocument(page, 1);
		expect(await currentPdfKey(page)).toBe(secondKey);
	});

	test('Back, Forward and reload reach every earlier "Start Fresh" page with its drawing', async ({
		page
	}) => {
		const pages = [
			{ from: { x: 100, y: 150 }, to: { x: 400, y: 350 }, middle: { x: 250, y: 250 } },
			{ from: { x: 100, y: 500 }, to: { x: 400, y: 700 }, middle: { x: 250, y: 600 } }
		];
		const shown: { url: string; key: string | null }[] = [];
		await page.goto('/');
		for (const p of pages) {
			await page.getByRole('button', { name: 'Start Fresh' }).click();
			await expect(page).toHaveURL(/\/pdf-upload\?fileId=/);
			await waitForDocument(page, 1);
			await selectTool(page, 'Pencil tool');
			await drawStroke(page, p.from, p.to);
			await expectStoredStrokes(page, 1);
			shown.push({ url: page.url(), key: await currentPdfKey(page) });
			await page.getByRole('button', { name: 'Go back to home' }).click();
			await expect(page).toHaveURL(/\/$/);
		}
		expect(shown[0].key).not.toBe(shown[1].key);
		/** The page at `index` shows, under its own key, with its own stroke only. */
		const expectPage = async (index: number) => {
			await expect(page).toHaveURL(shown[index].url);
			await waitForDocument(page, 1);
			await expect.poll(() => currentPdfKey(page)).toBe(shown[index].key);
			await expect(page.getByText('File Not Found')).toHaveCount(0);
			await expect.poll(() => drawnAlphaAt(page, pages[index].middle)).toBeGreaterThan(0);
			expect(await drawnAlphaAt(page, pages[1 - index].middle)).toBe(0);
		};
		// Home ← second ← home ← first: three steps back reach the first page.
		for (let i = 0; i < 3; i++) await page.goBack();
		await expectPage(0);
		await page.reload();
		await expectPage(0);
		await page.goForward();
		await page.goForward();
		await expectPage(1);
		await page.reload();
		await expectPage(1);
	});

	test('two start-up PDFs: the second stays shown and neither is taken twice', async ({ page }) => {
		const first = '/home/tester/Documents/one-page.pdf';
		const second = '/home/tester/Documents/three-pages.pdf';
		const files: Record<string, Buffer> = {
			[first]: fixtureBytes('one-page.pdf'),
			[second]: fixtureBytes('three-pages.pdf')
		};
		const queue = [first, second];
		const desktop = await installFakeDesktop(page, {
			commands: {
				get_pending_file: () => queue.shift() ?? null,
				check_file_associations: { value: [first, second] },
				mark_file_processed: { value: null },
				frontend_ready: { value: null }
			},
			bulk: {
				read_file_content: (args) => {
					const bytes = files[String(args.filePath)];
					return bytes ? { bytes } : { error: 'Failed to canonicalize path: not found' };
				}
			}
		});
		await page.goto('/');
		// The landing panel (and its heading) goes as soon as the first file is
		// taken, which may be before a busy test first looks: only what lasts
		// is checked.
		await waitForDocument(page);
		await expect(page.getByTestId('total-pages')).toHaveText('3');
		await desktop.waitForCall('frontend_ready');
		const reads = desktop.callsTo('read_file_content').length;
		// the host keeps announcing the first file; it is not opened again
		await desktop.emit('file-opened', first);
		await desktop.emit('startup-file-ready', first);
		await page.waitForTimeout(300);
		await expect(page.getByTestId('total-pages')).toHaveText('3');
		expect(desktop.callsTo('read_file_content')).toHaveLength(reads);
		expect(await currentPdfKey(page)).toBe(`three-pages.pdf_${files[second].length}`);
	});

	// Devanagari is shaped by HarfBuzz, whose WebAssembly file the build
	// serves and the browser fetches only for a document that needs it.
	for (const { label, markdown, shaped } of [
		{ label: 'in Latin', markdown: '# Notes\n', shaped: false },
		{ label: 'in Hindi', markdown: '# नोट्स\n\nहिन्दी क्षत्रिय स्वागत\n', shaped: true }
	]) {
		test(`a start-up Markdown file ${label} goes through the intake and opens laid out as a PDF`, async ({
			page
		}) => {
			const path = '/home/tester/Documents/notes.md';
			await installFakeDesktop(page, {
				commands: {
					get_pending_file: { value: path },
					check_file_associations: { value: [] },
					mark_file_processed: { value: null },
					frontend_ready: { value: null }
				},
				bulk: { read_file_content: () => ({ bytes: Buffer.from(markdown) }) }
			});
			const wasm: number[] = [];
			page.on('response', (r) => {
				if (/harfbuzz[^/]*\.wasm$/.test(new URL(r.url()).pathname)) wasm.push(r.status());
			});
			const warnings: string[] = [];
			page.on('console', (m) => {
				if (m.text().includes('Text shaping could not be loaded')) warnings.push(m.text());
			});
			await page.goto('/');
			// the first native round trip can take a while on a busy machine
			await expect(page.getByText('Converting markdown to PDF, please wait...')).toBeVisible({
				timeout: 15_000
			});
			await expect(page).toHaveURL(/\/pdf-upload\?fileId=/);
			await waitForDocument(page, 1);
			await expect(page.getByText('Conversion Failed')).toHaveCount(0);
			expect(wasm).toEqual(shaped ? [200] : []);
			expect(warnings).toEqual([]);
		});
	}
});

test.describe('narrow toolbar', () => {
	test.use({ viewport: { width: 800, height: 900 } });

	test('tools move to the bottom strip and the rest to "More options"', async ({ page }) => {
		await page.goto('/');
		await expect(page.getByTestId('toolbar')).toBeHidden();
		const strip = page.getByTestId('toolbar-strip');
		await strip.getByRole('button', { name: 'Eraser tool', exact: true }).click();
		await strip.getByRole('button', { name: 'Choose eraser size' }).click();
		await page.getByRole('button', { name: 'Eraser size 24 pixels' }).click();
		await expect(page.getByRole('button', { name: 'Eraser size 24 pixels' })).toBeHidden();

		await page.getByRole('button', { name: 'More options' }).click();
		const menu = page.getByRole('menu');
		await expect(menu.getByText('Eraser · 24px')).toBeVisible();
		// without a document the exports are there but disabled
		await expect(menu.getByRole('button', { name: 'Export as PDF' })).toBeDisabled();
		await expect(menu.getByRole('button', { name: 'Previous page' })).toBeDisabled();
		await menu.getByRole('button', { name: 'Dark mode' }).click();
		await expect(menu).toBeHidden();
		await expect(page.locator('html')).toHaveClass(/dark/);
	});
});
