/**
 * `use:takeFocus`: a field the user is expected to type into takes the
 * keyboard as soon as it appears. The `autofocus` attribute does not do this
 * for a field shown after the page loaded while another control (the button
 * that opened it) holds the focus, so typed letters would still reach the
 * page's shortcuts.
 */
import type { ActionReturn } from 'svelte/action';

export function takeFocus(node: HTMLElement): ActionReturn {
	node.focus();
	return {};
}
