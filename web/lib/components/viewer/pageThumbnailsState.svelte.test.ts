import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pdfWork } from '$lib/utils/pdf/drawingQueue';
import { PageThumbnailsState } from './pageThumbnailsState.svelte';

/** A column over a document of `pages` pages, with the page shown and the panel's visibility. */
/** Pictures asked of the queue: the page and the signal that cancels its render. */
const asked = new Map<number, AbortSignal>();
let running: AbortSignal | undefined;

function column(pages: number) {
	const host = $state({ current: 1, visible: true });
	const doc = {
		numPages: pages,
		// A page that never arrives: the test sees which were asked for.
		getPage: (n: number) => {
			asked.set(n, running!);
			return new Promise(() => {});
		}
	} as never;
	let thumbs!: PageThumbnailsState;
	const stop = $effect.root(() => {
		thumbs = new PageThumbnailsState({
			document: () => doc,
			totalPages: () => pages,
			currentPage: () => host.current,
			isVisible: () => host.visible
		});
	});
	flushSync();
	return { thumbs, host, stop };
}

describe('the items mounted for a scroll position of the column', () => {
	// Items are 204 px tall, 12 px apart, 8 px below the column's top; two
	// more on each side of the view; the current page's item is the tab stop.
	it.each([
		['at the top', 100, 0, 500, 1, [1, 2, 3, 4, 5]],
		['before the column is measured', 100, 0, 0, 1, [1, 2, 3]],
		['scrolled down, the tab stop above kept', 100, 1000, 500, 1, [1, 3, 4, 5, 6, 7, 8, 9]],
		['scrolled down, the tab stop in view', 100, 1000, 500, 6, [3, 4, 5, 6, 7, 8, 9]],
		['scrolled past the end', 10, 5000, 500, 1, [1, 10]]
	])('%s', (_name, pages, scrollTop, viewHeight, current, expected) => {
		const { thumbs, host, stop } = column(pages);
		host.current = current;
		thumbs.scrollTop = scrollTop;
		thumbs.viewHeight = viewHeight;
		flushSync();
		expect(thumbs.pageNumbers).toEqual(expected);
		stop();
	});
});

describe('the pictures asked for as items come into and leave the view', () => {
	let report: (entries: { target: HTMLElement; isIntersecting: boolean }[]) => void;
	beforeEach(() => {
		asked.clear();
		vi.stubGlobal(
			'IntersectionObserver',
			class {
				constructor(callback: typeof report) {
					report = callback;
				}
				observe() {}
				unobserve() {}
				disconnect() {}
			}
		);
		vi.spyOn(pdfWork, 'run').mockImplementation((rank, work, signal) => {
			expect(rank).toBe('thumbnail');
			// The work asks the document for its page first: that names the page.
			running = signal;
			void work(signal!).catch(() => {});
			return new Promise(() => {});
		});
	});
	afterEach(() => {
		vi.unstubAllGlobals();
		vi.restoreAllMocks();
	});

	const placeholder = (page: number) => {
		const node = document.createElement('button');
		node.dataset.page = String(page);
		return node;
	};

	it('asks in the order pages came into view, only those in view, and cancels those scrolled away', async () => {
		const { thumbs, stop } = column(50);
		const nodes = new Map([4, 5, 6, 7].map((n) => [n, placeholder(n)]));
		for (const node of nodes.values()) thumbs.watch(node);
		thumbs.list = document.createElement('div');
		flushSync();
		await vi.waitFor(() => expect(report).toBeDefined(), { timeout: 30_000 });

		const seen = (n: number, inView = true) => ({ target: nodes.get(n)!, isIntersecting: inView });
		report([seen(6), seen(4), seen(7, false)]);
		await vi.waitFor(() => expect([...asked.keys()]).toEqual([6, 4]), { timeout: 30_000 });
		const six = asked.get(6)!;
		const four = asked.get(4)!;
		expect([six.aborted, four.aborted]).toEqual([false, false]);

		// Page 6 scrolls away: its render is cancelled, page 4's goes on.
		report([seen(6, false)]);
		expect([six.aborted, four.aborted]).toEqual([true, false]);
		// Page 4's placeholder leaves the mounted range: cancelled too.
		thumbs.unwatch(nodes.get(4)!);
		expect(four.aborted).toBe(true);
		// Page 5, never reported in view, was never asked for.
		expect(asked.has(5)).toBe(false);
		stop();
	});
});
