import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { DEFAULT_PDF_STATE, pdfState } from '$lib/stores/document';
import { toastStore } from '$lib/stores/toastStore';
import { setPdfJsModuleForTesting } from '$lib/utils/pdf/pdfRuntime';
import { layerPixelLimit } from '$lib/utils/pdf/pageDetail';
import PDFViewer, {
	backingRatio,
	launchWithoutAddress,
	linkDocumentName,
	viewerTitle,
	zoomedIn,
	zoomedOut
} from './PDFViewer.svelte';

describe('zoom steps', () => {
	it.each([
		['in from 9.5 stops at 10', zoomedIn(9.5), 10],
		['in from 10 stays 10', zoomedIn(10), 10],
		['in from 1', zoomedIn(1), 1.2],
		['out from 0.11 stops at 0.1', zoomedOut(0.11), 0.1],
		['out from 0.1 stays 0.1', zoomedOut(0.1), 0.1],
		['wheel in from 1', zoomedIn(1, 1.1), 1.1],
		['wheel out from 1.1', zoomedOut(1.1, 1.1), 1]
	])('%s', (_name, actual, expected) => {
		expect(actual).toBeCloseTo(expected, 10);
	});
});

describe('names and titles', () => {
	it.each([
		['https://x.org/papers/Report%20A.pdf', 'Report%20A.pdf'],
		['https://x.org/papers/file', 'file.pdf'],
		['https://x.org/papers/SCAN.PDF', 'SCAN.PDF'],
		['https://x.org/papers/', 'document.pdf'],
		['not a link', 'document.pdf']
	])('link %s is named %s', (link, name) => {
		expect(linkDocumentName(link)).toBe(name);
	});

	it.each([
		['  Annual Report  ', 'x.pdf', 'Annual Report - VantirPDF'],
		['   ', 'Budget.PDF', 'Budget - VantirPDF'],
		[undefined, 'document.pdf', 'document - VantirPDF'],
		[42, 'a.pdf', 'a - VantirPDF']
	])('metadata %j with %s gives %s', (meta, name, title) => {
		expect(viewerTitle(meta, name)).toBe(title);
	});

	it('marks the fetched address so the site skips its redirect', () => {
		expect(launchWithoutAddress('https://x.org/a.pdf?b=1')).toBe(
			'https://x.org/a.pdf?b=1&ignore-vantirpdf-redirect=true'
		);
		expect(launchWithoutAddress('https://x.org/a.pdf?ignore-vantirpdf-redirect=no')).toBe(
			'https://x.org/a.pdf?ignore-vantirpdf-redirect=true'
		);
	});

	it('keeps the device ratio unless the backing store would be huge', () => {
		expect(backingRatio(612, 792, 2)).toBe(2);
		expect(backingRatio(612, 792, 0)).toBe(1);
		const r = backingRatio(6120, 7920, 2);
		expect(r).toBeLessThan(2);
		expect(6120 * 7920 * r * r).toBeLessThanOrEqual(2 ** 26 + 1);
	});
});

// ---------------------------------------------------------------------------
// The component over a stand-in PDF.js: renders are slow (each waits for the
// test to release it), so requests pile up while one runs.

interface RenderCall {
	page: number;
	scale: number;
	/** Set for a drawing of a part of the page: [1, 0, 0, 1, −left, −top]. */
	transform?: number[];
	/** The canvas drawn into: null for a part of the page. */
	canvas?: HTMLCanvasElement | null;
	/** Drawn for a page ahead (its canvas was marked so when the drawing started). */
	ahead: boolean;
	cancelled?: boolean;
	release: () => void;
}

function fakeDocument(numPages: number, calls: RenderCall[]) {
	return {
		numPages,
		getMetadata: async () => ({ info: { Title: 'Fixture Title' } }),
		destroy: vi.fn(async () => {}),
		getPage: async (n: number) => ({
			// Pages are objects of the file (PDF.js's stand-in for an unreadable tree has no ref).
			ref: { num: 3 + n, gen: 0 },
			getViewport: ({ scale }: { scale: number }) => ({
				width: 612 * scale,
				height: 792 * scale,
				scale
			}),
			render: ({
				viewport,
				transform,
				canvas
			}: {
				viewport: { scale: number };
				transform?: number[];
				canvas?: HTMLCanvasElement | null;
			}) => {
				let release = () => {};
				const promise = new Promise<void>((ok) => (release = ok));
				const ahead = Boolean(canvas?.dataset.ahead);
				const call: RenderCall = {
					page: n,
					scale: viewport.scale,
					transform,
					canvas,
					ahead,
					release
				};
				calls.push(call);
				return { promise, cancel: () => (call.cancelled = true) };
			}
		})
	};
}

/** A 2D context that accepts everything (jsdom has none). */
function permissiveContext(): CanvasRenderingContext2D {
	return new Proxy({} as Record<string | symbol, unknown>, {
		get: (target, key) => (key in target ? target[key] : () => undefined),
		set: (target, key, value) => {
			target[key] = value;
			return true;
		}
	}) as unknown as CanvasRenderingContext2D;
}

describe('PDFViewer', () => {
	let calls: RenderCall[];

	beforeEach(() => {
		calls = [];
		pdfState.set({ ...DEFAULT_PDF_STATE });
		toastStore.clearAll();
		vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
			() => permissiveContext() as never
		);
		// The container is 892 px high: a US Letter page fits at exactly 1.
		vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(892);
		vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(1264);
		const doc = fakeDocument(5, calls);
		setPdfJsModuleForTesting({
			getDocument: () => ({ promise: Promise.resolve(doc) }),
			GlobalWorkerOptions: {}
		} as unknown as typeof import('pdfjs-dist'));
	});

	afterEach(() => {
		setPdfJsModuleForTesting(null);
		vi.restoreAllMocks();
	});

	/** Lets every render that is waiting finish, until none is left. */
	async function settle() {
		for (let i = 0; i < 50; i++) {
			await new Promise((r) => setTimeout(r, 0));
			const open = calls.filter((c) => c.release);
			if (!open.length) continue;
			for (const c of open) {
				const release = c.release;
				(c as Partial<RenderCall>).release = undefined;
				release();
			}
		}
	}

	async function openViewer() {
		const file = new File(['%PDF-1.4'], 'Fixture.pdf', { type: 'application/pdf' });
		Object.defineProperty(file, 'arrayBuffer', {
			value: async () => new TextEncoder().encode('%PDF-1.4').buffer
		});
		const view = render(PDFViewer, { pdfFile: file });
		await waitFor(() => expect(calls.length).toBeGreaterThan(0));
		await settle();
		return view;
	}

	it('fits a new US Letter document to 892 − 100 px: scale 1, page 1 of 5, 100%', async () => {
		const view = await openViewer();
		expect(get(pdfState)).toMatchObject({ currentPage: 1, totalPages: 5, scale: 1 });
		expect(get(pdfState).isLoading).toBe(false);
		expect(view.getByTestId('zoom-level').textContent).toBe('100%');
		expect(document.title).toBe('Fixture Title - VantirPDF');
	});

	it('coalesces requests made during a render: the last page and zoom show', async () => {
		const view = await openViewer();
		const viewer = view.component as unknown as {
			zoomIn(): Promise<void>;
			goToPage(n: number): Promise<void>;
			resetZoom(): Promise<void>;
		};
		const before = calls.length;
		const done = [viewer.zoomIn(), viewer.zoomIn(), viewer.goToPage(4), viewer.zoomIn()];
		await settle();
		await Promise.all(done);
		// Drawings for the view (pages drawn ahead are marked as such).
		const made = calls.slice(before).filter((c) => !c.ahead);
		// One render started at once, the rest merged into one more.
		expect(made.length).toBeLessThanOrEqual(2);
		expect(made.at(-1)).toMatchObject({ page: 4 });
		expect(made.at(-1)!.scale).toBeCloseTo(1.2 ** 3, 10);
		expect(get(pdfState).currentPage).toBe(4);
		expect(get(pdfState).scale).toBeCloseTo(1.2 ** 3, 10);
		expect(view.getByTestId('zoom-level').textContent).toBe('173%');
		await Promise.all([viewer.resetZoom(), settle()]);
		expect(get(pdfState).scale).toBe(1.2);
		expect(view.getByTestId('zoom-level').textContent).toBe('120%');
	});

	it('ignores pages out of range and keeps the zoom bounds across steps', async () => {
		const view = await openViewer();
		const viewer = view.component as unknown as {
			goToPage(n: number): Promise<void>;
			zoomOut(): Promise<void>;
		};
		await Promise.all([viewer.goToPage(0), viewer.goToPage(6), settle()]);
		expect(get(pdfState).currentPage).toBe(1);
		for (let i = 0; i < 30; i++) void viewer.zoomOut();
		await settle();
		expect(get(pdfState).scale).toBe(0.1);
	});

	it('past the canvas limit: the page canvas keeps its size, the part in view is drawn over it', async () => {
		const view = await openViewer();
		const viewer = view.component as unknown as {
			zoomIn(): Promise<void>;
			zoomOut(): Promise<void>;
		};
		while (get(pdfState).scale < 10) await Promise.all([viewer.zoomIn(), settle()]);
		const pageCanvas = view.getByTestId('page-canvas') as HTMLCanvasElement;
		const limit = layerPixelLimit({ width: 1264, height: 892 }, 1);
		expect(pageCanvas.width * pageCanvas.height).toBeLessThanOrEqual(limit);
		expect(pageCanvas.width / pageCanvas.height).toBeCloseTo(612 / 792, 2);
		expect(pageCanvas.style.width).toBe('6120px');

		// The last drawing: the part in view at full density, placed where it belongs.
		const part = calls.at(-1)!;
		expect(part.scale).toBe(10);
		const [left, top] = [-part.transform![4], -part.transform![5]];
		const shown = view.getByTestId('page-detail').querySelector('canvas[data-shown="true"]');
		expect(shown).toBeInstanceOf(HTMLCanvasElement);
		const detail = shown as HTMLCanvasElement;
		// The view shows the page's middle: (6120 − 1264) / 2 = 2428, (7920 − 892) / 2 = 3514.
		expect(left).toBeLessThanOrEqual(2428);
		expect(top).toBeLessThanOrEqual(3514);
		expect(left + detail.width).toBeGreaterThanOrEqual(2428 + 1264);
		expect(top + detail.height).toBeGreaterThanOrEqual(3514 + 892);
		expect(detail.width * detail.height).toBeLessThanOrEqual(limit);
		expect(parseFloat(detail.style.left)).toBeCloseTo((left / 6120) * 100, 6);
		expect(parseFloat(detail.style.width)).toBeCloseTo((detail.width / 6120) * 100, 6);
		expect(pageCanvas.getAttribute('data-sharp')).toBe('true');

		// A further step past the limit draws only the part in view again.
		const before = calls.length;
		const rendered = Number(pageCanvas.getAttribute('data-rendered'));
		await Promise.all([viewer.zoomOut(), settle()]);
		const made = calls.slice(before);
		expect(made).toHaveLength(1);
		expect(made[0].transform).toBeDefined();
		expect(made[0].scale).toBeCloseTo(10 / 1.2, 10);
		expect(Number(pageCanvas.getAttribute('data-rendered'))).toBe(rendered + 1);
		expect(view.getByTestId('zoom-level').textContent).toBe('833%');

		// A request made while the part is being drawn cancels that drawing; the newest zoom shows.
		const pending = viewer.zoomIn();
		await waitFor(() => expect(calls.length).toBe(before + 2));
		const superseded = calls.at(-1)!;
		const last = viewer.zoomIn();
		expect(superseded.cancelled).toBe(true);
		await Promise.all([pending, last, settle()]);
		expect(calls.at(-1)!.cancelled).toBeUndefined();
		expect(get(pdfState).scale).toBe(10);
		expect(view.getByTestId('zoom-level').textContent).toBe('1000%');
	});

	it('Ctrl+wheel over the view zooms by 1.1 and goes no further', async () => {
		const view = await openViewer();
		const windowWheel = vi.fn();
		window.addEventListener('wheel', windowWheel);
		const container = view.getByTestId('pdf-viewer');
		const up = new WheelEvent('wheel', {
			deltaY: -100,
			ctrlKey: true,
			bubbles: true,
			cancelable: true
		});
		container.dispatchEvent(up);
		await settle();
		expect(up.defaultPrevented).toBe(true);
		expect(get(pdfState).scale).toBeCloseTo(1.1, 10);
		container.dispatchEvent(new WheelEvent('wheel', { deltaY: 0, ctrlKey: true, bubbles: true }));
		await settle();
		expect(get(pdfState).scale).toBeCloseTo(1, 10); // no vertical delta zooms out
		const plain = new WheelEvent('wheel', { deltaY: -100, bubbles: true, cancelable: true });
		container.dispatchEvent(plain);
		expect(plain.defaultPrevented).toBe(false);
		expect(windowWheel).toHaveBeenCalledTimes(1); // only the plain wheel event
		window.removeEventListener('wheel', windowWheel);
	});

	it('a failed link load leaves one lasting error with the launch action', async () => {
		setPdfJsModuleForTesting({
			getDocument: () => ({ promise: Promise.resolve(fakeDocument(1, calls)) }),
			GlobalWorkerOptions: {}
		} as unknown as typeof import('pdfjs-dist'));
		vi.stubGlobal(
			'fetch',
			vi.fn(async () => new Response('<html></html>', { status: 200 }))
		);
		toastStore.info('Old', 'an older toast');
		render(PDFViewer, { pdfFile: 'https://files.example.org/x.pdf' });
		await waitFor(() => expect(get(toastStore).some((t) => t.type === 'error')).toBe(true));
		const toasts = get(toastStore);
		expect(toasts).toHaveLength(1);
		expect(toasts[0]).toMatchObject({
			type: 'error',
			title: 'PDF Loading Failed',
			duration: 0,
			message:
				"Unable to load this PDF due to restrictions from the host website. The server doesn't allow loading PDFs through external tools like VantirPDF."
		});
		expect(toasts[0].actions?.map((a) => a.label)).toEqual(['Launch Without VantirPDF']);
		expect(get(pdfState).isLoading).toBe(false);
		vi.unstubAllGlobals();
	});

	it('removing the view destroys its document and clears it from the shared state', async () => {
		const view = await openViewer();
		const doc = get(pdfState).document as unknown as { destroy: ReturnType<typeof vi.fn> };
		expect(doc).not.toBeNull();
		view.unmount();
		expect(doc.destroy).toHaveBeenCalled();
		expect(get(pdfState)).toMatchObject({ document: null, totalPages: 0 });
	});
});
