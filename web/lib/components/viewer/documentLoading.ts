// Loading documents into the page view: one load at a time, the newest value
// handed over during a load loaded right after it, the previous document
// destroyed once the next one is in, and its first page fitted to the height.
// Until the frame that shows page 1, the document's page is all the window
// asks of PDF.js and all the main thread does: what else follows an opening
// (pages ahead, the navigator's pictures, the title, storing the file) waits.
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { FIT_HEIGHT_MARGIN } from '$lib/utils/limits';
import type { DocumentSession } from '$lib/utils/pdf/documentSession.svelte';
import { pdfWork } from '$lib/utils/pdf/drawingQueue';
import type { PDFManager } from '$lib/utils/pdf/pdfLoader';
import { trackError, trackPdfLoadTime, trackPdfUpload } from '$lib/utils/site/analytics';
import { openDocument, reportLoadFailure, setTitle } from './documentOpening';
import type { PageSlots } from './pageSlots.svelte';
import type { ViewFrame } from './viewFrame.svelte';

/** Longest wait for the frame that shows page 1 (no frames come while the window is hidden). */
export const FRAME_WAIT_LIMIT_MS = 500;

/**
 * Resolves once the frame holding what changed so far is on screen: the
 * second animation frame from now (the first runs before that frame is
 * drawn), or after FRAME_WAIT_LIMIT_MS.
 */
export function frameShown(): Promise<void> {
	return new Promise((resolve) => {
		const limit = setTimeout(resolve, FRAME_WAIT_LIMIT_MS);
		if (typeof requestAnimationFrame !== 'function') return;
		requestAnimationFrame(() =>
			requestAnimationFrame(() => {
				clearTimeout(limit);
				resolve();
			})
		);
	});
}

/** What loading asks of the rest of the view. */
export interface LoadHost {
	readonly session: DocumentSession;
	readonly manager: PDFManager;
	readonly frame: ViewFrame;
	readonly slots: PageSlots;
	/** Asks for the current page at `scale`; settles once it shows (or is superseded). */
	requestRender(scale: number): Promise<void>;
	/** Waits for the frame that shows what was drawn (`frameShown` unless given). */
	frameShown?: () => Promise<void>;
}

export class DocumentLoading {
	private readonly host: LoadHost;
	private readonly onFirstPageDrawn: ((source: File | string) => void) | undefined;

	// The pdfFile value of the load that ran last (also when it failed), so a
	// failed document is not retried until a new value arrives.
	private lastLoaded: File | string | null = null;
	private lastAttempted: File | string | null = null;
	private running = false;

	constructor(host: LoadHost, onFirstPageDrawn?: (source: File | string) => void) {
		this.host = host;
		this.onFirstPageDrawn = onFirstPageDrawn;
	}

	private async loadOnce(source: File | string): Promise<void> {
		// Other PDF.js work (pages ahead, the navigator's pictures) waits for
		// the frame that shows page 1.
		const release = pdfWork.hold('page');
		try {
			await this.openAndShow(source);
		} finally {
			release();
		}
	}

	private async openAndShow(source: File | string): Promise<void> {
		const { session, manager, frame, slots } = this.host;
		this.lastAttempted = source;
		const startedAt = performance.now();
		if (source instanceof File) trackPdfUpload(source);
		session.setLoading(true);
		let doc: PDFDocumentProxy;
		try {
			doc = await openDocument(manager, source, session);
		} catch (error) {
			session.setLoading(false);
			session.forgetFailedDocument();
			trackError(error, 'pdf_loading');
			reportLoadFailure(error);
			return;
		}
		// The old document's worker and caches go with it.
		session.adopt(doc, manager);
		this.lastLoaded = source;
		frame.pan = { x: 0, y: 0 };

		let scale = session.scale;
		try {
			const first = (await doc.getPage(1)).getViewport({ scale: 1 });
			const fit = (frame.heightForFit() - FIT_HEIGHT_MARGIN) / first.height;
			if (fit > 0 && Number.isFinite(fit)) scale = fit;
			session.setScale(scale);
			slots.displayWidth = first.width * scale;
			slots.displayHeight = first.height * scale;
		} catch {
			// keep the previous scale
		}
		await this.host.requestRender(scale);
		const drawn = slots.renderedDocument === doc;
		await (this.host.frameShown ?? frameShown)();
		if (drawn) this.onFirstPageDrawn?.(source);
		trackPdfLoadTime(startedAt, source instanceof File ? source : null);
		// The title waits for the first page: reading the metadata is one more
		// round trip to the worker.
		await setTitle(doc, source);
	}

	/** Whether `source` is a value the view has not loaded or tried yet. */
	isNewSource(source: File | string | null): source is File | string {
		return Boolean(source) && source !== this.lastLoaded && source !== this.lastAttempted;
	}

	/**
	 * Loads the newest source that `latest` gives while the view `ready()`; a
	 * value handed over during a load is loaded right after it.
	 */
	async loadLatest(latest: () => File | string | null, ready: () => boolean): Promise<void> {
		if (this.running) return;
		this.running = true;
		try {
			let source = latest();
			while (ready() && this.host.slots.shown && source && source !== this.lastAttempted) {
				if (source === this.lastLoaded) break;
				await this.loadOnce(source);
				source = latest();
			}
		} finally {
			this.running = false;
		}
	}
}
