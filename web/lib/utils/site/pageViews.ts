// The page-view analytics client. The program ships no hosted analytics
// library: this small client of our own takes the same start options and the
// same "pageview" records, and in development mode (the only mode the
// program starts it in) it keeps them in memory and writes them to the
// console. It never sends anything off the machine.
import type { Readable } from 'svelte/store';

export interface PageView {
	route: string;
	path: string;
}

export interface PageViewOptions {
	mode: 'development' | 'production';
	/** Whether the client follows the address by itself; the program hands it every view. */
	autoTrack: boolean;
	framework: string;
}

export const PAGE_VIEW_OPTIONS: Readonly<PageViewOptions> = Object.freeze({
	mode: 'development',
	autoTrack: false,
	framework: 'sveltekit'
});

/** Views kept in memory; older ones are dropped. */
export const KEPT_VIEWS = 100;

export interface PageViewClient {
	readonly options: Readonly<PageViewOptions>;
	/** The latest views, oldest first (at most KEPT_VIEWS). */
	readonly views: readonly PageView[];
	pageview(view: PageView): void;
}

export function createPageViewClient(
	options: PageViewOptions = PAGE_VIEW_OPTIONS,
	log: (message: string) => void = (m) => console.debug(m)
): PageViewClient {
	const views: PageView[] = [];
	return {
		options: Object.freeze({ ...options }),
		views,
		pageview(view) {
			views.push({ route: view.route, path: view.path });
			if (views.length > KEPT_VIEWS) views.splice(0, views.length - KEPT_VIEWS);
			log(`[page view] ${JSON.stringify({ route: view.route, path: view.path })}`);
		}
	};
}

/** What the router's page store gives that a view needs. */
export interface RoutedPage {
	route: { id: string | null };
	url: URL;
}

/**
 * Hands the client one "pageview" per route change: every time the router's
 * page changes and has a route identifier, a visit to the same address again
 * included (the user came back to it). Gives the function that stops
 * following the page.
 */
export function trackPageViews(page: Readable<RoutedPage>, client: PageViewClient): () => void {
	return page.subscribe(({ route, url }) => {
		if (!route?.id) return;
		try {
			client.pageview({ route: route.id, path: url.pathname });
		} catch {
			// Usage reporting never interrupts the page.
		}
	});
}

let started: PageViewClient | null = null;

/** Starts the client once per page load and follows the router's page. */
export function startPageViewAnalytics(page: Readable<RoutedPage>): PageViewClient {
	if (started) return started;
	started = createPageViewClient(PAGE_VIEW_OPTIONS);
	trackPageViews(page, started);
	return started;
}
