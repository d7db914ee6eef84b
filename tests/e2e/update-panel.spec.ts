// The update panel of the desktop program beside the editor's controls: a
// failed update check stays on screen until it is dismissed, and the user can
// still reach every control of the top bar meanwhile.
import { test, expect, type Locator, type Page } from './support/test';
import { openViaFileInput } from './support/editor';
import { installFakeDesktop } from './support/fake-desktop';

const startUp = {
	test_backend_detection: { value: 'native side here' },
	get_pending_file: { value: null },
	frontend_ready: { value: null },
	check_file_associations: { value: [] },
	mark_file_processed: { value: null }
};

/**
 * Clicks the element's centre with the mouse, as a user would: whatever lies
 * on top there gets the click. Menus slide in, so the spot is taken once the
 * element has stopped moving.
 */
async function clickCentre(page: Page, target: Locator) {
	await expect(target).toBeVisible();
	let box = await target.boundingBox();
	await expect
		.poll(async () => {
			const now = await target.boundingBox();
			const still = JSON.stringify(now) === JSON.stringify(box);
			box = now;
			return still;
		})
		.toBe(true);
	expect(box).not.toBeNull();
	await page.mouse.click(box!.x + box!.width / 2, box!.y + box!.height / 2);
}

for (const viewport of [
	{ width: 1280, height: 800 },
	{ width: 800, height: 900 }
]) {
	test(`a failed update check leaves Export reachable with the mouse (${viewport.width} px wide)`, async ({
		page
	}) => {
		await page.setViewportSize(viewport);
		const desktop = await installFakeDesktop(page, {
			commands: {
				...startUp,
				'plugin:updater|check': { error: 'the release signature does not verify' }
			},
			bulk: { export_file: () => ({ value: '/home/tester/Documents/out.pdf' }) }
		});
		await openViaFileInput(page, 'three-pages.pdf', 3);
		const panel = page.getByTestId('update-panel');
		await expect(panel).toContainText('Update Failed');

		// Export is clicked with the mouse, then its first entry: both reach the
		// toolbar, and the annotated PDF goes to the save path.
		await clickCentre(page, page.getByRole('button', { name: 'Export options', exact: true }));
		await clickCentre(page, page.getByRole('menuitem', { name: 'Export as PDF', exact: true }));
		const saved = await desktop.waitForCall('export_file', 60_000);
		expect(saved.args.defaultFilename).toBe('three-pages_annotated.pdf');

		// The failure is still shown until the user dismisses it.
		await expect(panel).toContainText('Update Failed');
		await clickCentre(page, panel.getByRole('button', { name: 'Dismiss' }));
		await expect(panel).toBeHidden();
	});
}

test('on a page without the editor bar the panel keeps to the top-right corner', async ({
	page
}) => {
	await page.setViewportSize({ width: 1280, height: 800 });
	await installFakeDesktop(page, {
		commands: {
			...startUp,
			'plugin:updater|check': { error: 'the release signature does not verify' }
		}
	});
	await page.goto('/help');
	const panel = page.getByTestId('update-panel');
	await expect(panel).toContainText('Update Failed');
	// (after its entrance, which slides it down from 20 px higher)
	await expect.poll(async () => (await panel.boundingBox())?.y).toBe(16);
	const box = (await panel.boundingBox())!;
	expect(1280 - (box.x + box.width)).toBe(16);
	expect(box.width).toBe(320);
});
