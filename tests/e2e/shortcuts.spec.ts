// Every row of the keyboard-shortcuts panel, pressed on the real keyboard on a
// real document. The rows are read from the panel itself, so a row without a
// check here fails the journey.
import { expect, test, type Page } from './support/test';
import {
	ctrlDrag,
	dragThrough,
	drawStroke,
	drawingCanvas,
	expectStoredStrokes,
	openViaFileInput,
	toolbarButton,
	viewerBoxes,
	zoomPercent
} from './support/editor';

test.describe.configure({ timeout: 180_000 });

const boxes = viewerBoxes;

const toolPressed = (page: Page, label: string) =>
	expect(toolbarButton(page, label)).toHaveAttribute('aria-pressed', 'true');

async function zoomChangesBy(page: Page, keys: () => Promise<void>, direction: 1 | -1) {
	const before = await zoomPercent(page);
	await keys();
	await expect.poll(() => zoomPercent(page)).not.toBe(before);
	expect(Math.sign((await zoomPercent(page)) - before)).toBe(direction);
}

/** Number keys that only pick a tool: [row, key, the tool button's label]. */
const TOOL_KEYS = [
	['Switch to eraser', '2', 'Eraser tool'],
	['Switch to text', '3', 'Text tool'],
	['Switch to arrow', '4', 'Arrow tool'],
	['Switch to highlighter', '5', 'Highlighter tool'],
	['Switch to sticky note', '6', 'Sticky note tool'],
	['Switch to select/copy text', '7', 'Select text tool']
] as const;

/** What each row of the panel promises, checked on the page. */
const CHECKS: Record<string, (page: Page) => Promise<void>> = {
	...Object.fromEntries(
		TOOL_KEYS.map(([row, key, label]) => [
			row,
			async (page: Page) => {
				await page.keyboard.press(key);
				await toolPressed(page, label);
			}
		])
	),
	'Navigate pages': async (page) => {
		await page.keyboard.press('ArrowRight');
		await expect(page.getByTestId('current-page')).toHaveText('2');
		await page.keyboard.press('ArrowLeft');
		await expect(page.getByTestId('current-page')).toHaveText('1');
	},
	'Zoom in': async (page) => {
		await zoomChangesBy(page, () => page.keyboard.press('Control+Equal'), 1);
		await zoomChangesBy(page, () => page.keyboard.press('Control+Shift+Equal'), 1); // Ctrl and "+"
	},
	'Zoom out': (page) => zoomChangesBy(page, () => page.keyboard.press('Control+Minus'), -1),
	'Reset zoom': async (page) => {
		await page.keyboard.press('Control+Equal');
		await page.keyboard.press('Control+0');
		await expect.poll(() => zoomPercent(page)).toBe(120);
	},
	'Fit to width': async (page) => {
		await page.keyboard.press('w');
		await expect
			.poll(async () => {
				const { viewer, canvas } = await boxes(page);
				return Math.abs(viewer.width - 40 - canvas.width);
			})
			.toBeLessThanOrEqual(2);
	},
	'Fit to height': async (page) => {
		await page.keyboard.press('Shift+H');
		await expect
			.poll(async () => {
				const { area, canvas } = await boxes(page);
				return Math.abs(area.height - 100 - canvas.height);
			})
			.toBeLessThanOrEqual(2);
	},
	'Toggle page thumbnails': async (page) => {
		const toggle = toolbarButton(page, 'Toggle page thumbnails');
		await page.keyboard.press('t');
		await expect(toggle).toHaveAttribute('aria-pressed', 'true');
		await expect(page.getByTestId('page-thumbnails')).toBeVisible();
		await page.keyboard.press('t');
		await expect(toggle).toHaveAttribute('aria-pressed', 'false');
		await expect(page.getByTestId('page-thumbnails')).toBeHidden();
	},
	'Switch to pencil': async (page) => {
		await page.keyboard.press('Alt+1'); // Alt is not looked at
		await toolPressed(page, 'Pencil tool');
	},
	'Hold Alt while erasing for granular erase': async (page) => {
		await page.keyboard.press('1');
		await drawStroke(page, { x: 100, y: 500 }, { x: 500, y: 500 });
		await expectStoredStrokes(page, 1);
		await page.keyboard.press('2');
		await dragThrough(
			page,
			[
				{ x: 300, y: 460 },
				{ x: 300, y: 540 }
			],
			{ alt: true }
		);
		await expectStoredStrokes(page, 2);
	},
	'Switch to stamps': async (page) => {
		await page.keyboard.press('s');
		await toolPressed(page, 'Stamps and stickers');
		await expect(page.getByTestId('stamp-palette')).toBeVisible();
		await page.keyboard.press('S');
		await expect(page.getByTestId('stamp-palette')).toBeHidden();
	},
	'Choose PDF file': async (page) => {
		const chooser = page.waitForEvent('filechooser');
		await page.keyboard.press('u');
		expect((await chooser).isMultiple()).toBe(false);
	},
	'Undo last action': async (page) => {
		await page.keyboard.press('1');
		await drawStroke(page, { x: 100, y: 650 }, { x: 400, y: 650 });
		const count = (await expectStoredStrokes(page, 3)).length;
		await page.keyboard.press('Control+z');
		await expectStoredStrokes(page, count - 1);
	},
	'Redo action': async (page) => {
		await page.keyboard.press('Control+y');
		await expectStoredStrokes(page, 3);
	},
	'Redo action (alt)': async (page) => {
		await page.keyboard.press('Control+z');
		await expectStoredStrokes(page, 2);
		await page.keyboard.press('Control+Shift+Z');
		await expectStoredStrokes(page, 3);
	},
	'Toggle fullscreen': async (page) => {
		const full = () => page.evaluate(() => document.fullscreenElement !== null);
		await page.keyboard.press('F11');
		await expect.poll(full).toBe(true);
		await page.keyboard.press('F11');
		await expect.poll(full).toBe(false);
	},
	'Focus mode (hide toolbar & credits)': async (page) => {
		await page.keyboard.press('f');
		await expect(page.getByTestId('toolbar')).toBeHidden();
		await expect(page.getByTestId('version-badge')).toBeHidden();
		await page.keyboard.press('s'); // no toolbar: only the tool changes
		await page.keyboard.press('F');
		await expect(page.getByTestId('toolbar')).toBeVisible();
		await expect(page.getByTestId('version-badge')).toHaveText('v2.19.3');
		await toolPressed(page, 'Stamps and stickers');
		await expect(page.getByTestId('stamp-palette')).toBeHidden();
	},
	'Zoom in/out': async (page) => {
		const { viewer } = await boxes(page);
		await page.mouse.move(viewer.x + viewer.width / 2, viewer.y + viewer.height / 2);
		await page.keyboard.down('Control');
		try {
			await zoomChangesBy(page, () => page.mouse.wheel(0, -120), 1);
			await zoomChangesBy(page, () => page.mouse.wheel(0, 120), -1);
		} finally {
			await page.keyboard.up('Control');
		}
	},
	'Pan around document': async (page) => {
		await zoomChangesBy(page, () => page.keyboard.press('Control+Equal'), 1);
		// the page settles in its new size before the drag
		let last = '';
		await expect
			.poll(async () => {
				const now = JSON.stringify((await boxes(page)).canvas);
				const same = now === last;
				last = now;
				return same;
			})
			.toBe(true);
		const { canvas } = await boxes(page);
		const from = { x: canvas.x + canvas.width / 2, y: canvas.y + canvas.height / 2 };
		await ctrlDrag(page, from, -80, 40);
		const moved = (await boxes(page)).canvas;
		expect(Math.round(moved.x - canvas.x)).toBe(-80);
		expect(Math.round(moved.y - canvas.y)).toBe(40);
	},
	'Show this help': async (page) => {
		await page.keyboard.press('Shift+Slash');
		await expect(page.getByRole('heading', { name: 'Keyboard Shortcuts' })).toBeVisible();
		await page.keyboard.press('Shift+Slash'); // stays open
		await expect(page.getByRole('heading', { name: 'Keyboard Shortcuts' })).toBeVisible();
	},
	'Close dialogs': async (page) => {
		await page.keyboard.press('Escape');
		await expect(page.getByRole('heading', { name: 'Keyboard Shortcuts' })).toBeHidden();
		await page.keyboard.press('F1');
		await expect(page.getByRole('heading', { name: 'Keyboard Shortcuts' })).toBeVisible();
		await page.keyboard.press('Escape');
		await expect(page.getByRole('heading', { name: 'Keyboard Shortcuts' })).toBeHidden();
	}
};

test('every shortcut the help panel lists works on a real document', async ({ page }) => {
	await page.setViewportSize({ width: 1280, height: 900 });
	await openViaFileInput(page, 'three-pages.pdf', 3);
	// The browser intercepts file choosers only once a listener is on; set it
	// now, so the "u" check does not race the interception being switched on.
	page.on('filechooser', () => {});

	// The panel, opened from the footer's help button, is the list to check.
	await page.getByRole('button', { name: 'Show keyboard shortcuts' }).click();
	const rows = await page
		.getByRole('dialog')
		.locator('li')
		.evaluateAll((items) => items.map((li) => li.querySelector('span')!.textContent!.trim()));
	await page.getByRole('button', { name: 'Close modal', exact: true }).click();
	expect(rows.length).toBeGreaterThan(20);
	expect(rows.filter((r) => !(r in CHECKS))).toEqual([]);

	for (const row of rows) {
		await test.step(row, () => CHECKS[row](page));
	}
});

test('keys typed into a text box stay in the text box', async ({ page }) => {
	await openViaFileInput(page, 'one-page.pdf', 1);
	await page.keyboard.press('3');
	await toolPressed(page, 'Text tool');
	const canvas = (await drawingCanvas(page).boundingBox())!;
	await page.mouse.click(canvas.x + 150, canvas.y + 150);
	const field = page.locator('textarea, [contenteditable="true"]').first();
	await expect(field).toBeFocused();
	await page.keyboard.type('1s f');
	await expect(toolbarButton(page, 'Text tool')).toHaveAttribute('aria-pressed', 'true');
	await expect(page.getByTestId('toolbar')).toBeVisible();
	await expect(field).toHaveValue(/1s f/);
});

test('on the home page, before a document, T leaves the footer where it is', async ({ page }) => {
	await page.setViewportSize({ width: 1280, height: 800 });
	await page.goto('/');
	await expect(page.getByRole('button', { name: 'Choose PDF or MD' })).toBeVisible();
	const footer = page.locator('.footer-left');
	await expect(footer).toBeVisible();
	const before = (await footer.boundingBox())!;
	for (const key of ['t', 'T', 't']) {
		await page.keyboard.press(key);
		// Give a layout change every chance to show before measuring.
		await page.evaluate(
			() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))
		);
		expect(await footer.boundingBox(), `after ${key}`).toEqual(before);
	}
});
