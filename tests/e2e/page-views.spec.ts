// The page-view analytics client: started once per page load in development
// mode, it receives one "pageview" (route identifier and path) per route
// change, shows it on the console and sends nothing anywhere.
import { test, expect } from './support/test';

test('every route change gives one page view with its route and path, and nothing leaves the machine', async ({
	page
}) => {
	const views: { route: string; path: string }[] = [];
	page.on('console', (message) => {
		const m = /^\[page view\] (.*)$/.exec(message.text());
		if (m) views.push(JSON.parse(m[1]));
	});
	const hosts = new Set<string>();
	page.on('request', (request) => {
		const url = new URL(request.url());
		if (url.protocol.startsWith('http')) hosts.add(url.hostname);
	});

	await page.goto('/features');
	await expect.poll(() => views).toEqual([{ route: '/features', path: '/features' }]);
	// Links inside the app: the router changes route without loading the page again.
	await page.getByRole('link', { name: 'View Use Cases' }).click();
	await expect(page).toHaveURL(/\/use-cases$/);
	await page.getByRole('link', { name: 'Explore Features' }).click();
	await expect(page).toHaveURL(/\/features$/);
	await page.goBack();
	await expect(page).toHaveURL(/\/use-cases$/);
	await expect
		.poll(() => views)
		.toEqual([
			{ route: '/features', path: '/features' },
			{ route: '/use-cases', path: '/use-cases' },
			{ route: '/features', path: '/features' },
			{ route: '/use-cases', path: '/use-cases' }
		]);
	// A route with a parameter is named by its identifier.
	await page.goto('/shared/0123456789abcdef0123');
	await expect
		.poll(() => views.at(-1))
		.toEqual({ route: '/shared/[shareId]', path: '/shared/0123456789abcdef0123' });
	// Every request went to this machine.
	expect([...hosts].filter((h) => h !== '127.0.0.1' && h !== 'localhost')).toEqual([]);
});
