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

test("a turn paints again only what the turn changes: neither the toolbar, the page's box nor the view's background", async ({
	page,
	browser
}) => {
	await openViaFileInput(page, 'three-pages.pdf', 3);
	// Toasts come and go on their own time, and paint as they go.
	await page.addStyleTag({ content: '.toast-item { display: none !important; }' });
	const cdp = await page.context().newCDPSession(page);
	await cdp.send('DOM.getDocument', { depth: -1 });
	// The compositor's layers and the element each one paints.
	const layers = new Map<string, number | undefined>();
	cdp.on('LayerTree.layerTreeDidChange', (e) => {
		for (const l of e.layers ?? []) layers.set(l.layerId, l.backendNodeId);
	});
	await cdp.send('LayerTree.enable');
	// Watching the layers paints all of them once: that happens before the turn.
	const frames = () =>
		page.evaluate(
			() =>
				new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(null))))
		);
	await expect.poll(() => layers.size).toBeGreaterThan(1);
	await frames();
	await frames();

	await browser.startTracing(page, {
		categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'cc']
	});
	await page.keyboard.press('ArrowRight');
	await expect(page.getByTestId('page-canvas')).toHaveAttribute('data-page', '2');
	await expect(page.getByTestId('current-page')).toHaveText('2');
	// The frame showing page 2 is drawn, and its tiles with it.
	await frames();
	await frames();
	const trace = JSON.parse((await browser.stopTracing()).toString('utf8'));
	const events: {
		name: string;
		ph: string;
		ts: number;
		args?: { data?: { type?: string }; tileData?: { layerId?: number } } & Record<string, unknown>;
	}[] = Array.isArray(trace) ? trace : trace.traceEvents;
	const key = events.find((e) => e.name === 'EventDispatch' && e.args?.data?.type === 'keydown');
	expect(key, 'the key reached the page').toBeTruthy();
	const rastered = new Set(
		events
			.filter((e) => e.name === 'RasterTask' && e.ph === 'X' && e.ts >= key!.ts)
			.map((e) => String(e.args?.tileData?.layerId))
	);

	// Why the compositor drew parts of the frames into pictures of their own:
	// the blurred panels, never the view's rounded corners while the fitted
	// page is far from them (a cut of every layer of the view, redrawn at each frame).
	const surfaces = events.filter((e) => e.name === 'RenderSurfaceReasonCount' && e.ts >= key!.ts);
	expect(surfaces.length, 'the trace holds the frames drawn').toBeGreaterThan(0);
	const reasons = new Set(surfaces.flatMap((e) => Object.keys(e.args ?? {})));
	expect(reasons.has('backdrop filter'), 'the blurred panels keep their blur').toBe(true);
	expect(reasons.has('rounded corner')).toBe(false);

	// The layer that paints each of these, and whether the turn painted it.
	const painted: Record<string, boolean> = {};
	const name = async (backendNodeId: number) => {
		const { object } = await cdp.send('DOM.resolveNode', { backendNodeId });
		const { result } = await cdp.send('Runtime.callFunctionOn', {
			objectId: object.objectId!,
			returnByValue: true,
			functionDeclaration: `function () {
				if (this.nodeType === Node.DOCUMENT_NODE) return 'the view\\'s background (the root layer)';
				if (this.closest?.('[data-testid="toolbar"]')) return 'the toolbar';
				if (this.closest?.('[data-testid="page-indicator"]')) return 'the page indicator';
				if (this.classList?.contains('pan-box')) return 'the page\\'s box, its white and shadow';
				return '';
			}`
		});
		return result.value as string;
	};
	for (const [layer, node] of layers) {
		if (node === undefined) continue;
		const what = await name(node).catch(() => '');
		if (what) painted[what] = (painted[what] ?? false) || rastered.has(layer);
	}
	// The page indicator shows the new page's number: its own small layer is
	// painted again, and that shows the trace sees what is painted.
	expect(painted).toEqual({
		'the page indicator': true,
		"the view's background (the root layer)": false,
		'the toolbar': false,
		"the page's box, its white and shadow": false
	});
});
