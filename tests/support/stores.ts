// The stores as a new page load finds them: tool settings and the view state
// at their defaults, then the one start over whatever local storage holds.
import { afterEach } from 'vitest';
import { _resetStorageWarning } from '$lib/stores/autosave';
import { DEFAULT_DRAWING_STATE, drawingState } from '$lib/stores/tools';
import { DEFAULT_PDF_STATE, pdfState } from '$lib/stores/document';
import { startStores } from '$lib/stores/start';
import { toastStore } from '$lib/stores/toastStore';

let stop: (() => void) | null = null;

/** Restarts the stores as at a page load over the current local storage. */
export function pageLoad(): void {
	stop?.();
	drawingState.set({ ...DEFAULT_DRAWING_STATE });
	pdfState.set({ ...DEFAULT_PDF_STATE });
	_resetStorageWarning();
	toastStore.clearAll();
	stop = startStores();
}

afterEach(() => {
	stop?.();
	stop = null;
});
