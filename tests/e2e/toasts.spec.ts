// Toasts never lie over the controls the user is working with: every
// open menu, palette, panel and dialog, and the bars of page controls, stay
// reachable while a toast shows. Checked at common laptop sizes by asking the
// browser what lies under the centre of every control of the open surface
// (document.elementFromPoint), and by clicking with the mouse.
import { test, expect, type Locator, type Page } from './support/test';
import { fixturePath, openViaFileInput, toolbarButton } from './support/editor';

const VIEWPORTS = [
	{ width: 1280, height: 800 },
	{ width: 1366, height: 768 },
	{ width: 1400, height: 900 }
];
const DOC = 'three-pages.pdf';
// The notices still alive. One whose life has ended is made inert at once
// and marked `data-leaving` when its slide out begins, a frame or more later.
const ALIVE = '.toast-container [role="alert"]:not([data-leaving], [inert])';

/**
 * Raises `count` real toasts without changing the document: the toolbar's
 * file input refuses a picture with "Invalid File" (shown for 8 s).
 */
async function raiseToasts(page: Page, count = 2): Promise<void> {
	const input = page.getByTestId('toolbar-file-input');
	for (let i = 0; i < count; i++) {
		await input.setInputFiles({
			name: `picture-${i}.png`,
			mimeType: 'image/png',
			buffer: Buffer.from('not a document')
		});
	}
	await expect
		.poll(() => page.getByRole('alert').filter({ hasText: 'Invalid File' }).count())
		.toBeGreaterThanOrEqual(count);
	await toastsSettled(page);
}

/**
 * Every toast has slid into place: it takes clicks again (while moving it
 * passes them through) and no slide is running. A loaded machine may hold a
 * slide at its first frame, 300 px to the right, for a while after the
 * toast takes its place in the column.
 */
async function toastsSettled(page: Page): Promise<void> {
	await expect
		.poll(
			() =>
				page.evaluate((alive) => {
					const alerts = [...document.querySelectorAll(alive)];
					// None left also counts: the last one may expire while we wait.
					return alerts.every(
						(a) => getComputedStyle(a).pointerEvents === 'auto' && a.getAnimations().length === 0
					);
				}, ALIVE),
			{ timeout: 10_000 }
		)
		.toBe(true);
}

/**
 * The centre of every visible control of `surface`: what the browser finds
 * there must not be a toast. Gives the controls that were checked
 * and the ones a toast covers.
 */
async function controlsUnderToasts(surface: Locator) {
	return surface.evaluate((root) => {
		const selector =
			'button, input, select, textarea, a[href], [role="switch"], [role="menuitem"], [tabindex="0"]';
		const controls = [root, ...root.querySelectorAll(selector)].filter((el) =>
			el === root ? el.matches(selector) : true
		);
		let checked = 0;
		const covered: string[] = [];
		for (const control of controls) {
			const r = control.getBoundingClientRect();
			if (r.width === 0 || r.height === 0) continue;
			const x = r.left + r.width / 2;
			const y = r.top + r.height / 2;
			if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) continue;
			checked++;
			const hit = document.elementFromPoint(x, y);
			if (hit?.closest('.toast-container')) {
				covered.push(control.getAttribute('aria-label') ?? control.textContent?.trim() ?? '?');
			}
		}
		return { checked, covered };
	});
}

async function expectClearOfToasts(page: Page, surface: Locator, what: string): Promise<void> {
	await expect(surface, what).toBeVisible();
	await toastsSettled(page);
	const { checked, covered } = await controlsUnderToasts(surface);
	expect(checked, `${what}: controls checked`).toBeGreaterThan(0);
	expect(covered, `${what}: controls under a toast`).toEqual([]);
}

/** The surfaces of the editor, each opened with the mouse, then checked. */
const EDITOR_SURFACES: {
	name: string;
	open: (page: Page) => Promise<Locator>;
	close: (page: Page) => Promise<void>;
}[] = [
	{
		name: 'drawing colours',
		open: async (page) => {
			await toolbarButton(page, 'Pencil tool').click();
			await toolbarButton(page, 'Choose drawing color').click();
			return page.getByTestId('palette');
		},
		close: (page) => toolbarButton(page, 'Choose drawing color').click()
	},
	{
		name: 'line thickness',
		open: async (page) => {
			await toolbarButton(page, 'Choose line thickness').click();
			return page.locator('.floating-panel.popover');
		},
		close: (page) => toolbarButton(page, 'Choose line thickness').click()
	},
	{
		name: 'highlight colours',
		open: async (page) => {
			await toolbarButton(page, 'Highlighter tool').click();
			await toolbarButton(page, 'Choose highlight color').click();
			return page.getByTestId('palette');
		},
		close: (page) => toolbarButton(page, 'Choose highlight color').click()
	},
	{
		name: 'stamps',
		open: async (page) => {
			await toolbarButton(page, 'Stamps and stickers').click();
			return page.getByTestId('stamp-palette');
		},
		close: (page) => toolbarButton(page, 'Stamps and stickers').click()
	},
	{
		name: 'export menu',
		open: async (page) => {
			await toolbarButton(page, 'Export options').click();
			return page.getByRole('menu');
		},
		close: (page) => toolbarButton(page, 'Export options').click()
	},
	{
		name: 'page thumbnails',
		open: async (page) => {
			await toolbarButton(page, 'Toggle page thumbnails').click();
			return page.getByTestId('page-thumbnails');
		},
		close: (page) => toolbarButton(page, 'Toggle page thumbnails').click()
	},
	{
		name: 'page text panel',
		open: async (page) => {
			await toolbarButton(page, 'Select text tool').click();
			return page.getByRole('region', { name: 'Text selection panel' });
		},
		close: (page) => toolbarButton(page, 'Pencil tool').click()
	},
	{
		name: 'keyboard shortcuts',
		open: async (page) => {
			await page.getByRole('button', { name: 'Show keyboard shortcuts' }).click();
			return page.getByRole('dialog', { name: 'Keyboard Shortcuts' });
		},
		close: (page) => page.getByRole('button', { name: 'Close modal', exact: true }).click()
	},
	{
		name: 'share dialog',
		open: async (page) => {
			await toolbarButton(page, 'Share PDF with link').click();
			return page.getByRole('dialog', { name: 'Share PDF' });
		},
		close: (page) => page.getByRole('button', { name: 'Close modal', exact: true }).click()
	}
];

for (const viewport of VIEWPORTS) {
	test(`at ${viewport.width}×${viewport.height} no toast covers an open surface of the editor`, async ({
		page
	}) => {
		test.setTimeout(120_000);
		await page.setViewportSize(viewport);
		await openViaFileInput(page, DOC, 3);
		// The editor's own bar is kept clear too.
		await raiseToasts(page);
		await expectClearOfToasts(page, page.getByTestId('toolbar'), 'toolbar');
		for (const surface of EDITOR_SURFACES) {
			const box = await surface.open(page);
			await raiseToasts(page, 1);
			await expectClearOfToasts(page, box, surface.name);
			await surface.close(page);
			await expect(box).toBeHidden();
		}
	});
}

test('right after a file opens, every drawing colour takes a mouse click while a toast shows', async ({
	page
}) => {
	test.setTimeout(90_000);
	await page.setViewportSize({ width: 1280, height: 800 });
	await openViaFileInput(page, DOC, 3);
	await expect(page.getByRole('alert').filter({ hasText: 'File Uploaded' })).toBeVisible();
	const colourButton = toolbarButton(page, 'Choose drawing color');
	const face = colourButton.getByTestId('color-swatch');
	for (let i = 0; i < 12; i++) {
		if ((await page.getByRole('alert').count()) === 0) await raiseToasts(page, 1);
		await toastsSettled(page);
		await colourButton.click();
		const swatch = page.getByTestId('palette').getByRole('button').nth(i);
		const colour = await swatch.evaluate((el) => getComputedStyle(el).backgroundColor);
		const box = (await swatch.boundingBox())!;
		await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
		await expect(page.getByTestId('palette'), `swatch ${i + 1} closes the palette`).toBeHidden();
		await expect(face, `swatch ${i + 1} is the drawing colour`).toHaveCSS(
			'background-color',
			colour
		);
	}
});

for (const viewport of VIEWPORTS) {
	test(`at ${viewport.width}×${viewport.height} the Modify PDF page's bar stays clear of toasts`, async ({
		page
	}) => {
		await page.setViewportSize(viewport);
		await page.goto('/modify-pdf');
		// Loading a document raises "PDFs Loaded".
		await page.locator('input[type="file"]').first().setInputFiles(fixturePath(DOC));
		await expect(page.getByRole('alert').filter({ hasText: 'PDFs Loaded' })).toBeVisible();
		await toastsSettled(page);
		await expectClearOfToasts(page, page.locator('header'), 'Modify PDF bar');
		await page.getByRole('button', { name: 'Home', exact: true }).click();
		await expect(page).toHaveURL(/\/$/);
	});
}

// Every notice is readable for its whole life: whole inside the window, on
// top of everything (no dialog's dimmed backdrop over it, no other notice),
// and clear of every control of the open surfaces.
const EVERY_SIZE = [
	{ width: 800, height: 600 },
	{ width: 1024, height: 768 },
	{ width: 1280, height: 800 },
	{ width: 1920, height: 1080 }
];

/**
 * The notices not whole on screen, or not on top at their centre or near a
 * corner, and any two notices (leaving ones too) that overlap.
 */
async function unreadableToasts(page: Page): Promise<string[]> {
	return page.evaluate((alive) => {
		const bad: string[] = [];
		const titleOf = (alert: Element) => alert.querySelector('.toast-title')?.textContent ?? '?';
		// A notice on its way out has ended its life: it may slide off the window.
		for (const alert of document.querySelectorAll(alive)) {
			const r = alert.getBoundingClientRect();
			const title = titleOf(alert);
			if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) {
				bad.push(`${title}: outside the window ${JSON.stringify(r)}`);
				continue;
			}
			const inset = 6;
			for (const [x, y] of [
				[r.left + r.width / 2, r.top + r.height / 2],
				[r.left + inset, r.top + inset],
				[r.right - inset, r.top + inset],
				[r.left + inset, r.bottom - inset],
				[r.right - inset, r.bottom - inset]
			]) {
				const hit = document.elementFromPoint(x, y);
				if (hit?.closest('[role="alert"]') !== alert) {
					bad.push(
						`${title}: covered at ${Math.round(x)},${Math.round(y)} by ${hit?.outerHTML.slice(0, 80)}`
					);
					break;
				}
			}
		}
		// But no notice, leaving or not, lies over another.
		const all = [...document.querySelectorAll('.toast-container [role="alert"]')];
		const boxes = all.map((a) => a.getBoundingClientRect());
		for (let i = 0; i < all.length; i++)
			for (let j = i + 1; j < all.length; j++) {
				const [a, b] = [boxes[i], boxes[j]];
				const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
				const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
				if (w > 0.5 && h > 0.5) bad.push(`${titleOf(all[i])} and ${titleOf(all[j])} overlap`);
			}
		return bad;
	}, ALIVE);
}

/**
 * Checks the notices at every frame until `done` holds (limit sized for a
 * loaded machine): each one alive readable, none over another. Gives every
 * fault seen on the way.
 */
async function watchToasts(page: Page, done: () => Promise<boolean>): Promise<string[]> {
	const seen = new Set<string>();
	const deadline = Date.now() + 40_000;
	while (!(await done())) {
		expect(Date.now(), 'the notices watched never ended').toBeLessThan(deadline);
		await page.evaluate(() => new Promise((frame) => requestAnimationFrame(frame)));
		for (const fault of await unreadableToasts(page)) seen.add(fault);
	}
	return [...seen];
}

/** Whether no alive notice with this title is left. */
const ended = (page: Page, title: string) => async () =>
	(await page.locator(ALIVE).filter({ hasText: title }).count()) === 0;

for (const viewport of EVERY_SIZE) {
	test(`at ${viewport.width}×${viewport.height} a notice raised in a dialog is readable and covers none of its controls`, async ({
		page
	}) => {
		test.setTimeout(120_000);
		await page.setViewportSize(viewport);
		await openViaFileInput(page, DOC, 3);

		// Share, password protection on, "Share PDF" with the field empty.
		await toolbarButton(page, 'Share PDF with link').click();
		const dialog = page.getByRole('dialog', { name: 'Share PDF' });
		await expect(dialog).toBeVisible();
		await dialog.getByRole('switch', { name: 'Toggle password protection' }).click();
		await dialog.getByRole('button', { name: 'Share PDF', exact: true }).click();
		const notice = page.getByRole('alert').filter({ hasText: 'Password Required' });
		await expect(notice).toBeVisible();
		await toastsSettled(page);
		expect(await unreadableToasts(page)).toEqual([]);
		await expectClearOfToasts(page, dialog, 'share dialog');
		// Still so later in its life, through the end of "File Uploaded" (the
		// older notice) while this one stays, to its own end.
		expect(await watchToasts(page, ended(page, 'Password Required'))).toEqual([]);
		await page.getByRole('button', { name: 'Close modal', exact: true }).click();

		// The shortcuts panel, with notices raised while it is open.
		await page.getByRole('button', { name: 'Show keyboard shortcuts' }).click();
		const shortcuts = page.getByRole('dialog', { name: 'Keyboard Shortcuts' });
		await expect(shortcuts).toBeVisible();
		await raiseToasts(page, 1);
		expect(await unreadableToasts(page)).toEqual([]);
		await expectClearOfToasts(page, shortcuts, 'keyboard shortcuts');
	});

	test(`at ${viewport.width}×${viewport.height} six notices at once are all readable and leave the toolbar clear`, async ({
		page
	}) => {
		test.setTimeout(120_000);
		await page.setViewportSize(viewport);
		await openViaFileInput(page, DOC, 3);
		await raiseToasts(page, 6);
		expect(await unreadableToasts(page)).toEqual([]);
		// A wide window has one bar at the top; a narrower one a top bar and
		// a strip of tools at the bottom.
		const bars =
			viewport.width >= 1024
				? [page.getByTestId('toolbar')]
				: [page.getByTestId('toolbar-narrow'), page.getByTestId('toolbar-strip')];
		for (const bar of bars) await expectClearOfToasts(page, bar, 'toolbar');
		// No two notices overlap.
		const boxes = await page
			.locator(ALIVE)
			.evaluateAll((alerts) => alerts.map((a) => a.getBoundingClientRect().toJSON() as DOMRect));
		for (let i = 0; i < boxes.length; i++)
			for (let j = i + 1; j < boxes.length; j++) {
				const a = boxes[i];
				const b = boxes[j];
				const apart =
					a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
				expect(apart, `notices ${i} and ${j} overlap`).toBe(true);
			}
		// Later in their lives too (they last 8 s), as one after another ends.
		expect(await watchToasts(page, ended(page, 'Invalid File'))).toEqual([]);
	});
}

test('a notice on its way out keeps its place until it is gone, then the next takes it', async ({
	page
}) => {
	test.setTimeout(120_000);
	await page.setViewportSize({ width: 1280, height: 800 });
	await openViaFileInput(page, DOC, 3);
	await raiseToasts(page, 2);
	// The first "Invalid File" is closed; every frame of its slide out is
	// checked, in the page, until it has left.
	const { faults, place, frames } = await page.evaluate(async () => {
		const alerts = () => [...document.querySelectorAll('.toast-container [role="alert"]')];
		const [leaving, next] = alerts().filter((a) => a.textContent?.includes('Invalid File'));
		const place = leaving.getBoundingClientRect().top;
		const faults: string[] = [];
		let frames = 0;
		leaving.querySelector<HTMLButtonElement>('button[aria-label="Close"]')!.click();
		while (leaving.isConnected) {
			await new Promise((frame) => requestAnimationFrame(frame));
			frames++;
			const a = leaving.getBoundingClientRect();
			const b = next.getBoundingClientRect();
			const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
			const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
			if (leaving.isConnected && w > 0.5 && h > 0.5)
				faults.push(`frame ${frames}: the next notice at ${b.top}, the leaving one at ${a.top}`);
		}
		return { faults, place, frames };
	});
	expect(frames).toBeGreaterThan(0);
	expect(faults).toEqual([]);
	// Once it has left, the next one moves up into its place (or higher,
	// when "File Uploaded" above them has ended meanwhile).
	await expect
		.poll(() =>
			page
				.locator(ALIVE)
				.filter({ hasText: 'Invalid File' })
				.evaluate((a) => a.getBoundingClientRect().top)
		)
		.toBeLessThanOrEqual(place);
});
