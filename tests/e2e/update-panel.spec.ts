// The update panel of the desktop program beside the editor's controls: a
// failed update check stays on screen until it is dismissed, and the user can
// still reach every control of the top bar meanwhile.
import { test, expect, type Locator, type Page } from './support/test';
import { pageTimersDue } from './support/waits';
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

// The host refuses the downloaded update after its last byte arrived (a bad
// signature, another key, a version other than the offered one): the panel
// never says "Update Complete!", and the failure stays past the complete
// state's 5 s until the user dismisses it.
test('an update refused after its download stays failed until dismissed', async ({ page }) => {
	await page.setViewportSize({ width: 1280, height: 800 });
	const refusal = "the update's signature does not match its content";
	await installFakeDesktop(page, {
		commands: {
			...startUp,
			'plugin:updater|check': {
				value: { rid: 1, currentVersion: '2.19.3', version: '2.20.0', date: null, body: '' }
			},
			'plugin:updater|download_and_install': async (args) => {
				const channel = Number(String(args.onEvent).split(':')[1]);
				await page.evaluate((id) => {
					const internals = (
						window as unknown as {
							__VANTIR_INTERNALS__: { runCallback(id: number, data: unknown): void };
						}
					).__VANTIR_INTERNALS__;
					const messages = [
						{ event: 'Started', data: { contentLength: 2048 } },
						{ event: 'Progress', data: { chunkLength: 2048 } },
						{ event: 'Finished' }
					];
					messages.forEach((message, index) => internals.runCallback(id, { index, message }));
					internals.runCallback(id, { index: messages.length, end: true });
				}, channel);
				// The host's verification takes a moment after the last byte.
				await new Promise((r) => setTimeout(r, 500));
				throw refusal;
			}
		}
	});
	// Every state the panel goes through is recorded from the page's start:
	// "Update Complete!" must never appear, not even for a frame.
	await page.addInitScript(() => {
		const w = window as unknown as { __panelTexts: string[] };
		w.__panelTexts = [];
		new MutationObserver(() => {
			const text = document.querySelector('[data-testid="update-panel"]')?.textContent;
			if (text) w.__panelTexts.push(text);
		}).observe(document, { childList: true, subtree: true, characterData: true });
	});
	await page.goto('/help');
	const panel = page.getByTestId('update-panel');
	await expect(panel).toContainText(`Failed to install update: ${refusal}`);
	// Past the complete state's 5 s, counted from any timer set before the failure.
	await pageTimersDue(page, 5000);
	await expect(panel).toContainText('Update Failed');
	const texts = await page.evaluate(
		() => (window as unknown as { __panelTexts: string[] }).__panelTexts
	);
	expect(texts.filter((t) => t.includes('Update Complete!'))).toEqual([]);
	await clickCentre(page, panel.getByRole('button', { name: 'Dismiss' }));
	await expect(panel).toBeHidden();
});
