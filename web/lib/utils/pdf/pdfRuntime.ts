// PDF.js in this page: the display layer fetched as its own chunk, one
// worker shared by every document (started and warmed up while the page is
// idle), and the options every document is opened with.
import type { PDFDocumentProxy } from 'pdfjs-dist';
// The module worker of the same PDF.js version, emitted by the build beside
// this module under a content-hashed name.
import bundledWorker from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { drawApart, drawingDocument } from '$lib/utils/pdf/drawingDocument';
import { warmUpDocument } from '$lib/utils/pdf/pdfWarmUp';

export type PdfJsModule = typeof import('pdfjs-dist');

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
		if (context) {
			await drawApart(
				context,
				(c, canvasContext) => page.render({ canvas: c, canvasContext, viewport }),
				{ settings: PAGE_CONTEXT, canvas }
			);
		}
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
export async function readyWorker(mod: PdfJsModule): Promise<PdfWorker | undefined> {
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
export function documentOptions(bytes: Uint8Array, own = false) {
	return {
		data: own ? bytes : bytes.slice(),
		cMapUrl: PDFJS_CMAP_URL,
		cMapPacked: true,
		standardFontDataUrl: PDFJS_STANDARD_FONT_URL,
		isEvalSupported: false,
		// The pages' fonts go to a document apart from the interface's.
		ownerDocument: drawingDocument()
	};
}

/** Attributes of a page canvas's 2D context. */
export const PAGE_CONTEXT: CanvasRenderingContext2DSettings = {
	alpha: false,
	willReadFrequently: true
};

const LOAD_POLL_MS = 50;
const LOAD_POLL_LIMIT = 100;

/** True once the display layer has arrived. */
export function pdfJsReady(): boolean {
	return pdfjsLoaded && pdfjsLib !== null;
}

/** The display layer, once it has arrived (polled; rejects after five seconds). */
export function loadedPdfJs(): Promise<PdfJsModule> {
	if (pdfjsLoaded && pdfjsLib) return Promise.resolve(pdfjsLib);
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

/** A real document is being opened: the idle warm-up keeps out of its way from now on. */
export function noteDocumentRequested(): void {
	documentRequested = true;
}
