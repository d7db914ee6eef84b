// PDF.js gives every font a page embeds to the document it draws for. Given
// to the interface's document, each new face made the browser lay out and
// repaint all of the interface's text and the layers holding it (about 20 ms
// of raster work a tile without a GPU) at every turn to a page with a new
// font. Pages are drawn instead for a document of their own, a hidden frame
// of the same origin: the faces go there, and so do the canvases PDF.js draws
// into (a canvas finds its fonts through the document it belongs to); a
// finished drawing is copied onto the page's canvas.
import type { RenderTask } from 'pdfjs-dist';

let frame: HTMLIFrameElement | null = null;
let apart = true;

/**
 * Whether pages are drawn for a document apart (the default). Unit tests
 * without a canvas implementation turn it off: they give the canvases they
 * pass fake contexts, which a frame's own canvases would not have.
 */
export function drawPagesApart(on: boolean): void {
	apart = on;
}

/**
 * The document page drawings belong to; undefined where there is no page or
 * drawing apart is off (PDF.js then uses the current document).
 */
export function drawingDocument(): Document | undefined {
	if (!apart || typeof document === 'undefined' || !document.body) return undefined;
	if (frame?.isConnected && frame.contentDocument) return frame.contentDocument;
	frame = document.createElement('iframe');
	frame.setAttribute('aria-hidden', 'true');
	frame.tabIndex = -1;
	frame.title = 'Page drawing';
	// Laid out (filters PDF.js defines in it need a layout) but never seen.
	Object.assign(frame.style, {
		position: 'fixed',
		left: '0',
		top: '0',
		width: '0',
		height: '0',
		border: '0',
		visibility: 'hidden',
		pointerEvents: 'none'
	});
	document.body.append(frame);
	return frame.contentDocument ?? undefined;
}

/** Something drawn by PDF.js onto a canvas's 2D context. */
export type Drawing = (canvas: HTMLCanvasElement, context: CanvasRenderingContext2D) => RenderTask;

/**
 * Draws with `draw` onto a canvas of the drawing document the size of
 * `canvas` (`target`'s own by default), placed by `target`'s current
 * transform, then copies the picture onto `target` (over what it holds). An
 * abort of `signal` cancels the drawing (it then fails). Where drawing apart
 * is off or its canvas has no 2D context, `draw` draws onto `target` itself.
 */
export async function drawApart(
	target: CanvasRenderingContext2D,
	draw: Drawing,
	{
		signal,
		settings,
		canvas = target.canvas
	}: {
		signal?: AbortSignal;
		settings?: CanvasRenderingContext2DSettings;
		canvas?: HTMLCanvasElement;
	} = {}
): Promise<void> {
	const scratch = drawingDocument()?.createElement('canvas');
	if (scratch) {
		scratch.width = canvas.width;
		scratch.height = canvas.height;
	}
	const context = scratch?.getContext('2d', settings) as CanvasRenderingContext2D | null;
	try {
		context?.setTransform(target.getTransform());
		const task = context && scratch ? draw(scratch, context) : draw(canvas, target);
		const cancel = () => task.cancel?.();
		signal?.addEventListener('abort', cancel, { once: true });
		try {
			await task.promise;
		} finally {
			signal?.removeEventListener('abort', cancel);
		}
		if (!scratch || !context) return;
		target.save();
		target.setTransform(1, 0, 0, 1, 0, 0);
		target.drawImage(scratch, 0, 0);
		target.restore();
	} finally {
		if (scratch) {
			scratch.width = 0;
			scratch.height = 0;
		}
	}
}
