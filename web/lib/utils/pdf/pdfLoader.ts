// Folder pdf/: documents through PDF.js (the worker, loading, page drawing, page text, canvas limits).
// The loading layer under the page view: brings PDF.js in, opens documents
// from files and links (with the relay fallbacks) and renders single pages.
import type { PDFDocumentProxy, PDFPageProxy, RenderTask } from 'pdfjs-dist';
import { CORS_RELAYS } from '$lib/config';
import { toDirectDownloadLink } from '$lib/utils/intake/dropbox';
// The module worker of the same PDF.js version, emitted by the build beside
// this module under a content-hashed name.
import bundledWorker from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { warmUpDocument } from '$lib/utils/pdf/pdfWarmUp';
import { drawUnpaced } from '$lib/utils/pdf/unpacedDrawing';

type PdfJsModule = typeof import('pdfjs-dist');

/** A static copy of the same worker (tools/copy-web-assets.mjs copies it in). */
export const PDFJS_FALLBACK_WORKER_URL = '/pdfjs/pdf.worker.mjs';
/** Served from web/static (tools/copy-web-assets.mjs copies them in). */
export const PDFJS_CMAP_URL = '/pdfjs/cmaps/';
export const PDFJS_STANDARD_FONT_URL = '/pdfjs/standard_fonts/';

/**
 * The worker's address, formed relative to this module's own address; the
 * static copy when that cannot be formed.
 */
export function pdfWorkerUrl(
	asset: string = bundledWorker,
	base: string = import.meta.url
): string {
	try {
		return new URL(asset, base).href;
	} catch {
		return PDFJS_FALLBACK_WORKER_URL;
	}
}

const LOAD_POLL_MS = 50;
const LOAD_POLL_LIMIT = 100;

let pdfjsLib: PdfJsModule | null = null;
let pdfjsLoaded = false;
// Set once a document starts opening: the warm-up then stays out of its way.
let documentRequested = false;

/**
 * WebKitGTK's streams are not async-iterable; PDF.js iterates them with
 * `for await`. Adds the iterator (and `values`) when missing.
 */
export function installReadableStreamIterator(target: typeof globalThis = globalThis): void {
	const Stream = target.ReadableStream as unknown as
		| { prototype: ReadableStream & Record<PropertyKey, unknown> }
		| undefined;
	if (!Stream || typeof Stream.prototype[Symbol.asyncIterator] === 'function') return;
	async function* values(this: ReadableStream, options?: { preventCancel?: boolean }) {
		const reader = this.getReader();
		let finished = false;
		try {
			while (true) {
				const { done, value } = await reader.read();
				if (done) {
					finished = true;
					return;
				}
				yield value;
			}
		} finally {
			// Leaving the loop early (break/throw) cancels the stream, as the standard does.
			if (!finished && !options?.preventCancel) await reader.cancel().catch(() => {});
			reader.releaseLock();
		}
	}
	Object.defineProperty(Stream.prototype, Symbol.asyncIterator, {
		value: values,
		writable: true,
		configurable: true
	});
	if (typeof Stream.prototype.values !== 'function') {
		Object.defineProperty(Stream.prototype, 'values', {
			value: values,
			writable: true,
			configurable: true
		});
	}
}

installReadableStreamIterator();

/** Test hook: install (or remove) the display layer without the lazy import. */
export function setPdfJsModuleForTesting(mod: PdfJsModule | null): void {
	pdfjsLib = mod;
	pdfjsLoaded = mod !== null;
	documentRequested = false;
	sharedWorker = null;
}

type PdfWorker = InstanceType<PdfJsModule['PDFWorker']>;

// One PDF.js worker for every document of the page, started while the page
// is idle so that the first document opened does not wait for the worker's
// script to arrive and start. Documents do not own it: destroying one leaves
// it running for the next.
let sharedWorker: PdfWorker | null = null;

function whenIdle(run: () => void): void {
	if (typeof window.requestIdleCallback === 'function') {
		window.requestIdleCallback(run, { timeout: 2000 });
	} else {
		setTimeout(run, 200);
	}
}

/**
 * The shared worker, started now if the idle start has not come yet (a
 * document named at start-up can be asked for first): a document never gets
 * a worker of its own beside it. Null when this PDF.js cannot start one.
 */
function sharedWorkerOf(mod: PdfJsModule): PdfWorker | null {
	if (sharedWorker && !sharedWorker.destroyed) return sharedWorker;
	sharedWorker = null;
	if (typeof mod.PDFWorker !== 'function') return null;
	try {
		sharedWorker = new mod.PDFWorker();
	} catch {
		// Each document then starts a worker of its own.
	}
	return sharedWorker;
}

export function startWorkerWhenIdle(mod: PdfJsModule): void {
	whenIdle(() => {
		if (sharedWorker) return;
		const worker = sharedWorkerOf(mod);
		worker?.promise.then(
			() => whenIdle(() => void warmUpWorker(mod, worker)),
			() => {}
		);
	});
}

/**
 * Opens and draws a small document of our own in the idle worker, so the
 * first real document meets compiled, warmed-up code on both threads.
 * Skipped once a real document has been asked for.
 */
export async function warmUpWorker(mod: PdfJsModule, worker: PdfWorker): Promise<void> {
	if (documentRequested || worker.destroyed) return;
	let doc: PDFDocumentProxy | null = null;
	const canvas = document.createElement('canvas');
	try {
		const data = await warmUpDocument();
		if (documentRequested) return;
		doc = await mod.getDocument({ ...documentOptions(data, true), worker }).promise;
		const page = await doc.getPage(1);
		const viewport = page.getViewport({ scale: 1 });
		canvas.width = Math.floor(viewport.width);
		canvas.height = Math.floor(viewport.height);
		const context = canvas.getContext('2d', PAGE_CONTEXT);
		if (context) await page.render({ canvas, canvasContext: context, viewport }).promise;
		page.cleanup();
	} catch {
		// Only a head start: the real document works without it.
	} finally {
		canvas.width = 0;
		canvas.height = 0;
		void doc?.destroy().catch(() => {});
	}
}

/**
 * PDF.js 5.4 keeps one page count for the whole window (its page mapper is a
 * singleton), set by whichever document loaded last, and refuses `getPage`
 * beyond it. With two documents open at once (the merge page, thumbnails
 * beside the viewer) the larger one then loses its later pages. We never move
 * pages through the mapper, so the bound is widened to the largest document
 * loaded so far; a page past a document's own end is still refused, by the
 * worker.
 */
function keepEachDocumentsPages(mod: PdfJsModule): void {
	const proto = mod.PagesMapper?.prototype as object | undefined;
	const own = proto && Object.getOwnPropertyDescriptor(proto, 'pagesNumber');
	if (!proto || !own?.get || !own.set || (own.get as { widened?: true }).widened) return;
	let largest = 0;
	const get = function (this: unknown) {
		return Math.max(own.get!.call(this) as number, largest);
	};
	Object.defineProperty(get, 'widened', { value: true });
	Object.defineProperty(proto, 'pagesNumber', {
		configurable: true,
		get,
		set(this: unknown, n: number) {
			largest = Math.max(largest, n);
			own.set!.call(this, n);
		}
	});
}

/** The shared worker once it has started; undefined when it has none or it failed. */
async function readyWorker(mod: PdfJsModule): Promise<PdfWorker | undefined> {
	const worker = sharedWorkerOf(mod);
	if (!worker) return undefined;
	try {
		await worker.promise;
		return worker;
	} catch {
		sharedWorker = null;
		return undefined;
	}
}

// The display layer is a separate chunk, fetched as soon as this module runs
// in a window. A failed import leaves the flag unset; loads then time out.
if (typeof window !== 'undefined' && import.meta.env?.MODE !== 'test') {
	import('pdfjs-dist')
		.then((mod) => {
			mod.GlobalWorkerOptions.workerSrc = pdfWorkerUrl();
			keepEachDocumentsPages(mod);
			pdfjsLib = mod;
			pdfjsLoaded = true;
			startWorkerWhenIdle(mod);
		})
		.catch(() => {});
}

/**
 * PDF.js transfers (detaches) the buffer it is given: bytes the caller keeps
 * go over as a copy, bytes made for the load (`own`) go over as they are.
 */
function documentOptions(bytes: Uint8Array, own = false) {
	return {
		data: own ? bytes : bytes.slice(),
		cMapUrl: PDFJS_CMAP_URL,
		cMapPacked: true,
		standardFontDataUrl: PDFJS_STANDARD_FONT_URL,
		isEvalSupported: false
	};
}

export class PDFLoadError extends Error {
	attempts: number;
	originalUrl: string;
	constructor(message: string, attempts: number, originalUrl: string) {
		super(message);
		this.name = 'PDFLoadError';
		this.attempts = attempts;
		this.originalUrl = originalUrl;
	}
}

export type RetryCallback = (attempt: number, attemptCount: number) => void;

export const PASSWORD_PROTECTED_MESSAGE =
	'This PDF is protected by a password, so it cannot be opened here.';
export const UNREADABLE_PAGES_MESSAGE =
	"This PDF's pages cannot be read: the file is damaged (its page list is broken).";

/** PDF.js asks for a password: the document is encrypted with a user password. */
function isPasswordError(error: unknown): boolean {
	return (error as { name?: unknown } | null)?.name === 'PasswordException';
}

/** A document whose page list cannot be read opens without pages, or with one that is not there. */
class UnreadablePagesError extends Error {}

/** What a failed opening tells the user: why, where that is known. */
function openFailureMessage(error: unknown, otherwise: string): string {
	if (isPasswordError(error)) return PASSWORD_PROTECTED_MESSAGE;
	if (error instanceof UnreadablePagesError) return UNREADABLE_PAGES_MESSAGE;
	return otherwise;
}

function errorMessage(error: unknown): string {
	return error instanceof Error ? error.message : String(error);
}

/** The fetch attempts for a link, in order: direct, then each relay. */
export function relayAttempts(address: string): string[] {
	const url = new URL(address);
	const encoded = encodeURIComponent(address);
	const attempts = [address, ...CORS_RELAYS.filter(Boolean).map((prefix) => prefix + encoded)];
	const loopback = url.hostname.includes('localhost') || url.hostname.includes('127.0.0.1');
	return loopback ? attempts.slice(0, 2) : attempts;
}

async function fetchPdfOnce(address: string, fetchImpl: typeof fetch): Promise<Uint8Array> {
	const response = await fetchImpl(address);
	if (!response.ok) throw new Error(`HTTP ${response.status}: ${response.statusText}`);
	const bytes = new Uint8Array(await response.arrayBuffer());
	if (
		bytes.length < 4 ||
		bytes[0] !== 0x25 ||
		bytes[1] !== 0x50 ||
		bytes[2] !== 0x44 ||
		bytes[3] !== 0x46
	) {
		throw new Error('Response is not a valid PDF');
	}
	return bytes;
}

/**
 * Fetches a (rewritten) link directly, then through the relays, one attempt
 * after the other; the first body that starts with "%PDF" wins.
 */
export async function fetchPdfWithRelays(
	address: string,
	onRetry?: RetryCallback,
	fetchImpl: typeof fetch = (...args) => fetch(...args)
): Promise<Uint8Array> {
	const attempts = relayAttempts(address);
	let lastError: unknown = null;
	for (let i = 0; i < attempts.length; i++) {
		if (i > 0) onRetry?.(i + 1, attempts.length);
		try {
			return await fetchPdfOnce(attempts[i], fetchImpl);
		} catch (error) {
			lastError = error;
		}
	}
	throw new PDFLoadError(
		`Failed to load PDF after ${attempts.length} attempts: ${errorMessage(lastError)}`,
		attempts.length,
		address
	);
}

// A file handed from one route to the next starts opening at once, while
// the next route is fetched and mounted; its page view takes the opening
// over. One at a time; one nobody takes is dropped after a while.
const EARLY_OPENING_TTL_MS = 60_000;
let earlyOpening: {
	file: File;
	opening: Promise<PDFDocumentProxy>;
	timer: ReturnType<typeof setTimeout>;
} | null = null;

function dropEarlyOpening(destroy: boolean): void {
	if (!earlyOpening) return;
	clearTimeout(earlyOpening.timer);
	if (destroy) void earlyOpening.opening.then((doc) => doc.destroy()).catch(() => {});
	earlyOpening = null;
}

/** Longest time a route change waits for an early opening (see openEarly). */
export const ROUTE_HOLD_LIMIT_MS = 1000;

/**
 * Starts opening a picked file before the page view that will show it
 * exists. Resolves once the worker has parsed it and is at work on page 1's
 * drawing instructions, once the opening failed, or after
 * ROUTE_HOLD_LIMIT_MS: the caller holds the route change until then. The
 * change keeps the main thread busy for a while, and the worker would
 * otherwise wait for it twice: for the bytes and for the request of page 1.
 */
export function openEarly(file: File): Promise<void> {
	// Before the display layer has arrived the view waits for it anyway.
	if (!pdfjsLoaded || earlyOpening?.file === file) return Promise.resolve();
	dropEarlyOpening(true);
	let ready: () => void = () => {};
	const underWay = new Promise<void>((resolve) => (ready = resolve));
	const limit = setTimeout(() => ready(), ROUTE_HOLD_LIMIT_MS);
	const opening = new PDFManager().loadFromFile(file).then(async (doc) => {
		// Page 1 is what the view asks for first.
		const page = await doc.getPage(1).catch(() => null);
		if (page) requestDrawingInstructions(doc, page);
		return doc;
	});
	// The taker reports a failure.
	opening
		.catch(() => {})
		.finally(() => {
			clearTimeout(limit);
			ready();
		});
	const timer = setTimeout(() => dropEarlyOpening(true), EARLY_OPENING_TTL_MS);
	earlyOpening = { file, opening, timer };
	return underWay;
}

// The worker turns a page into drawing instructions (parsing its content,
// converting its fonts) before anything is drawn; for a large manual's first
// page that is most of the time to the first picture. PDF.js keeps one set of
// instructions per page for every drawing of it, so an early opening starts
// a drawing of page 1 that never draws (paused from the start, into a canvas
// of one pixel): the worker works on the instructions while the route
// changes, and the page view's own drawing takes them up wherever the worker
// has got. The paused drawing is cancelled once the view draws.
const pausedDrawings = new WeakMap<PDFDocumentProxy, RenderTask>();

function requestDrawingInstructions(doc: PDFDocumentProxy, page: PDFPageProxy): void {
	try {
		const canvas = document.createElement('canvas');
		canvas.width = 1;
		canvas.height = 1;
		const context = canvas.getContext('2d');
		if (!context) return;
		const task = page.render({
			canvas,
			canvasContext: context,
			viewport: page.getViewport({ scale: 1 })
		});
		task.onContinue = () => {}; // never draws
		task.promise.catch(() => {}); // cancelled
		pausedDrawings.set(doc, task);
	} catch {
		// The view then asks for the instructions itself.
	}
}

/** Cancels a paused drawing of the document, after the view's drawing has taken its instructions. */
function releasePausedDrawing(doc: PDFDocumentProxy): void {
	const task = pausedDrawings.get(doc);
	if (!task) return;
	pausedDrawings.delete(doc);
	task.cancel();
}

function takeEarlyOpening(file: File): Promise<PDFDocumentProxy> | null {
	if (earlyOpening?.file !== file) return null;
	const { opening } = earlyOpening;
	dropEarlyOpening(false);
	return opening;
}

/** Attributes of a page canvas's 2D context. */
export const PAGE_CONTEXT: CanvasRenderingContext2DSettings = {
	alpha: false,
	willReadFrequently: true
};

export class PDFManager {
	document: PDFDocumentProxy | null = null;

	async ensurePDFJSLoaded(): Promise<PdfJsModule> {
		if (pdfjsLoaded && pdfjsLib) return pdfjsLib;
		return new Promise((resolve, reject) => {
			let checks = 0;
			const timer = setInterval(() => {
				checks++;
				if (pdfjsLoaded && pdfjsLib) {
					clearInterval(timer);
					resolve(pdfjsLib);
				} else if (checks >= LOAD_POLL_LIMIT) {
					clearInterval(timer);
					reject(new Error('PDF.js failed to load within timeout'));
				}
			}, LOAD_POLL_MS);
		});
	}

	private async open(lib: PdfJsModule, bytes: Uint8Array, own = false): Promise<PDFDocumentProxy> {
		documentRequested = true;
		const worker = await readyWorker(lib);
		const task = lib.getDocument({ ...documentOptions(bytes, own), worker });
		const doc = await task.promise;
		// PDF.js opens a document whose page tree is broken and counts its
		// pages, but cannot give page 1: the view would show a blank page as
		// if all were well. (The page is asked for first anyway, and kept.)
		try {
			if (doc.numPages < 1) throw new Error('no pages');
			await doc.getPage(1);
		} catch {
			void doc.destroy().catch(() => {});
			throw new UnreadablePagesError(UNREADABLE_PAGES_MESSAGE);
		}
		this.document = doc;
		return doc;
	}

	async loadFromFile(file: File): Promise<PDFDocumentProxy> {
		const early = takeEarlyOpening(file);
		if (early) {
			try {
				const doc = await early;
				this.document = doc;
				return doc;
			} catch (error) {
				// Opened by loadFromFile itself: its message already says why.
				throw new Error(error instanceof Error ? error.message : 'Failed to load PDF file');
			}
		}
		const lib = await this.ensurePDFJSLoaded();
		try {
			// Read once; the buffer goes to the worker without a further copy.
			const bytes = new Uint8Array(await file.arrayBuffer());
			return await this.open(lib, bytes, true);
		} catch (error) {
			throw new Error(openFailureMessage(error, 'Failed to load PDF file'));
		}
	}

	/** Opens bytes already in memory (a fetched body, a generated document). */
	async loadFromBytes(bytes: Uint8Array): Promise<PDFDocumentProxy> {
		const lib = await this.ensurePDFJSLoaded();
		return this.open(lib, bytes);
	}

	async loadFromUrl(address: string, onRetry?: RetryCallback): Promise<PDFDocumentProxy> {
		const lib = await this.ensurePDFJSLoaded();
		try {
			const bytes = await fetchPdfWithRelays(toDirectDownloadLink(address), onRetry);
			return await this.open(lib, bytes, true);
		} catch (error) {
			if (error instanceof PDFLoadError) throw error;
			throw new Error(
				openFailureMessage(error, `Failed to load PDF from URL: ${errorMessage(error)}`)
			);
		}
	}

	/**
	 * Draws the whole page at `scale` into the canvas, sized to it. Aborting
	 * `signal` cancels the drawing; the promise then rejects.
	 */
	async renderPage(
		pageNumber: number,
		{ scale, canvas, signal }: { scale: number; canvas: HTMLCanvasElement; signal?: AbortSignal }
	): Promise<void> {
		const doc = this.document;
		if (!doc) throw new Error('No PDF document loaded');
		try {
			const page = await doc.getPage(pageNumber);
			const viewport = page.getViewport({ scale });
			// The context PDF.js's own viewer draws pages into: opaque and kept
			// in memory (a canvas on the GPU is far slower to draw a page into
			// where rendering is done in software).
			const context = canvas.getContext('2d', PAGE_CONTEXT);
			if (!context) throw new Error('no 2D context');
			canvas.width = Math.floor(viewport.width);
			canvas.height = Math.floor(viewport.height);
			context.clearRect(0, 0, canvas.width, canvas.height);
			if (signal?.aborted) throw new Error('Rendering cancelled');
			const task = drawUnpaced(page.render({ canvas, canvasContext: context, viewport }));
			releasePausedDrawing(doc);
			const cancel = () => task.cancel?.();
			signal?.addEventListener('abort', cancel, { once: true });
			try {
				await task.promise;
			} finally {
				signal?.removeEventListener('abort', cancel);
			}
		} catch {
			throw new Error(`Failed to render page ${pageNumber}`);
		}
	}

	/**
	 * Renders a rectangle of the page at `scale` (device pixels of the page
	 * drawn at that scale, origin at its top-left) into the canvas, sized to
	 * the rectangle. Aborting `signal` cancels the drawing; the promise then
	 * rejects.
	 */
	async renderPageRegion(
		pageNumber: number,
		{
			scale,
			canvas,
			region,
			signal
		}: {
			scale: number;
			canvas: HTMLCanvasElement;
			region: { x: number; y: number; width: number; height: number };
			signal?: AbortSignal;
		}
	): Promise<void> {
		const doc = this.document;
		if (!doc) throw new Error('No PDF document loaded');
		const page = await doc.getPage(pageNumber);
		if (signal?.aborted) throw new Error('Rendering cancelled');
		const context = canvas.getContext('2d', PAGE_CONTEXT);
		if (!context) throw new Error(`Failed to render page ${pageNumber}`);
		canvas.width = Math.max(1, Math.floor(region.width));
		canvas.height = Math.max(1, Math.floor(region.height));
		const task = drawUnpaced(
			page.render({
				canvas: null,
				canvasContext: context,
				viewport: page.getViewport({ scale }),
				transform: [1, 0, 0, 1, -region.x, -region.y]
			})
		);
		releasePausedDrawing(doc);
		const cancel = () => task.cancel?.();
		signal?.addEventListener('abort', cancel, { once: true });
		try {
			await task.promise;
		} finally {
			signal?.removeEventListener('abort', cancel);
		}
	}

	/** Renders at scale 1 into the canvas as it is: callers size it and scale the context. */
	async renderPageToCanvas(
		page: PDFPageProxy | null | undefined,
		{ canvas }: { canvas: HTMLCanvasElement; scale?: number }
	): Promise<void> {
		if (!page) throw new Error('No page proxy provided');
		try {
			const context = canvas.getContext('2d');
			if (!context) throw new Error('no 2D context');
			const viewport = page.getViewport({ scale: 1 });
			// canvas: null keeps PDF.js from resizing the canvas or resetting its transform.
			await page.render({ canvas: null, canvasContext: context, viewport }).promise;
		} catch {
			throw new Error('Failed to render page to canvas');
		}
	}

	destroy(): void {
		const doc = this.document;
		this.document = null;
		doc?.destroy().catch(() => {});
	}
}
