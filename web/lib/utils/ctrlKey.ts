// Whether the Ctrl key is held, shared by the page view (Ctrl-wheel zoom, the
// grab cursor) and the drawing canvas (its cursor). Listens to the document
// only while someone subscribes.
import { readable } from 'svelte/store';

export const ctrlHeld = readable(false, (set) => {
	if (typeof document === 'undefined') return;
	const onKey = (event: KeyboardEvent) => {
		if (event.key === 'Control') set(event.type === 'keydown');
	};
	document.addEventListener('keydown', onKey);
	document.addEventListener('keyup', onKey);
	return () => {
		document.removeEventListener('keydown', onKey);
		document.removeEventListener('keyup', onKey);
	};
});
