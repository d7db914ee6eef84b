import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { writable } from 'svelte/store';
import { DEFAULT_PDF_STATE } from '$lib/stores/document';
import { PASSWORD_PROTECTED_MESSAGE, PDFManager, UNREADABLE_PAGES_MESSAGE } from './pdfLoader';
import { DocumentSession, ROUTE_HOLD_LIMIT_MS } from './documentSession.svelte';
import { setPdfJsModuleForTesting, startWorkerWhenIdle, warmUpWorker } from './pdfRuntime';
import { PDFLoadError } from './linkFetch';
import { openDocument } from '$lib/components/viewer/documentOpening';
import { relayA, respond, scriptedFetch } from '../../../../tests/support/scriptedFetch';

const PDF_BODY = '%PDF-1.7\n%fake body\n';

/** A session of its own, as a route's would be, for the openings started early. */
function newSession(): DocumentSession {
	return new DocumentSession({ state: writable({ ...DEFAULT_PDF_STATE }) });
}

/** A picked file (jsdom's File cannot hand out its bytes). */
function pickedFile(text: string, name: string): File {
	return Object.assign(new File([text], name, { type: 'application/pdf' }), {
		arrayBuffer: async () => new TextEncoder().encode(text).buffer
	});
}

/** Page 1's object number, as PDF.js gives it for a page of the file. */
const PAGE_ONE = { num: 4, gen: 0 };

/** A stand-in for the PDF.js module: records what getDocument is handed. */
function fakePdfJs(opts: { fail?: Error } = {}) {
	const seen: Uint8Array[] = [];
	const handed: ArrayBufferLike[] = [];
	const doc = {
		numPages: 1,
		getPage: vi.fn(async (): Promise<object> => ({ ref: PAGE_ONE })),
		destroy: vi.fn(async () => {})
	};
	const getDocument = vi.fn((params: { data: Uint8Array }) => {
		seen.push(params.data.slice());
		handed.push(params.data.buffer);
		// PDF.js transfers the buffer to its worker: the caller's view goes dead.
		structuredClone(params.data.buffer, { transfer: [params.data.buffer as ArrayBuffer] });
		return { promise: opts.fail ? Promise.reject(opts.fail) : Promise.resolve(doc) };
	});
	const mod = { getDocument, GlobalWorkerOptions: { workerSrc: '' } };
	return { mod: mod as unknown as typeof import('pdfjs-dist'), getDocument, seen, handed, doc };
}

describe('PDFManager', () => {
	let session = newSession();
	beforeEach(() => {
		session = newSession();
	});
	afterEach(() => {
		setPdfJsModuleForTesting(null);
		vi.unstubAllGlobals();
		vi.useRealTimers();
	});

	it('hands PDF.js a copy of the bytes with the document options', async () => {
		const fake = fakePdfJs();
		setPdfJsModuleForTesting(fake.mod);
		const mine = new TextEncoder().encode(PDF_BODY);
		const manager = new PDFManager();
		await manager.loadFromBytes(mine);
		expect(mine.byteLength).toBe(PDF_BODY.length); // still attached
		expect(fake.handed[0]).not.toBe(mine.buffer);
		expect(new TextDecoder().decode(mine)).toBe(PDF_BODY);
		expect(fake.getDocument.mock.calls[0][0]).toMatchObject({
			cMapUrl: '/pdfjs/cmaps/',
			cMapPacked: true,
			isEvalSupported: false
		});
		expect(manager.document).toBe(fake.doc);
	});

	it('a file opened early is taken over by its page view: read and parsed once', async () => {
		const fake = fakePdfJs();
		const getPage = vi.fn(async (): Promise<object> => ({ ref: PAGE_ONE }));
		Object.assign(fake.doc, { getPage });
		setPdfJsModuleForTesting(fake.mod);
		const file = pickedFile(PDF_BODY, 'a.pdf');
		session.openEarly(file);
		session.openEarly(file); // the same file again changes nothing
		const manager = new PDFManager();
		expect(await session.openFile(manager, file)).toBe(fake.doc);
		expect(manager.document).toBe(fake.doc);
		expect(fake.getDocument).toHaveBeenCalledTimes(1);
		expect(getPage).toHaveBeenCalledWith(1);
		expect(new TextDecoder().decode(fake.seen[0])).toBe(PDF_BODY);
		// Taken once: a second view of the same File opens it anew.
		await session.openFile(new PDFManager(), file);
		expect(fake.getDocument).toHaveBeenCalledTimes(2);
		expect(fake.doc.destroy).not.toHaveBeenCalled();
	});

	it('opening another file early drops the first opening; a failure reaches the view', async () => {
		const fake = fakePdfJs();
		Object.assign(fake.doc, { getPage: async (): Promise<object> => ({ ref: PAGE_ONE }) });
		setPdfJsModuleForTesting(fake.mod);
		const first = pickedFile(PDF_BODY, 'a.pdf');
		const second = pickedFile(PDF_BODY, 'b.pdf');
		session.openEarly(first);
		session.openEarly(second);
		await vi.waitFor(() => expect(fake.doc.destroy).toHaveBeenCalledTimes(1));
		await session.openFile(new PDFManager(), first); // not taken over: opened anew
		expect(fake.getDocument).toHaveBeenCalledTimes(3);

		setPdfJsModuleForTesting(fakePdfJs({ fail: new Error('bad') }).mod);
		const broken = pickedFile('x', 'c.pdf');
		session.openEarly(broken);
		await expect(session.openFile(new PDFManager(), broken)).rejects.toThrow(
			'Failed to load PDF file'
		);
	});

	it('says why a file cannot be opened: a password, or pages that cannot be read', async () => {
		const password = Object.assign(new Error('No password given'), { name: 'PasswordException' });
		const cases: [string, ReturnType<typeof fakePdfJs>, string][] = [
			['password', fakePdfJs({ fail: password }), PASSWORD_PROTECTED_MESSAGE],
			['other', fakePdfJs({ fail: new Error('Invalid PDF structure.') }), 'Failed to load PDF file']
		];
		const brokenTree = fakePdfJs();
		brokenTree.doc.getPage.mockRejectedValue(
			new Error('Page dictionary kids object is not an array.')
		);
		cases.push(['broken page tree', brokenTree, UNREADABLE_PAGES_MESSAGE]);
		// A page tree PDF.js cannot read at all: one blank page that is no object of the file.
		const standIn = fakePdfJs();
		standIn.doc.getPage.mockResolvedValue({ ref: null });
		cases.push(['a stand-in page', standIn, UNREADABLE_PAGES_MESSAGE]);
		const noPages = fakePdfJs();
		noPages.doc.numPages = 0;
		cases.push(['no pages', noPages, UNREADABLE_PAGES_MESSAGE]);
		for (const [what, fake, message] of cases) {
			setPdfJsModuleForTesting(fake.mod);
			// Directly, and through an opening started before the route changed.
			const manager = new PDFManager();
			await expect(manager.loadFromFile(pickedFile(PDF_BODY, 'a.pdf')), what).rejects.toThrow(
				new Error(message)
			);
			expect(manager.document, what).toBeNull();
			const early = pickedFile(PDF_BODY, 'b.pdf');
			session.openEarly(early);
			await expect(session.openFile(new PDFManager(), early), what).rejects.toThrow(
				new Error(message)
			);
		}
		// A document without pages is let go at once.
		expect(brokenTree.doc.destroy).toHaveBeenCalled();
	});

	describe('openEarly holds the route change', () => {
		/** A fake page whose drawings are recorded; the document's page 1 arrives on `release`. */
		function slowPage(fake: ReturnType<typeof fakePdfJs>) {
			const drawings: { canvas: HTMLCanvasElement; task: Record<string, unknown> }[] = [];
			const page = {
				ref: PAGE_ONE,
				getViewport: ({ scale }: { scale: number }) => ({
					width: 600 * scale,
					height: 800 * scale
				}),
				render: vi.fn(({ canvas }: { canvas: HTMLCanvasElement }) => {
					const task = { promise: new Promise(() => {}), cancel: vi.fn(), onContinue: null };
					drawings.push({ canvas, task });
					return task;
				})
			};
			let release: () => void = () => {};
			const arrived = new Promise<void>((resolve) => (release = resolve));
			const getPage = vi.fn(async () => {
				await arrived;
				return page;
			});
			Object.assign(fake.doc, { getPage });
			return { page, drawings, release, getPage };
		}

		afterEach(() => vi.restoreAllMocks());

		it('until page 1 is parsed and its drawing requested; the view takes that request over', async () => {
			const fake = fakePdfJs();
			setPdfJsModuleForTesting(fake.mod);
			const { drawings, release } = slowPage(fake);
			const context = {
				clearRect: vi.fn()
			} as unknown as CanvasRenderingContext2D;
			vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(context as never);
			const file = pickedFile(PDF_BODY, 'a.pdf');
			let underWay = false;
			const early = session.openEarly(file).then(() => (underWay = true));
			await new Promise((resolve) => setTimeout(resolve, 20));
			expect(fake.getDocument).toHaveBeenCalledTimes(1); // parsing
			expect(underWay).toBe(false); // page 1 not there yet
			release();
			await early;
			// One drawing that never draws: a canvas of one pixel, paused from the start.
			expect(drawings).toHaveLength(1);
			expect([drawings[0].canvas.width, drawings[0].canvas.height]).toEqual([1, 1]);
			expect(drawings[0].task.onContinue).toBeTypeOf('function');

			// The view's own drawing comes first, then the paused one is let go.
			const manager = new PDFManager();
			expect(await session.openFile(manager, file)).toBe(fake.doc);
			const canvas = document.createElement('canvas');
			const cancel = drawings[0].task.cancel as ReturnType<typeof vi.fn>;
			const drawingsAtCancel: number[] = [];
			cancel.mockImplementation(() => drawingsAtCancel.push(drawings.length));
			void manager.renderPage(1, { scale: 1.5, canvas });
			await vi.waitFor(() => expect(drawingsAtCancel).toEqual([2]));
			expect(drawings[1].canvas).toBe(canvas);
			expect([canvas.width, canvas.height]).toEqual([900, 1200]);
		});

		it('no longer than the limit, and not at all past a failure', async () => {
			const fake = fakePdfJs();
			setPdfJsModuleForTesting(fake.mod);
			slowPage(fake); // page 1 never arrives
			vi.useFakeTimers();
			let underWay = false;
			void session.openEarly(pickedFile(PDF_BODY, 'slow.pdf')).then(() => (underWay = true));
			await vi.advanceTimersByTimeAsync(ROUTE_HOLD_LIMIT_MS - 1);
			expect(underWay).toBe(false);
			await vi.advanceTimersByTimeAsync(1);
			expect(underWay).toBe(true);
			vi.useRealTimers();

			const unreadable = Object.assign(new File(['x'], 'gone.pdf'), {
				arrayBuffer: async () => {
					throw new DOMException('The file is gone', 'NotReadableError');
				}
			});
			await session.openEarly(unreadable); // settles at once
			await expect(session.openFile(new PDFManager(), unreadable)).rejects.toThrow(
				'Failed to load PDF file'
			);
			expect(fake.getDocument).toHaveBeenCalledTimes(1);
		});
	});

	describe('warm-up of the idle worker', () => {
		function fakeWorker() {
			return { destroyed: false, promise: Promise.resolve() } as unknown as InstanceType<
				(typeof import('pdfjs-dist'))['PDFWorker']
			>;
		}

		it('opens a document of its own in the given worker, draws page 1 and lets it go', async () => {
			const fake = fakePdfJs();
			const page = {
				ref: PAGE_ONE,
				getViewport: vi.fn(() => ({ width: 300, height: 180 })),
				render: vi.fn(() => ({ promise: Promise.resolve() })),
				cleanup: vi.fn()
			};
			Object.assign(fake.doc, { getPage: vi.fn(async () => page) });
			setPdfJsModuleForTesting(fake.mod);
			const context = {} as CanvasRenderingContext2D;
			const getContext = vi
				.spyOn(HTMLCanvasElement.prototype, 'getContext')
				.mockReturnValue(context as never);
			const worker = fakeWorker();
			await warmUpWorker(fake.mod, worker);
			getContext.mockRestore();
			expect(fake.getDocument).toHaveBeenCalledTimes(1);
			const params = fake.getDocument.mock.calls[0][0] as { data: Uint8Array; worker: unknown };
			expect(params.worker).toBe(worker);
			expect(new TextDecoder().decode(fake.seen[0].subarray(0, 8))).toBe('%PDF-1.5');
			expect(page.render).toHaveBeenCalledWith(
				expect.objectContaining({ canvasContext: context, viewport: { width: 300, height: 180 } })
			);
			expect(page.cleanup).toHaveBeenCalled();
			expect(fake.doc.destroy).toHaveBeenCalledTimes(1);
		});

		it('a document asked for before the idle start uses the one worker the page ever starts', async () => {
			const fake = fakePdfJs();
			const started: unknown[] = [];
			const PDFWorker = vi.fn(function (this: object) {
				Object.assign(this, { destroyed: false, promise: Promise.resolve() });
				started.push(this);
			});
			Object.assign(fake.mod, { PDFWorker });
			setPdfJsModuleForTesting(fake.mod);
			const idle: (() => void)[] = [];
			vi.stubGlobal('requestIdleCallback', (run: () => void) => idle.push(run));
			try {
				// The start-up document comes while the page is still busy.
				startWorkerWhenIdle(fake.mod);
				await new PDFManager().loadFromBytes(new TextEncoder().encode(PDF_BODY));
				while (idle.length) {
					idle.shift()!();
					await Promise.resolve();
				}
				await new PDFManager().loadFromBytes(new TextEncoder().encode(PDF_BODY));
			} finally {
				vi.unstubAllGlobals();
			}
			expect(started).toHaveLength(1);
			const workers = fake.getDocument.mock.calls.map((c) => (c[0] as { worker?: unknown }).worker);
			expect(workers).toEqual([started[0], started[0]]);
		});

		it('stays out of the way of a document already asked for, and survives a failure', async () => {
			const fake = fakePdfJs();
			setPdfJsModuleForTesting(fake.mod);
			await new PDFManager().loadFromBytes(new TextEncoder().encode(PDF_BODY));
			await warmUpWorker(fake.mod, fakeWorker());
			expect(fake.getDocument).toHaveBeenCalledTimes(1); // the real one only

			const broken = fakePdfJs({ fail: new Error('Invalid PDF structure.') });
			setPdfJsModuleForTesting(broken.mod);
			await expect(warmUpWorker(broken.mod, fakeWorker())).resolves.toBeUndefined();
			expect(broken.getDocument).toHaveBeenCalledTimes(1);
		});
	});

	it('a sharing link opens as its direct download, fetched through the relays', async () => {
		const fake = fakePdfJs();
		setPdfJsModuleForTesting(fake.mod);
		const link = 'https://www.dropbox.com/scl/fi/id1/a.pdf?rlkey=R&dl=0';
		const direct = 'https://dl.dropboxusercontent.com/scl/fi/id1/a.pdf?rlkey=R&dl=1';
		const fetchImpl = scriptedFetch({ [relayA(direct)]: () => respond(PDF_BODY) });
		vi.stubGlobal('fetch', fetchImpl);
		const doc = await openDocument(new PDFManager(), link);
		expect(doc).toBe(fake.doc);
		expect(fetchImpl.mock.calls.map((c) => String(c[0]))).toEqual([direct, relayA(direct)]);
		expect(new TextDecoder().decode(fake.seen[0])).toBe(PDF_BODY);
	});

	it('loadFromUrl passes a PDFLoadError on and wraps other failures', async () => {
		setPdfJsModuleForTesting(fakePdfJs({ fail: new Error('Invalid PDF structure.') }).mod);
		vi.stubGlobal('fetch', scriptedFetch({ 'https://x.org/a.pdf': () => respond(PDF_BODY) }));
		const manager = new PDFManager();
		await expect(manager.loadFromUrl('https://x.org/a.pdf')).rejects.toThrow(
			'Failed to load PDF from URL: Invalid PDF structure.'
		);
		vi.stubGlobal('fetch', scriptedFetch({}));
		await expect(manager.loadFromUrl('https://x.org/b.pdf')).rejects.toBeInstanceOf(PDFLoadError);
		expect(manager.document).toBeNull(); // a failed load leaves the document as it was
	});

	it('fails a relative address before any fetch and without a retry', async () => {
		setPdfJsModuleForTesting(fakePdfJs().mod);
		const fetchImpl = scriptedFetch({});
		vi.stubGlobal('fetch', fetchImpl);
		const onRetry = vi.fn();
		const error = await new PDFManager().loadFromUrl('/docs/a.pdf', onRetry).catch((e) => e);
		expect(error).not.toBeInstanceOf(PDFLoadError);
		expect(error.message).toMatch(/^Failed to load PDF from URL: /);
		expect(fetchImpl).not.toHaveBeenCalled();
		expect(onRetry).not.toHaveBeenCalled();
	});

	it('loadFromFile reports any failure as "Failed to load PDF file"', async () => {
		setPdfJsModuleForTesting(fakePdfJs({ fail: new Error('bad') }).mod);
		const file = new File(['not a pdf'], 'x.pdf', { type: 'application/pdf' });
		await expect(new PDFManager().loadFromFile(file)).rejects.toThrow('Failed to load PDF file');
	});

	it('waits for the display layer, and gives up after 5 s', async () => {
		vi.useFakeTimers();
		const manager = new PDFManager();
		const late = manager.ensurePDFJSLoaded();
		await vi.advanceTimersByTimeAsync(1000);
		const fake = fakePdfJs();
		setPdfJsModuleForTesting(fake.mod);
		await vi.advanceTimersByTimeAsync(50);
		await expect(late).resolves.toBe(fake.mod);

		setPdfJsModuleForTesting(null);
		const never = manager.ensurePDFJSLoaded();
		const outcome = expect(never).rejects.toThrow('PDF.js failed to load within timeout');
		await vi.advanceTimersByTimeAsync(4950);
		await vi.advanceTimersByTimeAsync(50);
		await outcome;
	});

	it('renderPage without a document and renderPageToCanvas without a page fail plainly', async () => {
		const manager = new PDFManager();
		const canvas = document.createElement('canvas');
		await expect(manager.renderPage(1, { scale: 1, canvas })).rejects.toThrow(
			'No PDF document loaded'
		);
		await expect(manager.renderPageToCanvas(null, { canvas })).rejects.toThrow(
			'No page proxy provided'
		);
	});
});
