import { writable } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import {
	createPageViewClient,
	KEPT_VIEWS,
	PAGE_VIEW_OPTIONS,
	trackPageViews,
	type RoutedPage
} from './pageViews';

const at = (id: string | null, address: string): RoutedPage => ({
	route: { id },
	url: new URL(address, 'http://127.0.0.1:5173')
});

describe('page views', () => {
	it('starts in development mode, without automatic tracking, for SvelteKit', () => {
		expect(createPageViewClient().options).toEqual({
			mode: 'development',
			autoTrack: false,
			framework: 'sveltekit'
		});
		expect(PAGE_VIEW_OPTIONS.autoTrack).toBe(false);
	});

	it('hands one "pageview" per route change, with the route identifier and the path', () => {
		const log = vi.fn();
		const client = createPageViewClient(PAGE_VIEW_OPTIONS, log);
		const page = writable(at(null, '/'));
		const stop = trackPageViews(page, client);
		page.set(at('/', '/'));
		page.set(at('/', '/?again=1')); // a new visit of the same route and path: a view of its own
		page.set(at('/', '/?again=1'));
		page.set(at('/pdf/[url]', '/pdf/https%3A%2F%2Fexample.org%2Fa.pdf'));
		page.set(at('/features', '/features#top'));
		page.set(at(null, '/missing')); // no route: nothing
		page.set(at('/', '/'));
		stop();
		page.set(at('/help', '/help'));
		expect(client.views).toEqual([
			{ route: '/', path: '/' },
			{ route: '/', path: '/' },
			{ route: '/', path: '/' },
			{ route: '/pdf/[url]', path: '/pdf/https%3A%2F%2Fexample.org%2Fa.pdf' },
			{ route: '/features', path: '/features' },
			{ route: '/', path: '/' }
		]);
		expect(log).toHaveBeenCalledTimes(6);
		expect(log.mock.calls[3][0]).toBe(
			'[page view] {"route":"/pdf/[url]","path":"/pdf/https%3A%2F%2Fexample.org%2Fa.pdf"}'
		);
	});

	it('sends nothing off the machine and keeps a bounded list', () => {
		const fetchSpy = vi.spyOn(globalThis, 'fetch');
		const beacon = vi.fn();
		Object.defineProperty(navigator, 'sendBeacon', { value: beacon, configurable: true });
		const client = createPageViewClient(PAGE_VIEW_OPTIONS, () => {});
		for (let i = 0; i < KEPT_VIEWS + 20; i++) client.pageview({ route: '/', path: `/${i}` });
		expect(client.views).toHaveLength(KEPT_VIEWS);
		expect(client.views[0].path).toBe('/20');
		expect(fetchSpy).not.toHaveBeenCalled();
		expect(beacon).not.toHaveBeenCalled();
		fetchSpy.mockRestore();
	});
});
