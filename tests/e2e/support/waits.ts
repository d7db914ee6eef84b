import type { Page } from '@playwright/test';

/**
 * Resolves once `ms` of the page's own time have passed since the call, and
 * with them every timer of `ms` or less that the page set before the call:
 * the page runs its timers in the order they fall due, the earlier-set one
 * first on a tie. A check that a product timer (a notice's expiry, a guard
 * against double clicks) has not done something waits for this instead of
 * sleeping: however slowly a loaded page runs, its earlier timer has fired.
 */
export async function pageTimersDue(page: Page, ms: number): Promise<void> {
	await page.evaluate((wait) => new Promise<void>((done) => setTimeout(done, wait)), ms);
}
