/**
 * `use:clickOutside`: calls `onOutside` for a click anywhere in the window
 * whose target lies neither inside the element nor inside one of `also`
 * (a panel shown elsewhere on the page that belongs to the same control).
 *
 * The listener sits on the window in the bubbling phase, so the control's own
 * click has already run: a toggle button inside the element opens its panel
 * and the same click does not close it again.
 */
import type { ActionReturn } from 'svelte/action';

export interface ClickOutsideOptions {
	onOutside: (event: MouseEvent) => void;
	/** Listen only while true (a closed panel needs no listener); default true. */
	enabled?: boolean;
	/** Further elements that count as inside. */
	also?: readonly (Element | null | undefined)[];
}

export function clickOutside(
	node: Element,
	options: ClickOutsideOptions
): ActionReturn<ClickOutsideOptions> {
	let current = options;
	const onClick = (event: MouseEvent) => {
		if (current.enabled === false) return;
		const target = event.target;
		if (!(target instanceof Node)) return;
		// A target removed by the control's own click (a menu entry that closed
		// its menu) is no longer in the document: it was inside, not outside.
		if (!target.isConnected) return;
		if (node.contains(target)) return;
		if (current.also?.some((el) => el?.contains(target))) return;
		current.onOutside(event);
	};
	window.addEventListener('click', onClick);
	return {
		update(next) {
			current = next;
		},
		destroy() {
			window.removeEventListener('click', onClick);
		}
	};
}
