// PDF.js draws a page piece by piece, one piece an animation frame, so that a
// page drawn on screen shows as it progresses. The page view draws into
// hidden canvases and shows one only when it is complete, so that pacing
// buys nothing; and without a GPU every frame in which anything on screen
// changed re-composites the window, blurred panels included, which with a
// turn's own changes held a page ahead several such frames. Drawings here run
// as fast as the worker's instructions arrive, still yielding to other tasks
// between pieces (PDF.js stops after about 15 ms) so that keys and pointer
// events are not held up.
import type { RenderTask } from 'pdfjs-dist';

const queue: (() => void)[] = [];
let channel: MessageChannel | null = null;

/** Runs `next` in a task of its own: after input and other tasks, with no wait for a frame. */
export function afterOtherTasks(next: () => void): void {
	if (typeof MessageChannel === 'undefined') {
		setTimeout(next, 0);
		return;
	}
	if (!channel) {
		channel = new MessageChannel();
		channel.port1.onmessage = () => queue.shift()?.();
	}
	queue.push(next);
	channel.port2.postMessage(null);
}

/** Lets `task` (just started) draw without waiting for animation frames. */
export function drawUnpaced(task: RenderTask): RenderTask {
	const internal = (task as unknown as { _internalRenderTask?: Record<string, unknown> })
		._internalRenderTask;
	// A PDF.js field, not part of its typed interface: where a later version
	// lacks it the drawing is simply paced by frames again.
	if (internal && typeof internal._useRequestAnimationFrame === 'boolean') {
		internal._useRequestAnimationFrame = false;
	}
	task.onContinue = (next: () => void) => afterOtherTasks(next);
	return task;
}
