/**
 * `use:takeFocus`: a field the user is expected to type into takes the
 * keyboard as soon as it appears. The `autofocus` attribute does not do this
 * for a field shown after the page loaded while another control (the button
 * that opened it) holds the focus, so typed letters would still reach the
 * page's shortcuts.
 */
import type { ActionReturn } from 'svelte/action';

export function takeFocus(node: HTMLElement): ActionReturn {
	// Marked as well, since the router gives the focus back to an element
	// marked `autofocus` (and otherwise to the body) once a navigation ends,
	// which may be after this field appeared.
	node.autofocus = true;
	node.focus();
	return {};
}
