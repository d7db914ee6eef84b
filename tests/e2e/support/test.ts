import { test as base } from '@playwright/test';

export { expect, type Locator, type Page } from '@playwright/test';

// Under parallel browsers, Chromium 156 driven by Playwright 1.66 sometimes
// leaves the PDF.js module worker's script load hanging unless the test
// listens for workers; listening makes the worker start reliably. Every page
// of every context gets the listener, so no journey depends on remembering it.
export const test = base.extend({
	context: async ({ context }, use) => {
		context.on('page', (page) => page.on('worker', () => {}));
		await use(context);
	},
	page: async ({ page }, use) => {
		page.on('worker', () => {});
		await use(page);
	}
});
