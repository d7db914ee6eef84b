/**
 * `use:dialogFocus`: keyboard focus for a modal panel. On mount the focus
 * moves to the panel's first control; Tab and Shift+Tab go round the panel's
 * controls instead of reaching the page dimmed behind it; on removal the
 * focus goes back to the control that had it before (the button that opened
 * the panel), when that is still in the page.
 */
import type { ActionReturn } from 'svelte/action';

const FOCUSABLE = [
	'a[href]',
	'button:not([disabled])',
	'input:not([disabled]):not([type="hidden"])',
	'select:not([disabled])',
	'textarea:not([disabled])',
	'[tabindex]:not([tabindex="-1"])'
].join(',');

export function dialogFocus(node: HTMLElement): ActionReturn {
	const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
	const controls = () => [...node.querySelectorAll<HTMLElement>(FOCUSABLE)];

	const onKeydown = (event: KeyboardEvent) => {
		if (event.key !== 'Tab' || event.defaultPrevented) return;
		const items = controls();
		const active = document.activeElement;
		const outside = !(active instanceof Node) || !node.contains(active);
		if (items.length === 0) {
			event.preventDefault();
			node.focus();
			return;
		}
		const first = items[0];
		const last = items[items.length - 1];
		if (event.shiftKey && (outside || active === first)) {
			event.preventDefault();
			last.focus();
		} else if (!event.shiftKey && (outside || active === last)) {
			event.preventDefault();
			first.focus();
		}
	};

	(controls()[0] ?? node).focus();
	document.addEventListener('keydown', onKeydown);
	return {
		destroy() {
			document.removeEventListener('keydown', onKeydown);
			const focus = document.activeElement;
			const focusLost = !focus || focus === document.body || node.contains(focus);
			if (opener?.isConnected && focusLost) opener.focus();
		}
	};
}
