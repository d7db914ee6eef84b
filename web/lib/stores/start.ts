// The one start of the stores, called by the root layout before any route
// mounts: importing a store does no work of its own.
import { startAnnotationStore } from './autosave';
import { initTheme } from './theme';

let running: (() => void) | null = null;

/**
 * Restores the last document's annotations, attaches their autosave and
 * applies the theme. Starting again first stops the previous start. Returns
 * the stop.
 */
export function startStores(): () => void {
	running?.();
	const stops = [startAnnotationStore(), initTheme()];
	const stop = () => {
		stops.forEach((s) => s());
		if (running === stop) running = null;
	};
	running = stop;
	return stop;
}
