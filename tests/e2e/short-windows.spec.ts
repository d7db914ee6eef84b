// Small windows: the home page in windows lower than its landing panel (a
// laptop's browser window, 1366 × 600, and a narrow one whose tool strip sits
// at the bottom, 800 × 600), where every entry stays within reach of the
// mouse; and the editor below the large breakpoint, where the fitted page and
// the page indicator stay clear of the tool strip.
import { expect, test, type Locator, type Page } from './support/test';
import { openViaFileInput, shownPageBox } from './support/editor';

/** Whether the mouse, pressed at the middle of `target`, would land on it. */
async function underMouse(page: Page, target: Locator): Promise<boolean> {
	const box = await target.boundingBox();
	if (!box) return false;
	const x = box.x + box.width / 2;
	const y = box.y + box.height / 2;
	const viewport = page.viewportSize()!;
	if (y < 0 || y > viewport.height) return false;
	return target.evaluate(
		(el, [px, py]) => {
			const hit = document.elementFromPoint(px, py);
			return !!hit && (el === hit || el.contains(hit));
		},
		[x, y]
	);
}

for (const viewport of [
	{ width: 1366, height: 600 },
	{ width: 800, height: 600 }
]) {
	test(`the landing panel scrolls under the wheel to every entry (${viewport.width} × ${viewport.height})`, async ({
		page
	}) => {
		await page.setViewportSize(viewport);
		await page.goto('/');
		const entry = (name: string) => page.getByRole('button', { name, exact: true });
		const choose = entry('Choose PDF or MD');
		await expect(choose).toBeVisible();
		// The top of the panel starts below the top bar.
		expect(await underMouse(page, page.getByAltText('VantirPDF').first())).toBe(true);
		expect(await underMouse(page, choose)).toBe(true);

		await page.mouse.move(viewport.width / 2, viewport.height / 2);
		await page.mouse.wheel(0, 2000);
		const search = entry('Search PDFs');
		await expect.poll(() => underMouse(page, search)).toBe(true);
		for (const name of ['Start Fresh', 'Use Templates']) {
			expect(await underMouse(page, entry(name)), name).toBe(true);
		}
		// The window itself stays put; the panel scrolled.
		expect(await page.evaluate(() => window.scrollY)).toBe(0);

		// The search page opens in a new tab.
		const box = (await search.boundingBox())!;
		const popup = page.waitForEvent('popup');
		await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
		await expect(await popup).toHaveURL(/\/search$/);
	});
}

test('the fitted page and its indicator stand clear of the bottom tool strip; low in a wide window', async ({
	page
}) => {
	const indicatorBottom = async () => {
		const box = (await page.getByTestId('page-indicator').boundingBox())!;
		return box.y + box.height;
	};
	for (const viewport of [
		{ width: 800, height: 900 },
		{ width: 600, height: 800 }
	]) {
		await page.setViewportSize(viewport);
		await openViaFileInput(page, 'three-pages.pdf', 3);
		const strip = page.getByTestId('toolbar-strip');
		await expect(strip).toBeVisible();
		const stripTop = (await strip.boundingBox())!.y;
		expect(await indicatorBottom(), `${viewport.width} px`).toBeLessThanOrEqual(stripTop);
		// The fitted page lies wholly above the strip: its foot can be drawn on.
		const sheet = await shownPageBox(page);
		expect(sheet.y + sheet.height, `${viewport.width} px`).toBeLessThanOrEqual(stripTop);
	}
	await page.setViewportSize({ width: 1280, height: 800 });
	await expect(page.getByTestId('toolbar-strip')).toBeHidden();
	expect(await indicatorBottom()).toBeGreaterThan(800 - 40);
});
