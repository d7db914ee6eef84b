// One document open in two tabs of one browser: every stroke drawn in either
// tab stays, in storage and on both screens. A reload keeps the tab's document.
import { expect, test } from './support/test';
import {
	drawnAlphaAt,
	drawStroke,
	expectStoredStrokes,
	openViaFileInput,
	storedStrokes,
	waitForDocument
} from './support/editor';

test.describe.configure({ timeout: 180_000 });

test('strokes drawn alternately in two tabs are all kept', async ({ page: tabA, context }) => {
	const tabB = await context.newPage();
	tabB.on('worker', () => {});
	await openViaFileInput(tabA, 'one-page.pdf', 1);
	await openViaFileInput(tabB, 'one-page.pdf', 1);

	// A, B, A, B, A: each stroke a row of its own, 60 page units apart.
	const tabs = [tabA, tabB, tabA, tabB, tabA];
	for (const [i, tab] of tabs.entries()) {
		const y = 100 + 60 * i;
		await tab.bringToFront();
		await drawStroke(tab, { x: 100, y }, { x: 400, y });
		await expectStoredStrokes(tab, i + 1);
	}
	// One more in B keeps A's strokes too.
	await tabB.bringToFront();
	await drawStroke(tabB, { x: 100, y: 400 }, { x: 400, y: 400 });
	const rows = (await expectStoredStrokes(tabB, 6)).map((s) => Math.round(s.points[0].y));
	expect(rows.sort((a, b) => a - b)).toEqual([100, 160, 220, 280, 340, 400]);

	// Both tabs show every stroke.
	for (const tab of [tabA, tabB]) {
		for (const y of rows) {
			await expect.poll(() => drawnAlphaAt(tab, { x: 250, y })).toBeGreaterThan(0);
		}
	}
	expect(await storedStrokes(tabA)).toHaveLength(6);
});

test('reloading the document route keeps the document and its strokes', async ({ page }) => {
	await openViaFileInput(page, 'one-page.pdf', 1);
	const address = page.url();
	await drawStroke(page, { x: 100, y: 100 }, { x: 400, y: 100 });
	await expectStoredStrokes(page, 1);
	for (let reload = 0; reload < 2; reload++) {
		await page.reload();
		await waitForDocument(page, 1);
		expect(page.url()).toBe(address);
		await expect(page.getByText('File Not Found')).toHaveCount(0);
		await expect.poll(() => drawnAlphaAt(page, { x: 250, y: 100 })).toBeGreaterThan(0);
	}
});
