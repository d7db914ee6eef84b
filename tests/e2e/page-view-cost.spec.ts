// What the page view costs the browser, checked where a user feels it: a
// page drawn never makes the compositor redraw a blur of the whole view, the
// neighbouring pages are drawn ahead so a turn shows at once, and far into a
// page the drawing layer holds no more pixels than the view shows.
import { expect, test } from './support/test';
import { openViaFileInput, toolbarButton, zoomPercent } from './support/editor';

test('no blurred layer holds the page canvas, and the view looks the same as with the blur', async ({
	page
}) => {
	await openViaFileInput(page, 'three-pages.pdf', 3);
	// Every element that blurs its backdrop, and whether it holds the page canvas.
	const blurred = await page.evaluate(() => {
		const canvas = document.querySelector('[data-testid="page-canvas"]')!;
		return [...document.querySelectorAll('*')]
			.filter((e) => getComputedStyle(e).backdropFilter !== 'none')
			.map((e) => ({ name: `${e.tagName}.${e.className}`, holdsPage: e.contains(canvas) }));
	});
	expect(blurred.filter((b) => b.holdsPage)).toEqual([]);

	// The blur it does without would not show: the root paints an opaque
	// background over whatever it blurred.
	const box = (await page.getByTestId('pdf-viewer').boundingBox())!;
	const clip = {
		x: Math.ceil(box.x),
		y: Math.ceil(box.y),
		width: Math.floor(box.width) - 2,
		height: Math.floor(box.height) - 2
	};
	// Toasts come and go on their own time: out of both pictures.
	await page.addStyleTag({ content: '.toast-item { display: none !important; }' });
	await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
	const without = (await page.screenshot({ clip })).toString('base64');
	await page.addStyleTag({
		content: '[data-testid="pdf-viewer"] { backdrop-filter: blur(4px) !important; }'
	});
	await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
	const withBlur = (await page.screenshot({ clip })).toString('base64');
	// The largest difference of a colour channel between the two, and where.
	const [largest, where] = await page.evaluate(
		async ([a, b]) => {
			const pixels = async (png: string) => {
				const img = new Image();
				img.src = `data:image/png;base64,${png}`;
				await img.decode();
				const c = document.createElement('canvas');
				[c.width, c.height] = [img.width, img.height];
				const ctx = c.getContext('2d')!;
				ctx.drawImage(img, 0, 0);
				return ctx.getImageData(0, 0, c.width, c.height);
			};
			const [p, q] = [await pixels(a), await pixels(b)];
			let most = 0;
			let at = '';
			for (let i = 0; i < p.data.length; i++) {
				const d = Math.abs(p.data[i] - q.data[i]);
				if (d > most) [most, at] = [d, `pixel ${Math.floor(i / 4)} of ${p.width} a row`];
			}
			return [most, at] as const;
		},
		[without, withBlur] as const
	);
	// A few grey levels at most, on the anti-aliased edge of the rounded corners.
	expect(largest, where).toBeLessThanOrEqual(4);
});

test('pages turned to from their drawing ahead show the same pixels as a page drawn afresh', async ({
	page
}) => {
	await openViaFileInput(page, 'three-pages.pdf', 3);
	const canvas = page.getByTestId('page-canvas');
	const picture = () => canvas.evaluate((c: HTMLCanvasElement) => c.toDataURL());
	const shown: Record<number, string> = {};
	// Forward and back: page 2 comes from its drawing ahead, then from the
	// picture kept when page 3 replaced it.
	for (const n of [2, 3, 2]) {
		// Drawn ahead on a hidden page canvas (or kept there when it was replaced).
		await expect(
			page.locator(`canvas.page-canvas[aria-hidden="true"][data-ahead="${n}"]`)
		).toHaveCount(1);
		await page.keyboard.press(n === 2 && shown[3] ? 'ArrowLeft' : 'ArrowRight');
		await expect(canvas).toHaveAttribute('data-page', String(n));
		shown[n] = await picture();
	}
	expect(shown[2]).not.toBe(shown[3]);
	// A zoom step and the fit back to the height the page opened at draw
	// page 2 again from the document.
	const opened = await zoomPercent(page);
	await toolbarButton(page, 'Zoom in').click();
	await expect.poll(() => zoomPercent(page)).toBeGreaterThan(opened);
	await toolbarButton(page, 'Fit to height').click();
	await expect.poll(() => zoomPercent(page)).toBe(opened);
	await expect.poll(picture, { timeout: 20_000 }).toBe(shown[2]);
});

test('a page turn waits for no animation frame: with frames coming seconds apart the next page still shows at once', async ({
	page
}) => {
	// Frames that come slowly, as in a window whose compositor takes long
	// over each one: the pages are drawn off screen and need none.
	await page.addInitScript(() => {
		const frame = window.requestAnimationFrame.bind(window);
		window.requestAnimationFrame = (callback) => {
			let id = 0;
			setTimeout(() => (id = frame(callback)), 4_000);
			return id;
		};
	});
	await openViaFileInput(page, 'three-pages.pdf', 3);
	const canvas = page.getByTestId('page-canvas');
	for (const n of [2, 3]) {
		await page.keyboard.press('ArrowRight');
		await expect(canvas, `page ${n} waited for a frame`).toHaveAttribute('data-page', String(n), {
			timeout: 3_000
		});
	}
});

test("the fonts of the pages stay out of the interface's document, and the pages still draw their text", async ({
	page
}) => {
	await openViaFileInput(page, 'three-pages.pdf', 3);
	const canvas = page.getByTestId('page-canvas');
	await page.keyboard.press('ArrowRight');
	await expect(canvas).toHaveAttribute('data-page', '2');
	// A face added to the interface's document makes the browser lay out and
	// repaint all of the interface's text: only its own style sheets' faces are there.
	const strangers = await page.evaluate(() => {
		const declared = new Set<string>();
		for (const sheet of [...document.styleSheets]) {
			let rules: CSSRuleList;
			try {
				rules = sheet.cssRules;
			} catch {
				continue;
			}
			for (const rule of [...rules]) {
				if (rule instanceof CSSFontFaceRule) {
					declared.add(rule.style.getPropertyValue('font-family').replace(/["']/g, '').trim());
				}
			}
		}
		return [...document.fonts]
			.map((f) => f.family.replace(/["']/g, '').trim())
			.filter((family) => !declared.has(family));
	});
	expect(strangers).toEqual([]);
	// The page's text is drawn: dark pixels on the white page.
	const dark = await canvas.evaluate((c: HTMLCanvasElement) => {
		const data = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
		let count = 0;
		for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] < 200) count++;
		return count;
	});
	expect(dark).toBeGreaterThan(100);
});
