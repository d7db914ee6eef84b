// Text measurement for text laid out in the page view the way the export
// picture lays it out: one 2-D context nobody sees, and a count of finished
// web-font loads, so what was measured with a fallback font is measured again.
import { readable } from 'svelte/store';
import type { TextMeasurer } from '$lib/annotations';

let context: CanvasRenderingContext2D | null | undefined;

/** Rough widths (half an em a character) where no 2-D context exists. */
function roughMeasurer(): TextMeasurer {
	let size = 16;
	return {
		get font() {
			return `${size}px sans-serif`;
		},
		set font(value: string) {
			size = parseFloat(value) || 16;
		},
		measureText: (text: string) => ({ width: text.length * size * 0.5 }) as TextMetrics
	};
}

/** The shared measuring context (created on first use). */
export function sharedTextMeasurer(): TextMeasurer {
	if (context === undefined) {
		try {
			context = document.createElement('canvas').getContext('2d');
		} catch {
			context = null;
		}
	}
	return context ?? roughMeasurer();
}

/** Goes up whenever the document finished loading web fonts. */
export const fontLoads = readable(0, (set) => {
	const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
	if (!fonts?.addEventListener) return;
	let count = 0;
	const bump = () => set(++count);
	fonts.addEventListener('loadingdone', bump);
	// Fonts that finished before anyone listened.
	void fonts.ready?.then(bump);
	return () => fonts.removeEventListener('loadingdone', bump);
});
