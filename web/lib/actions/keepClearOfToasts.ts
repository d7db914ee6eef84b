/**
 * `use:keepClearOfToasts`: marks an element that toasts must never
 * cover while it is in the page: an open menu, palette, panel or dialog, and
 * the bars that hold a page's controls. The toast stack reads the
 * marked elements' boxes and places itself beside them (`toastPlacement`).
 *
 * Put it on the element that is only present while the surface is open, so
 * mounting registers it and unmounting releases it; `enabled` false releases
 * it without unmounting.
 */
import { writable, type Readable } from 'svelte/store';
import type { ActionReturn } from 'svelte/action';

const areas = writable<ReadonlySet<Element>>(new Set());

/** The elements toasts keep clear of, as a new set after every change. */
export const keepClearAreas: Readable<ReadonlySet<Element>> = { subscribe: areas.subscribe };

function setMarked(node: Element, marked: boolean): void {
	areas.update((current) => {
		if (current.has(node) === marked) return current;
		const next = new Set(current);
		if (marked) next.add(node);
		else next.delete(node);
		return next;
	});
}

export function keepClearOfToasts(
	node: Element,
	enabled: boolean = true
): ActionReturn<boolean | undefined> {
	setMarked(node, enabled !== false);
	return {
		update(next) {
			setMarked(node, next !== false);
		},
		destroy() {
			setMarked(node, false);
		}
	};
}
