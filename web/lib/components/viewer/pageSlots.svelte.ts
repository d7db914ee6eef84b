// The page view's page canvases: which one shows and what it holds, the
// pages drawn ahead on the hidden ones, the page being drawn for the view,
// and the pages PDF.js may let go once none of them needs a page any more.
import type { PDFDocumentProxy } from 'pdfjs-dist';
import type { DocumentSession } from '$lib/utils/pdf/documentSession.svelte';
import type { PDFManager } from '$lib/utils/pdf/pdfLoader';
import { pdfWork } from '$lib/utils/pdf/drawingQueue';
import { holdPages, releasePage } from '$lib/utils/pdf/pageRelease';

/**
 * Pixels the pages drawn ahead may hold together (64 MiB at four bytes a
 * pixel): a fitted page a few million, so the pages either side of the shown
 * one; far into a page none is drawn ahead.
 */
export const AHEAD_PIXEL_BUDGET = 1 << 24;
/**
 * Pause after a page shows before its neighbours are drawn. None: the
 * worker prepares the next page while the shown one paints, and with a key
 * held the next page is wanted within a few frames.
 */
export const AHEAD_DELAY_MS = 0;
/**
 * Pause after a page shows at a new zoom before its neighbours are drawn at
 * that size: zoom steps come in runs, and each step would cancel and throw
 * away the neighbours of the last (two more page canvases held at each step).
 */
export const AHEAD_AFTER_ZOOM_MS = 500;

/**
 * Page canvases of the view: one is shown, the others hold the pages drawn
 * ahead and the page being drawn for the view. A turn shows another one
 * rather than copying its pixels: a copy out of the shown canvas waits for
 * the compositor and took longer than the turn itself.
 */
export const PAGE_SLOTS = [0, 1, 2, 3] as const;

/**
 * Pages looked up ahead of the reader, in the way they turn. Finding a page
 * is a round trip to the worker, which answers only between its other work
 * (a page's drawing instructions take it tens of milliseconds): asked for at
 * the turn, the page waited behind that work. A looked-up page costs little
 * memory and PDF.js keeps it for the document's life.
 */
export const LOOKUP_AHEAD = 12;

/** What a page canvas's pixels hold. */
export interface HeldPicture {
	doc: PDFDocumentProxy;
	page: number;
	width: number;
	height: number;
	/** Device pixels per page unit. */
	scale: number;
}

/** A page drawn (or being drawn) on a hidden page canvas, as the view would show it. */
export interface AheadPage {
	doc: PDFDocumentProxy;
	page: number;
	scale: number;
	/** Its page canvas, among `PAGE_SLOTS`. */
	slot: number;
	canvas: HTMLCanvasElement;
	job: AbortController;
	/** Whether the drawing finished. */
	done: Promise<boolean>;
	finished: boolean;
	/** Whether the queue has let the drawing start. */
	started: boolean;
}

/** A drawing the render pump waits for, cancelled when the reader has gone elsewhere. */
interface PumpDrawing {
	doc: PDFDocumentProxy;
	page: number;
	cancel: () => void;
}

/**
 * The pages to draw ahead of `page`, nearest first: the one the reader is
 * heading for (`direction` 1: the next one, -1: the previous one), then the
 * one behind.
 */
export function pagesAhead(page: number, total: number, direction: 1 | -1 = 1): number[] {
	return [page + direction, page - direction].filter((n) => n >= 1 && n <= total);
}

/** What the page canvases ask of the rest of the view. */
export interface PageSlotsHost {
	/** The open document and the page asked for. */
	readonly session: DocumentSession;
	readonly manager: PDFManager;
	/** Whether the view is drawing a requested page now (nothing is drawn ahead meanwhile). */
	rendering(): boolean;
	/** Whether the view draws the part in view apart, far into a page (nothing is drawn ahead then). */
	drawingDetail(): boolean;
}

export class PageSlots {
	private readonly host: PageSlotsHost;

	/** The page canvases, one for each of `PAGE_SLOTS`; the markup binds them. */
	readonly canvases: (HTMLCanvasElement | undefined)[] = $state(PAGE_SLOTS.map(() => undefined));
	/** The page canvas on screen. */
	shownSlot = $state(0);

	// What the canvases show now: page, its size in page units, the scale.
	shownPage = $state(1);
	pageUnits = $state({ width: 0, height: 0 });
	shownScale = $state(1);
	displayWidth = $state(0);
	displayHeight = $state(0);
	// Finished renders, shown on the page canvas for tests and benchmarks: each
	// one leaves the part of the page in view sharp.
	renderCount = $state(0);
	// The document the page canvas shows a page of.
	renderedDocument: PDFDocumentProxy | null = null;
	// What the page canvas's pixels hold, so a zoom past the layer limit
	// (where the canvas keeps its size and is only stretched) draws it again
	// only for another page.
	held: HeldPicture | null = null;

	// Neighbouring pages drawn ahead while the user reads, within AHEAD_PIXEL_BUDGET.
	private ahead: AheadPage[] = [];
	private aheadTimer: ReturnType<typeof setTimeout> | null = null;
	/** The density neighbours were last drawn ahead at; another one means the zoom changed. */
	private aheadDensity: number | null = null;
	/** The hidden page canvas the render pump draws into or waits on, until it shows. */
	private drawingSlot: number | null = null;
	/** What the render pump draws or waits for now. */
	private pumpDrawing: PumpDrawing | null = null;
	/** The way the reader last turned: ahead of the shown page, that side is drawn first. */
	direction: 1 | -1 = 1;
	// Pages of `drawnDocument` drawn here whose drawing data PDF.js still keeps.
	private drawnDocument: PDFDocumentProxy | null = null;
	// Bookkeeping, never shown: a plain set.
	// eslint-disable-next-line svelte/prefer-svelte-reactivity
	private readonly drawnPages = new Set<number>();

	constructor(host: PageSlotsHost) {
		this.host = host;
	}

	/** The page canvas on screen. */
	get shown(): HTMLCanvasElement | undefined {
		return this.canvases[this.shownSlot];
	}

	/** Cancels the drawing the render pump waits for when `left` says the reader has left it for good. */
	cancelLeft(left: (doc: PDFDocumentProxy, page: number) => boolean): void {
		const drawing = this.pumpDrawing;
		if (drawing && left(drawing.doc, drawing.page)) drawing.cancel();
	}

	/** The render pump is done with its drawing, shown or not. */
	endDrawing(): void {
		this.drawingSlot = null;
		this.pumpDrawing = null;
	}

	/**
	 * Asks the worker for the pages the reader is heading for beyond `page`
	 * (and the one behind), so that a turn to them need not wait for it.
	 */
	lookAhead(doc: PDFDocumentProxy, page: number): void {
		const pages = [page - this.direction];
		for (let i = 1; i <= LOOKUP_AHEAD; i++) pages.push(page + i * this.direction);
		// PDF.js asks the worker once a page; a page already found is answered
		// at once. They wait in the queue while a page asked for is drawn.
		const wanted = pages.filter((n) => n >= 1 && n <= doc.numPages);
		// Sent, not awaited: the drawing ahead follows them at once.
		pdfWork
			.run('ahead', async () => {
				for (const n of wanted) doc.getPage(n).catch(() => {});
			})
			.catch(() => {});
	}

	/** Page `n` of the current document is being drawn here: PDF.js keeps its data. */
	noteDrawn(n: number): void {
		const doc = this.host.session.document;
		if (!doc) return;
		if (doc !== this.drawnDocument) {
			// The previous document is destroyed with everything it kept.
			this.drawnDocument = doc;
			this.drawnPages.clear();
		}
		this.drawnPages.add(n);
	}

	/**
	 * Lets PDF.js drop the data of the pages drawn here that are neither
	 * asked for, shown, drawn ahead nor being drawn.
	 */
	releaseLeftBehind(): void {
		const doc = this.drawnDocument;
		if (!doc) return;
		const { document: current, currentPage } = this.host.session;
		// eslint-disable-next-line svelte/prefer-svelte-reactivity
		const keep = new Set<number>(this.ahead.filter((a) => a.doc === doc).map((a) => a.page));
		if (current === doc) keep.add(currentPage);
		if (this.held?.doc === doc) keep.add(this.held.page);
		if (this.pumpDrawing?.doc === doc) keep.add(this.pumpDrawing.page);
		if (this.renderedDocument === doc) keep.add(this.shownPage);
		holdPages(doc, this, keep);
		for (const n of this.drawnPages) {
			if (keep.has(n)) continue;
			this.drawnPages.delete(n);
			releasePage(doc, n);
		}
	}

	// ---------------------------------------------------------------------------
	// Drawing ahead

	/** Stops a drawing ahead that has not started yet. */
	cancelAheadTimer(): void {
		if (this.aheadTimer) clearTimeout(this.aheadTimer);
		this.aheadTimer = null;
	}

	/**
	 * After a page shows, its neighbours are drawn off screen at the same
	 * size: after a turn at once, after a zoom once the zoom has stayed put
	 * for AHEAD_AFTER_ZOOM_MS.
	 */
	scheduleAhead(): void {
		this.cancelAheadTimer();
		const density = this.held?.scale ?? null;
		const zoomed = this.aheadDensity !== null && density !== this.aheadDensity;
		const delay = zoomed ? AHEAD_AFTER_ZOOM_MS : AHEAD_DELAY_MS;
		// At once: the worker then reads the next page while the shown one is
		// painted, rather than after (a timer waits for the paint).
		if (delay === 0) {
			this.drawAhead();
			return;
		}
		this.aheadTimer = setTimeout(() => {
			this.aheadTimer = null;
			this.drawAhead();
		}, delay);
	}

	private drawAhead(): void {
		const held = this.held;
		const doc = this.host.session.document;
		// Only a page canvas at full density is drawn ahead: far into a page
		// the view draws the part in view, which a turn changes anyway.
		if (this.host.rendering() || !held || held.doc !== doc || this.host.drawingDetail()) return;
		const { scale } = held;
		this.aheadDensity = scale;
		const wanted = pagesAhead(held.page, doc.numPages, this.direction);
		this.dropAhead((a) => a.doc === doc && a.scale === scale && wanted.includes(a.page));
		this.releaseLeftBehind();
		// One at a time, nearest first: two at once would each take twice as long.
		if (this.ahead.some((a) => !a.finished)) return;
		let pixels = this.ahead.reduce((sum, a) => sum + a.canvas.width * a.canvas.height, 0);
		for (const page of wanted) {
			if (this.ahead.some((a) => a.page === page)) continue;
			// Neighbours are about the page's size; one that is not is measured as it is drawn.
			if (pixels + held.width * held.height > AHEAD_PIXEL_BUDGET) break;
			const slot = this.freeSlot();
			const canvas = slot === null ? undefined : this.canvases[slot];
			if (slot === null || !canvas) break;
			pixels += held.width * held.height;
			canvas.dataset.ahead = String(page);
			const job = new AbortController();
			const entry: AheadPage = {
				doc,
				page,
				scale,
				slot,
				canvas,
				job,
				done: Promise.resolve(false),
				finished: false,
				started: false
			};
			this.noteDrawn(page);
			entry.done = pdfWork
				.run(
					'ahead',
					() => {
						entry.started = true;
						return this.host.manager.renderPage(page, { scale, canvas, signal: job.signal });
					},
					job.signal
				)
				.then(() => (entry.finished = !job.signal.aborted))
				.catch(() => false);
			this.ahead.push(entry);
			// The next one once this one is drawn, unless a turn came first.
			void entry.done.then((finished) => {
				// A failed one is not tried again until the reader turns.
				if (!finished && !job.signal.aborted) this.ahead = this.ahead.filter((a) => a !== entry);
				else if (finished && !this.host.rendering() && !this.aheadTimer) this.drawAhead();
			});
			break;
		}
	}

	/** A page canvas neither shown, nor holding a page drawn ahead, nor being drawn into. */
	private freeSlot(): number | null {
		const used = [this.shownSlot, this.drawingSlot, ...this.ahead.map((a) => a.slot)];
		const slot = PAGE_SLOTS.find((n) => !used.includes(n) && this.canvases[n]);
		return slot ?? null;
	}

	/**
	 * Draws the page on a hidden page canvas, which shows it once the render
	 * completes. PDF.js draws a page in chunks, one a frame: drawn on screen,
	 * every chunk would make the compositor redraw whatever lies over the
	 * page, blurred panels included (without a GPU, several times the drawing
	 * itself). With every hidden canvas holding a page drawn ahead, the one
	 * farthest from this page gives its canvas up.
	 */
	async drawOffScreen(doc: PDFDocumentProxy, pageNumber: number, scale: number): Promise<number> {
		let slot = this.freeSlot();
		if (slot === null) {
			const farthest = [...this.ahead].sort(
				(a, b) => Math.abs(b.page - pageNumber) - Math.abs(a.page - pageNumber)
			)[0];
			if (!farthest) throw new Error('no page canvas');
			this.dropAhead((a) => a !== farthest);
			slot = farthest.slot;
		}
		const canvas = this.canvases[slot];
		if (!canvas) throw new Error('no page canvas');
		delete canvas.dataset.ahead;
		this.drawingSlot = slot;
		const job = new AbortController();
		this.pumpDrawing = { doc, page: pageNumber, cancel: () => job.abort() };
		this.noteDrawn(pageNumber);
		try {
			await this.host.manager.renderPage(pageNumber, { scale, canvas, signal: job.signal });
			if (job.signal.aborted) throw new Error('Rendering cancelled');
		} catch (error) {
			releaseCanvas(canvas);
			throw error;
		}
		return slot;
	}

	/** Cancels and lets go of the pages drawn ahead that `keep` refuses. */
	dropAhead(keep: (a: AheadPage) => boolean = () => false): void {
		this.ahead = this.ahead.filter((a) => {
			if (keep(a)) return true;
			a.job.abort();
			releaseCanvas(a.canvas);
			return false;
		});
	}

	/**
	 * The hidden page canvas that holds this page at this size, waiting for
	 * its drawing when it is under way; null when there is none.
	 */
	async takeAhead(
		doc: PDFDocumentProxy,
		page: number,
		scale: number,
		width: number,
		height: number
	): Promise<number | null> {
		const found = this.ahead.find((a) => a.doc === doc && a.page === page && a.scale === scale);
		if (!found) return null;
		this.ahead = this.ahead.filter((a) => a !== found);
		// Still waiting in the queue behind this very drawing: drawn afresh instead.
		if (!found.started) {
			found.job.abort();
			releaseCanvas(found.canvas);
			return null;
		}
		this.drawingSlot = found.slot;
		this.pumpDrawing = { doc, page, cancel: () => found.job.abort() };
		const finished = await found.done;
		const { canvas } = found;
		delete canvas.dataset.ahead;
		if (finished && canvas.width === width && canvas.height === height) return found.slot;
		releaseCanvas(canvas);
		this.drawingSlot = null;
		return null;
	}

	/**
	 * Shows the page canvas `slot`, which holds `holds`. The one it replaces
	 * stays drawn as a page ahead when it is a neighbour of the new page.
	 */
	showSlot(slot: number, holds: HeldPicture): void {
		const previous = this.held;
		const previousSlot = this.shownSlot;
		this.shownSlot = slot;
		this.held = holds;
		this.drawingSlot = null;
		if (previousSlot === slot) return;
		if (
			previous &&
			previous.doc === holds.doc &&
			previous.scale === holds.scale &&
			pagesAhead(holds.page, holds.doc.numPages, this.direction).includes(previous.page)
		) {
			this.keepAhead(previousSlot, previous);
		} else {
			const canvas = this.canvases[previousSlot];
			if (canvas) releaseCanvas(canvas);
		}
	}

	/** Keeps the finished drawing on page canvas `slot` as a page drawn ahead. */
	keepAhead(slot: number, held: HeldPicture): void {
		const canvas = this.canvases[slot];
		if (!canvas) return;
		if (this.ahead.some((a) => a.doc === held.doc && a.page === held.page)) {
			releaseCanvas(canvas);
			return;
		}
		canvas.dataset.ahead = String(held.page);
		this.ahead.push({
			doc: held.doc,
			page: held.page,
			scale: held.scale,
			slot,
			canvas,
			job: new AbortController(),
			done: Promise.resolve(true),
			finished: true,
			started: true
		});
	}

	/** Stops the drawings ahead and gives their canvases back. */
	destroy(): void {
		this.cancelAheadTimer();
		this.dropAhead();
	}
}

/** Gives a hidden canvas's pixels back at once rather than at the next collection. */
function releaseCanvas(canvas: HTMLCanvasElement): void {
	canvas.width = 0;
	canvas.height = 0;
	delete canvas.dataset.ahead;
}
