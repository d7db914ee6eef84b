// The toolbar with the real mouse: palettes in both layouts, the drawing
// layer's cursors, colour emoji, and a toast that must not hide the
// button it sends the user to.
import { expect, test, type Locator, type Page } from './support/test';
import {
	ctrlDrag,
	drawStroke,
	drawingCanvas,
	expectStoredStrokes,
	openViaFileInput,
	selectTool,
	toolbarButton,
	zoomPercent
} from './support/editor';

const LAYOUTS = [
	{ name: 'wide', viewport: { width: 1100, height: 800 } },
	{ name: 'narrow', viewport: { width: 800, height: 900 } }
] as const;

/** "#EF4444" as the browser reports it. */
function rgb(hex: string): string {
	const n = parseInt(hex.slice(1), 16);
	return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
}

async function clickCentre(page: Page, target: Locator): Promise<void> {
	const box = await target.boundingBox();
	if (!box) throw new Error('not laid out');
	await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

/**
 * Pixels of an element's screenshot that are clearly coloured (channels far
 * apart) and far from its most common colour (the background it sits on).
 */
async function colouredPixels(page: Page, target: Locator): Promise<number> {
	const png = (await target.screenshot()).toString('base64');
	return page.evaluate(async (data) => {
		const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
		const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
		const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
		const ctx = canvas.getContext('2d')!;
		ctx.drawImage(bitmap, 0, 0);
		const px = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
		const counts = new Map<number, number>();
		for (let i = 0; i < px.length; i += 4) {
			const key = (px[i] << 16) | (px[i + 1] << 8) | px[i + 2];
			counts.set(key, (counts.get(key) ?? 0) + 1);
		}
		const bg = [...counts].sort((a, b) => b[1] - a[1])[0][0];
		const [br, bgG, bb] = [(bg >> 16) & 255, (bg >> 8) & 255, bg & 255];
		let n = 0;
		for (let i = 0; i < px.length; i += 4) {
			const [r, g, b] = [px[i], px[i + 1], px[i + 2]];
			const far = Math.abs(r - br) + Math.abs(g - bgG) + Math.abs(b - bb) > 120;
			if (far && Math.max(r, g, b) - Math.min(r, g, b) > 100) n++;
		}
		return n;
	}, png);
}

for (const layout of LAYOUTS) {
	test.describe(`${layout.name} layout`, () => {
		test.use({ viewport: layout.viewport });

		test('every swatch of both palettes picks its own colour when clicked in its centre', async ({
			page
		}) => {
			await page.goto('/');
			const palettes = [
				{ tool: 'Pencil tool', button: 'Choose drawing color', entry: 'Select color ', count: 12 },
				{
					tool: 'Highlighter tool',
					button: 'Choose highlight color',
					entry: 'Select highlight color ',
					count: 8
				}
			];
			for (const p of palettes) {
				await selectTool(page, p.tool);
				const opener = page.getByRole('button', { name: p.button });
				await clickCentre(page, opener);
				const swatches = page.getByRole('button', { name: new RegExp(`^${p.entry}#`) });
				await expect(swatches).toHaveCount(p.count);
				const colours = await swatches.evaluateAll((els) =>
					els.map((el) => el.getAttribute('aria-label')!.replace(/^.* /, ''))
				);
				await page.keyboard.press('Escape'); // nothing to close; the palette stays
				for (const colour of colours) {
					if (!(await swatches.first().isVisible())) await clickCentre(page, opener);
					await clickCentre(page, page.getByRole('button', { name: p.entry + colour }));
					await expect(swatches.first(), `${colour} closes the palette`).toBeHidden();
					await expect(
						opener.locator('span').first(),
						`the centre of ${colour} picks ${colour}`
					).toHaveCSS('background-color', rgb(colour));
				}
			}
		});

		test('"Annotations Not Saved" leaves the Export button it names within reach', async ({
			page
		}) => {
			await openViaFileInput(page, 'one-page.pdf');
			// Storage full: the stroke is kept in memory and the user is told once.
			await page.evaluate(() => {
				const setItem = Storage.prototype.setItem;
				Storage.prototype.setItem = function (key: string, value: string) {
					if (key.startsWith('vantirpdf_drawings_'))
						throw new DOMException('full', 'QuotaExceededError');
					return setItem.call(this, key, value);
				};
			});
			await drawStroke(page, { x: 100, y: 100 }, { x: 300, y: 200 });
			const toast = page.getByRole('alert').filter({ hasText: 'Annotations Not Saved' });
			await expect(toast).toBeVisible();
			await expect(toast).toContainText('Export the document');

			await clickCentre(page, page.getByRole('button', { name: 'Export options' }));
			await expect(page.getByRole('menuitem', { name: 'Export as PDF' })).toBeVisible();
			await expect(toast).toBeVisible();
		});
	});
}

test.describe('drawing layer cursors', () => {
	test('pencil and eraser show their images; Ctrl held shows grab', async ({ page }) => {
		await openViaFileInput(page, 'one-page.pdf');
		const canvas = drawingCanvas(page);
		const box = (await canvas.boundingBox())!;
		await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
		const cases = [
			{
				tool: 'Pencil tool',
				ctrl: false,
				cursor: /url\(".*\/cursors\/pencil\.svg"\) 2 26, crosshair/
			},
			{
				tool: 'Eraser tool',
				ctrl: false,
				cursor: /url\(".*\/cursors\/eraser\.svg"\) 16 16, crosshair/
			},
			{ tool: 'Eraser tool', ctrl: true, cursor: /^grab$/ },
			{ tool: 'Pencil tool', ctrl: true, cursor: /^grab$/ }
		];
		for (const c of cases) {
			await selectTool(page, c.tool);
			await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + 5);
			if (c.ctrl) await page.keyboard.down('Control');
			await expect(canvas, `${c.tool}${c.ctrl ? ' with Ctrl' : ''}`).toHaveCSS('cursor', c.cursor);
			if (c.ctrl) await page.keyboard.up('Control');
		}
	});
});

test.describe('colour emoji', () => {
	test('the stamp hint and the stamp palette draw their emoji in colour', async ({ page }) => {
		await openViaFileInput(page, 'one-page.pdf');
		await page.getByRole('button', { name: 'Stamps and stickers', exact: true }).click();
		const palette = page.getByTestId('stamp-palette');
		await expect(palette).toBeVisible();
		const footer = palette.getByText('Perfect for feedback & grading');
		expect(await colouredPixels(page, footer), 'sparkles in the palette footer').toBeGreaterThan(
			20
		);

		await page.keyboard.press('Escape');
		await page.mouse.click(5, 400); // outside: closes the palette
		await expect(palette).toBeHidden();
		const hint = page.getByText('🏷️', { exact: true });
		await expect(hint).toBeVisible();
		// the hint fades in over half a second
		await expect(async () =>
			expect(await colouredPixels(page, hint), 'the stamp hint').toBeGreaterThan(40)
		).toPass({ timeout: 20_000 });
	});
});

test('the light home page fetches no dark-only picture and no full interface face', async ({
	page
}) => {
	const fetched: string[] = [];
	page.on('request', (request) => fetched.push(new URL(request.url()).pathname));
	await page.goto('/');
	await expect(page.getByTestId('toolbar-logo')).toBeVisible();
	await expect(page.getByRole('button', { name: /Choose PDF/ })).toBeVisible();
	await expect
		.poll(
			() => page.getByTestId('toolbar-logo').evaluate((img: HTMLImageElement) => img.naturalWidth),
			{ timeout: 20_000 }
		)
		.toBeGreaterThan(0);
	await page.evaluate(() => document.fonts.ready);
	// The light copies and the small faces, and nothing of the dark theme.
	expect(fetched.some((path) => /\/logo-126\.[\w-]+\.avif$/.test(path))).toBe(true);
	expect(fetched.some((path) => path.endsWith('/inter-v20-latin-regular-basic.woff2'))).toBe(true);
	expect(fetched.some((path) => path.endsWith('/dancing-script-v29-latin-600-title.woff2'))).toBe(
		true
	);
	const unwanted = fetched.filter(
		(path) =>
			/\/(?:logo|logo-dark|favicon)\.png$/.test(path) ||
			/\/favicon-(?:250|500)\./.test(path) ||
			/\/(?:inter-v20-latin-(?:regular|500|600)|dancing-script-v29-latin-600)\.woff2$/.test(path)
	);
	expect(unwanted).toEqual([]);
});

test('in dark mode the logo and the default pen colour stand out from the bar', async ({
	page
}) => {
	await openViaFileInput(page, 'one-page.pdf', 1);
	await page.getByRole('button', { name: 'Toggle light/dark mode', exact: true }).click();
	await expect(page.locator('html')).toHaveClass(/dark/);
	// Relative luminance of a CSS colour (alpha ignored).
	const luminance = (css: string) => {
		const [r, g, b] = (css.match(/[\d.]+/g) ?? []).slice(0, 3).map((v) => {
			const c = Number(v) / 255;
			return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
		});
		return 0.2126 * r + 0.7152 * g + 0.0722 * b;
	};
	await expect(page.getByTestId('toolbar-logo')).toBeHidden();
	const logo = page.getByTestId('toolbar-logo-dark');
	await expect(logo).toBeVisible();
	// Fetched only now that the dark bar shows it.
	await expect
		.poll(() => logo.evaluate((img: HTMLImageElement) => img.naturalWidth), { timeout: 20_000 })
		.toBeGreaterThan(0);
	// The pen colour's face is ringed in a light colour on the dark bar.
	const face = page
		.getByRole('button', { name: 'Choose drawing color', exact: true })
		.getByTestId('color-swatch');
	const ring = await face.evaluate((el) => getComputedStyle(el).borderTopColor);
	expect(luminance(ring), `ring ${ring}`).toBeGreaterThan(0.5);
});

// The fitted page: the editor area below the bar (the window less 3rem) less
// 100 px of margin, over the page's height. The view itself starts lower,
// below the Home button, but the fit is the editor area's.
for (const { height, percent } of [
	{ height: 940, percent: 100 }, // an 892 px area fits US Letter at scale 1
	{ height: 640, percent: Math.round(((640 - 48 - 100) / 792) * 100) }
]) {
	test(`a US Letter page opened in a window ${height} px high is fitted at ${percent}%, and H fits it the same`, async ({
		page
	}) => {
		await page.setViewportSize({ width: 1280, height });
		await openViaFileInput(page, 'one-page.pdf', 1);
		await expect.poll(() => zoomPercent(page)).toBe(percent);
		await page.getByRole('button', { name: 'Zoom in', exact: true }).click();
		await expect.poll(() => zoomPercent(page)).not.toBe(percent);
		await page.keyboard.press('h');
		await expect.poll(() => zoomPercent(page)).toBe(percent);
	});
}

// The Home button floats at the top left of the page view: no zoom or pan may
// put the page under it, or a stroke begun there would press the button and
// leave the document.
for (const viewport of [
	{ width: 800, height: 600 },
	{ width: 1280, height: 800 }
]) {
	test(`at ${viewport.width}×${viewport.height} and Fit Width the page never lies under the Home button`, async ({
		page
	}) => {
		await page.setViewportSize(viewport);
		await openViaFileInput(page, 'three-pages.pdf', 3);
		const home = page.getByRole('button', { name: 'Go back to home' });
		await expect(home).toBeVisible();
		await page.keyboard.press('w');
		const shownPage = async () =>
			page.evaluate(() => {
				const canvas = document.querySelector('canvas.drawing-canvas')!.getBoundingClientRect();
				const view = document.querySelector('[data-testid="pdf-viewer"]')!.getBoundingClientRect();
				return {
					left: Math.max(canvas.left, view.left),
					top: Math.max(canvas.top, view.top),
					right: Math.min(canvas.right, view.right),
					bottom: Math.min(canvas.bottom, view.bottom)
				};
			});
		const expectApart = async (what: string) => {
			const b = (await home.boundingBox())!;
			const p = await shownPage();
			const apart =
				b.x + b.width <= p.left || p.right <= b.x || b.y + b.height <= p.top || p.bottom <= b.y;
			expect(apart, `${what}: button ${JSON.stringify(b)}, page ${JSON.stringify(p)}`).toBe(true);
		};
		// The page spans the width once fitted.
		await expect
			.poll(async () => {
				const p = await shownPage();
				return p.right - p.left;
			})
			.toBeGreaterThan(viewport.width - 120);
		await expectApart('fitted');
		// Panned (Ctrl+drag, within the window) down towards the page's top, then up.
		for (const down of [true, false]) {
			const p = await shownPage();
			const dy = (p.bottom - p.top) * 0.6;
			const x = (p.left + p.right) / 2;
			await ctrlDrag(page, { x, y: down ? p.top + 20 : p.bottom - 20 }, 0, down ? dy : -dy);
			await expectApart(down ? 'panned down' : 'panned up');
		}
		// A stroke begun just below the button lands on the page; the document stays.
		const address = page.url();
		await selectTool(page, 'Pencil tool');
		const b = (await home.boundingBox())!;
		await page.mouse.move(b.x + 10, b.y + b.height + 12);
		await page.mouse.down();
		await page.mouse.move(b.x + 150, b.y + b.height + 40, { steps: 8 });
		await page.mouse.up();
		await expectStoredStrokes(page, 1);
		expect(page.url()).toBe(address);
	});
}

// From 1024 px up the toolbar is one bar. With a document open and the
// longest bar (sharing offered, the eraser's size button shown) every control
// lies inside the window and is the topmost element at its centre, so the
// real mouse reaches it: Export opens its menu, the switch changes the theme.
for (const width of [1024, 1100, 1160, 1280]) {
	test(`at ${width} px every control of the bar is in the window and takes the mouse`, async ({
		page
	}) => {
		await page.setViewportSize({ width, height: 800 });
		await openViaFileInput(page, 'one-page.pdf', 1);
		await selectTool(page, 'Eraser tool');
		const controls = page.getByTestId('toolbar').getByRole('button');
		await expect(
			page.getByRole('button', { name: 'Choose eraser size', exact: true })
		).toBeVisible();
		const labels = await controls.evaluateAll((els) =>
			els.map((el) => el.getAttribute('aria-label') ?? '')
		);
		// Every control of the bar, share and export included.
		expect(labels).toEqual(
			expect.arrayContaining(['Go to homepage', 'Share PDF with link', 'Export options'])
		);
		expect(labels.at(-1)).toBe('Toggle light/dark mode');
		const misplaced = await controls.evaluateAll((els) =>
			els
				.map((el) => {
					const r = el.getBoundingClientRect();
					const x = r.left + r.width / 2;
					const y = r.top + r.height / 2;
					const inside = r.left >= 0 && r.right <= window.innerWidth && r.top >= 0;
					const hit = document.elementFromPoint(x, y);
					return {
						label: el.getAttribute('aria-label'),
						inside,
						reached: !!hit && el.contains(hit)
					};
				})
				.filter((c) => !c.inside || !c.reached)
		);
		expect(misplaced).toEqual([]);

		await clickCentre(page, toolbarButton(page, 'Export options'));
		const entry = page.getByRole('menuitem', { name: 'Export as PDF', exact: true });
		await expect(entry).toBeVisible();
		const menu = (await page.getByRole('menu').boundingBox())!;
		expect(menu.x + menu.width).toBeLessThanOrEqual(width);
		await page.keyboard.press('Escape');
		await expect(entry).toBeHidden();

		const html = page.locator('html');
		const dark = (await html.getAttribute('class'))?.includes('dark') ?? false;
		await clickCentre(page, toolbarButton(page, 'Toggle light/dark mode'));
		await expect(html).toHaveClass(dark ? /^(?!.*\bdark\b)/ : /\bdark\b/);
	});
}

test.describe('"More options" at 800×600', () => {
	test.use({ viewport: { width: 800, height: 600 } });

	test('closes with Escape and with a click outside it, as the other menus do', async ({
		page
	}) => {
		await openViaFileInput(page, 'one-page.pdf', 1);
		const more = toolbarButton(page, 'More options');
		const menu = page.getByRole('menu');
		const ways: [string, () => Promise<void>][] = [
			['Escape', () => page.keyboard.press('Escape')],
			['a click outside', () => clickCentre(page, page.getByTestId('page-indicator'))],
			['its own button', () => clickCentre(page, more)]
		];
		for (const [way, close] of ways) {
			await clickCentre(page, more);
			await expect(menu, `opened before ${way}`).toBeVisible();
			await close();
			await expect(menu, `closed by ${way}`).toBeHidden();
		}
		// A click inside (the "Current Tool" box) keeps it open.
		await clickCentre(page, more);
		await clickCentre(page, menu.getByText('Current Tool'));
		await expect(menu).toBeVisible();
	});

	test("the stamp sheet's footer reads its words alone", async ({ page }) => {
		await openViaFileInput(page, 'one-page.pdf', 1);
		await clickCentre(page, toolbarButton(page, 'Stamps and stickers'));
		const sheet = page.getByTestId('stamp-palette');
		await expect(sheet).toBeVisible();
		await expect(sheet.locator('.footer')).toHaveText('Perfect for feedback & grading');
	});

	test('without a document it lists "Export as DOCX", disabled like the other exports', async ({
		page
	}) => {
		await page.goto('/');
		await clickCentre(page, toolbarButton(page, 'More options'));
		const entries = page.getByRole('menu').getByRole('button');
		for (const label of ['Export as PDF', 'Export as VPDF', 'Export as DOCX']) {
			await expect(entries.filter({ hasText: label })).toBeDisabled();
		}
	});
});

test('without a document the wide bar shows the thumbnail switch', async ({ page }) => {
	await page.setViewportSize({ width: 1280, height: 800 });
	await page.goto('/');
	await expect(page.getByTestId('toolbar')).toBeVisible();
	await expect(toolbarButton(page, 'Toggle page thumbnails')).toBeVisible();
});
