import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, waitFor } from '@testing-library/svelte';
import { DEFAULT_PDF_STATE, pdfState } from '$lib/stores/document';
import PageThumbnails, {
	MAX_PICTURES,
	SPINNER_DELAY_MS,
	thumbnailPlacement,
	trimPictures
} from './PageThumbnails.svelte';

describe('a page fitted into the 120 × 160 thumbnail box', () => {
	it.each([
		// name, page width × height in page units, drawn width × height, offsets
		['US Letter', 612, 792, 120, 155.29, 0, 2.35],
		['US Letter landscape', 792, 612, 120, 92.73, 0, 33.64],
		['exactly 3:4', 300, 400, 120, 160, 0, 0],
		['a tall strip', 100, 1000, 16, 160, 52, 0],
		['A4', 595.28, 841.89, 113.13, 160, 3.43, 0]
	])('%s', (_name, w, h, width, height, x, y) => {
		const place = thumbnailPlacement(w, h);
		expect(place.width).toBeCloseTo(width, 2);
		expect(place.height).toBeCloseTo(height, 2);
		expect(place.x).toBeCloseTo(x, 2);
		expect(place.y).toBeCloseTo(y, 2);
		// The scale draws the page at exactly that size.
		expect(w * place.scale).toBeCloseTo(width, 2);
	});
});

describe('the pictures kept for a long document', () => {
	const pictures = (pages: number[]) =>
		new Map(pages.map((n) => [n, { width: 120, height: 160 } as HTMLCanvasElement]));

	it('keeps the latest MAX_PICTURES, dropping the oldest that are not on screen, and frees their pixels', () => {
		const pages = Array.from({ length: MAX_PICTURES + 3 }, (_, i) => i + 1);
		const cache = pictures(pages);
		const oldest = cache.get(1)!;
		// Page 2 is mounted in the column: it stays though it is among the oldest.
		expect(trimPictures(cache, (n) => n === 2)).toEqual([1, 3, 4]);
		expect(cache.size).toBe(MAX_PICTURES);
		expect(cache.has(2)).toBe(true);
		expect(cache.has(pages.at(-1)!)).toBe(true);
		expect([oldest.width, oldest.height]).toEqual([0, 0]);
	});

	it('drops nothing within the bound, and never a picture in use', () => {
		const cache = pictures([1, 2, 3]);
		expect(trimPictures(cache, () => false, 3)).toEqual([]);
		expect(trimPictures(cache, () => true, 1)).toEqual([]);
		expect([...cache.keys()]).toEqual([1, 2, 3]);
	});
});

describe('the placeholders while pictures are made', () => {
	/** Renders that wait for the test; page numbers in the order they started. */
	let releases: Map<number, () => void>;
	/** Pages the stand-in watcher reports as out of the column's view. */
	let outOfView: Set<number>;

	beforeEach(() => {
		releases = new Map();
		outOfView = new Set();
		vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
			() => new Proxy({}, { get: () => () => undefined }) as never
		);
		// The watcher reports each placeholder as soon as it is watched.
		class Watcher {
			constructor(private readonly report: (entries: unknown[]) => void) {}
			observe(target: HTMLElement) {
				const n = Number(target.dataset.page);
				queueMicrotask(() => this.report([{ target, isIntersecting: !outOfView.has(n) }]));
			}
			unobserve() {}
			disconnect() {}
		}
		vi.stubGlobal('IntersectionObserver', Watcher);
		vi.stubGlobal(
			'ResizeObserver',
			class {
				observe() {}
				unobserve() {}
				disconnect() {}
			}
		);
		const doc = {
			numPages: 5,
			getPage: async (n: number) => ({
				getViewport: ({ scale }: { scale: number }) => ({
					width: 612 * scale,
					height: 792 * scale
				}),
				render: () => ({
					promise: new Promise<void>((ok) => releases.set(n, ok)),
					cancel: () => {}
				})
			})
		};
		pdfState.set({ ...DEFAULT_PDF_STATE, document: doc as never, totalPages: 5 });
	});

	afterEach(() => {
		vi.unstubAllGlobals();
		vi.restoreAllMocks();
		pdfState.set({ ...DEFAULT_PDF_STATE });
	});

	const spinnerOf = (root: HTMLElement, n: number) =>
		root.querySelector(`[data-page-number="${n}"] .spinner`);

	it('a spinner turns only once its picture has been awaited a while, never out of view', async () => {
		// Pages 1 to 3 are mounted (the first in view and the overscan); 3 is out of view.
		outOfView.add(3);
		const { container } = render(PageThumbnails, { onPageSelect: () => {}, isVisible: true });
		await waitFor(() => expect(releases.has(1) && releases.has(2)).toBe(true));
		expect(releases.has(3)).toBe(false);
		// Drawn at once, no frame of the page is spent on a turning spinner.
		for (const n of [1, 2, 3])
			expect(spinnerOf(container, n)?.classList.contains('spinning')).toBe(false);

		releases.get(1)!();
		await new Promise((r) => setTimeout(r, SPINNER_DELAY_MS + 50));
		expect(container.querySelector('[data-page-number="1"] canvas')).not.toBeNull();
		// Page 2 is still awaited: it turns. Page 3 is not asked for: it stays still.
		expect(spinnerOf(container, 2)?.classList.contains('spinning')).toBe(true);
		expect(spinnerOf(container, 3)?.classList.contains('spinning')).toBe(false);

		releases.get(2)!();
		await waitFor(() =>
			expect(container.querySelector('[data-page-number="2"] canvas')).not.toBeNull()
		);
	});
});
