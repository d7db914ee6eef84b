/**
 * Steps every editor journey repeats: open a test document (file input, drop,
 * desktop hand-off), wait for the page view, draw with real pointer input,
 * read back what the stores saved, and use the toolbar.
 *
 * Documents come from tests/fixtures/generated/ (made by the global setup);
 * every generated page is US Letter, 612 × 792 page units.
 */
import { expect, type Download, type Locator, type Page } from '@playwright/test';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fixturesDir } from '../../fixtures/make-fixtures.mjs';
import { installFakeDesktop, type FakeDesktop, type FakeDesktopOptions } from './fake-desktop';

export const LETTER = { width: 612, height: 792 };

export interface Point {
	x: number;
	y: number;
}

export interface StoredStroke {
	tool: string;
	color: string;
	lineWidth: number;
	points: { x: number; y: number; pressure: number }[];
	pageNumber: number;
}

export function fixturePath(name: string): string {
	return join(fixturesDir, name);
}

export function fixtureBytes(name: string): Buffer {
	return readFileSync(fixturePath(name));
}

// ------------------------------------------------------------------ opening

/** The page view once a document with `pages` pages shows its first page. */
export async function waitForDocument(page: Page, pages?: number): Promise<void> {
	await expect(page.getByTestId('page-indicator')).toBeVisible({ timeout: 20_000 });
	if (pages !== undefined) await expect(page.getByTestId('total-pages')).toHaveText(String(pages));
	await expect(page.getByTestId('current-page')).toHaveText('1');
	// The drawing layer takes its size once the first page has been rendered.
	await expect(page.locator('canvas.drawing-canvas')).toBeVisible({ timeout: 20_000 });
}

/** Home page, file picked in the page's file input; lands on /pdf-upload. */
export async function openViaFileInput(page: Page, name: string, pages?: number): Promise<void> {
	await page.goto('/');
	await page.locator('input[type="file"]').first().setInputFiles(fixturePath(name));
	await expect(page).toHaveURL(/\/pdf-upload\?fileId=/);
	await waitForDocument(page, pages);
}

/** Drags a file over the home page (the overlay shows) and drops it. */
export async function dropFile(
	page: Page,
	name: string,
	type = 'application/pdf',
	target = 'main'
): Promise<void> {
	const data = fixtureBytes(name).toString('base64');
	const transfer = await page.evaluateHandle(
		({ name, data, type }) => {
			const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
			const dt = new DataTransfer();
			dt.items.add(new File([bytes], name, { type }));
			return dt;
		},
		{ name, data, type }
	);
	await page.dispatchEvent(target, 'dragenter', { dataTransfer: transfer });
	await page.dispatchEvent(target, 'dragover', { dataTransfer: transfer });
	await expect(page.getByTestId('drag-overlay')).toBeVisible();
	await page.dispatchEvent(target, 'drop', { dataTransfer: transfer });
	await expect(page.getByTestId('drag-overlay')).toBeHidden();
}

/**
 * The desktop program started with `path` on its command line: a fake host
 * queues it and serves its bytes; the home page shows it in place.
 */
export async function openViaDesktopHandOff(
	page: Page,
	name: string,
	options: FakeDesktopOptions = {},
	path = `/home/tester/Documents/${name}`
): Promise<FakeDesktop> {
	const bytes = fixtureBytes(name);
	let queued = [path];
	const desktop = await installFakeDesktop(page, {
		...options,
		commands: {
			get_pending_file: () => queued.shift() ?? null,
			check_file_associations: { value: [path] },
			mark_file_processed: { value: null },
			frontend_ready: () => {
				queued = [];
				return null;
			},
			...options.commands
		},
		bulk: {
			read_file_content: (args) =>
				args.filePath === path
					? { bytes }
					: { error: 'File path is outside of allowed directories' },
			...options.bulk
		}
	});
	await page.goto('/');
	return desktop;
}

// ------------------------------------------------------------ page geometry

export function drawingCanvas(page: Page): Locator {
	return page.locator('canvas.drawing-canvas');
}

/** A box on the screen, in CSS pixels of the viewport. */
export interface Box {
	x: number;
	y: number;
	width: number;
	height: number;
}

/**
 * The displayed page's box on the screen: the shown page canvas's, which is
 * the page's at the zoom (far into a page the drawing layer covers only the
 * part in view). Found and measured in one step:
 * the view shows a page by switching between canvases, so a canvas found
 * first and measured after may have been hidden in between.
 */
export async function shownPageBox(page: Page): Promise<Box> {
	const box = await page.waitForFunction(() => {
		const shown = document.querySelector('[data-testid="page-canvas"]');
		const r = shown?.getBoundingClientRect();
		return r && r.width > 0 && r.height > 0
			? { x: r.x, y: r.y, width: r.width, height: r.height }
			: null;
	});
	return (await box.jsonValue()) as Box;
}

/** Displayed pixels per page unit, from the page's shown width. */
export async function displayScale(page: Page, pageWidth = LETTER.width): Promise<number> {
	const box = await shownPageBox(page);
	return box.width / pageWidth;
}

/** Screen position of a point given in page units. */
export async function toScreen(page: Page, p: Point, pageWidth = LETTER.width): Promise<Point> {
	const box = await shownPageBox(page);
	const scale = box.width / pageWidth;
	return { x: box.x + p.x * scale, y: box.y + p.y * scale };
}

/**
 * The page view's box, the editor area a page is fitted into (the view and
 * the room kept above it for the Home button) and the drawing layer's box,
 * for fit and pan checks.
 */
export async function viewerBoxes(page: Page) {
	const view = page.getByTestId('pdf-viewer');
	const viewer = await view.boundingBox();
	const area = await view.locator('xpath=..').boundingBox();
	const canvas = await drawingCanvas(page).boundingBox();
	if (!viewer || !area || !canvas) throw new Error('viewer not laid out');
	return { viewer, area, canvas };
}

/** Drags with Ctrl held (panning) from a screen point by dx, dy. */
export async function ctrlDrag(page: Page, from: Point, dx: number, dy: number): Promise<void> {
	await page.keyboard.down('Control');
	try {
		await page.mouse.move(from.x, from.y);
		await page.mouse.down();
		await page.mouse.move(from.x + dx, from.y + dy, { steps: 6 });
		await page.mouse.up();
	} finally {
		await page.keyboard.up('Control');
	}
}

/** The zoom the indicator shows, in percent. */
export async function zoomPercent(page: Page): Promise<number> {
	return parseInt((await page.getByTestId('zoom-level').textContent()) ?? '', 10);
}

// ------------------------------------------------------------------ drawing

/** Picks a tool by its toolbar label ("Pencil tool", "Eraser tool", ...). */
export async function selectTool(page: Page, label: string): Promise<void> {
	const button = page.getByRole('button', { name: label, exact: true });
	await button.click();
	await expect(button).toHaveAttribute('aria-pressed', 'true');
}

/**
 * Drags the mouse along page-unit points with real pointer input (press, a
 * few moves between each pair of points, release). `alt` holds Alt throughout.
 */
export async function dragThrough(
	page: Page,
	points: Point[],
	{ steps = 8, alt = false }: { steps?: number; alt?: boolean } = {}
): Promise<void> {
	const screen: Point[] = [];
	for (const p of points) screen.push(await toScreen(page, p));
	if (alt) await page.keyboard.down('Alt');
	try {
		await page.mouse.move(screen[0].x, screen[0].y);
		await page.mouse.down();
		for (const p of screen.slice(1)) await page.mouse.move(p.x, p.y, { steps });
		await page.mouse.up();
	} finally {
		if (alt) await page.keyboard.up('Alt');
	}
}

/** One straight pen stroke between two page-unit points. */
export function drawStroke(page: Page, from: Point, to: Point): Promise<void> {
	return dragThrough(page, [from, to]);
}

/** A stored stroke starts and ends within `tolerance` page units of where the pointer did. */
export function expectStrokeEnds(
	stroke: { points: Point[] },
	from: Point,
	to: Point,
	tolerance: number
): void {
	for (const [stored, wanted] of [
		[stroke.points[0], from],
		[stroke.points.at(-1)!, to]
	]) {
		expect(Math.abs(stored.x - wanted.x), `x ${stored.x} ≈ ${wanted.x}`).toBeLessThan(tolerance);
		expect(Math.abs(stored.y - wanted.y), `y ${stored.y} ≈ ${wanted.y}`).toBeLessThan(tolerance);
	}
}

// --------------------------------------------------------- stored annotations

/** The current document's key as the stores saved it, or null. */
export async function currentPdfKey(page: Page): Promise<string | null> {
	return page.evaluate(() => {
		const record = localStorage.getItem('vantirpdf_current_pdf');
		return record ? (JSON.parse(record).pdfKey as string) : null;
	});
}

/** The strokes stored for a page of the current document. */
export async function storedStrokes(page: Page, pageNumber = 1): Promise<StoredStroke[]> {
	return page.evaluate((n) => {
		const record = localStorage.getItem('vantirpdf_current_pdf');
		if (!record) return [];
		const key = JSON.parse(record).pdfKey;
		const map = JSON.parse(localStorage.getItem(`vantirpdf_drawings_${key}`) ?? '{}');
		return map[String(n)] ?? [];
	}, pageNumber);
}

/** Waits until the stored stroke count of a page is `count`, then gives the strokes. */
export async function expectStoredStrokes(
	page: Page,
	count: number,
	pageNumber = 1
): Promise<StoredStroke[]> {
	await expect.poll(async () => (await storedStrokes(page, pageNumber)).length).toBe(count);
	return storedStrokes(page, pageNumber);
}

/** Alpha of the drawing layer's pixel under a page-unit point (0 = nothing drawn). */
export async function drawnAlphaAt(
	page: Page,
	p: Point,
	pageWidth = LETTER.width
): Promise<number> {
	return drawingCanvas(page).evaluate(
		(canvas: HTMLCanvasElement, { p, pageWidth }) => {
			// The layer may cover only a part of the page: map through its offset.
			const shown = document.querySelector<HTMLElement>('[data-testid="page-canvas"]')!;
			const scale = parseFloat(shown.style.width) / pageWidth;
			const density = canvas.width / parseFloat(canvas.style.width);
			const left = Number(canvas.dataset.originX ?? 0);
			const top = Number(canvas.dataset.originY ?? 0);
			const ctx = canvas.getContext('2d')!;
			// the brightest alpha in a 5 × 5 neighbourhood, so anti-aliasing does not matter
			const x = Math.round((p.x * scale - left) * density) - 2;
			const y = Math.round((p.y * scale - top) * density) - 2;
			const data = ctx.getImageData(x, y, 5, 5).data;
			let max = 0;
			for (let i = 3; i < data.length; i += 4) max = Math.max(max, data[i]);
			return max;
		},
		{ p, pageWidth }
	);
}

// ------------------------------------------------------------------ toolbar

export function toolbarButton(page: Page, label: string): Locator {
	return page.getByRole('button', { name: label, exact: true });
}

/** Opens the export menu and picks an entry ("Export as PDF", ...). */
export async function chooseExport(page: Page, entry: string): Promise<void> {
	await toolbarButton(page, 'Export options').click();
	await page.getByRole('menuitem', { name: entry, exact: true }).click();
}

/** Exports the annotated PDF as a browser download and gives its bytes. */
export async function downloadAnnotatedPdf(
	page: Page
): Promise<{ download: Download; bytes: Buffer }> {
	const pending = page.waitForEvent('download');
	await chooseExport(page, 'Export as PDF');
	const download = await pending;
	const path = await download.path();
	return { download, bytes: readFileSync(path) };
}
