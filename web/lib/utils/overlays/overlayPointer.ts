// Folder overlays/: what the annotation overlays share (pointer gestures, text measuring).
/**
 * Pointer handling the annotation overlays and their items have in common:
 * where a press falls inside the page, taking a press for a drag, following
 * the pointer across the whole document until the button comes up, and the
 * props every overlay and every item takes.
 */
import { get } from 'svelte/store';
import { pdfState } from '$lib/stores/document';

/** Props of an overlay that shows one kind of annotation of the shown page. */
export interface OverlayProps {
	/** Displayed page size in px. */
	containerWidth?: number;
	containerHeight?: number;
	/** Zoom. */
	scale?: number;
	viewOnlyMode?: boolean;
	/**
	 * The page whose picture the overlay lies over (the current page when not
	 * given): its records show and new ones land on it, so that the overlay
	 * changes with the picture rather than before it.
	 */
	pageNumber?: number;
}

/** Props of one annotation inside its overlay; changes go out through the callbacks. */
export interface OverlayItemProps<T> {
	containerWidth?: number;
	containerHeight?: number;
	viewOnlyMode?: boolean;
	onupdate?: (record: T) => void;
	ondelete?: (id: string) => void;
}

/** Where a mouse event falls inside an element's box (0,0 at its top-left corner). */
export function pointIn(
	element: Element | null | undefined,
	event: MouseEvent
): { x: number; y: number } {
	const rect = element?.getBoundingClientRect();
	return { x: event.clientX - (rect?.left ?? 0), y: event.clientY - (rect?.top ?? 0) };
}

/**
 * Where a press on the overlay's own empty area falls, when its tool may act
 * there (active, not view-only); null for a press on an item or a layer that
 * may not act.
 */
export function pressOnLayer(
	root: Element | null | undefined,
	event: MouseEvent,
	acting: boolean
): { x: number; y: number } | null {
	if (!root || event.target !== root || !acting) return null;
	return pointIn(root, event);
}

/**
 * Takes a press that starts a drag: only the primary button counts, and the
 * press then neither reaches the layers below nor starts a text selection.
 * False (the event left alone) for any other button.
 */
export function claimPress(event: MouseEvent): boolean {
	if (event.button !== 0) return false;
	event.preventDefault();
	event.stopPropagation();
	return true;
}

/** Document-wide mousemove and mouseup listeners; returns their removal. */
export function listenDocumentMouse(
	onMove: (event: MouseEvent) => void,
	onUp: (event: MouseEvent) => void
): () => void {
	document.addEventListener('mousemove', onMove);
	document.addEventListener('mouseup', onUp);
	return () => {
		document.removeEventListener('mousemove', onMove);
		document.removeEventListener('mouseup', onUp);
	};
}

/**
 * A drag that follows the pointer anywhere in the document once `start`ed,
 * until the button is released. `end` finishes it by hand as well (the
 * component going away mid-drag); `onEnd` runs either way.
 */
export function documentDrag(
	onMove: (event: MouseEvent) => void,
	onEnd: () => void
): { start: () => void; end: () => void } {
	let stop: (() => void) | null = null;
	function end(): void {
		onEnd();
		stop?.();
		stop = null;
	}
	return {
		start() {
			if (!stop) stop = listenDocumentMouse(onMove, end);
		},
		end
	};
}

/** How far the pointer has gone since the press that began a gesture, in px. */
export interface Travel {
	dx: number;
	dy: number;
}

/**
 * One press-and-drag on an item (a move, a resize, an arrow's end) with the
 * gesture's own start data: every pointer move until the button comes up
 * calls `onMove` with that data and the travel since the press. `begin`
 * claims the press (primary button only, see `claimPress`) and says whether
 * it did; `follow` starts without claiming it; `end` stops by hand as well
 * (the item going away mid-drag). `onEnd` runs when a gesture ends.
 */
export function pointerGesture<G>(
	onMove: (gesture: G, travel: Travel, event: MouseEvent) => void,
	onEnd: () => void = () => {}
): {
	begin: (event: MouseEvent, gesture: G) => boolean;
	follow: (event: MouseEvent, gesture: G) => void;
	end: () => void;
} {
	let current: { gesture: G; mouseX: number; mouseY: number } | null = null;
	const drag = documentDrag(
		(event) => {
			if (!current) return;
			const travel = { dx: event.clientX - current.mouseX, dy: event.clientY - current.mouseY };
			onMove(current.gesture, travel, event);
		},
		() => {
			current = null;
			onEnd();
		}
	);
	function follow(event: MouseEvent, gesture: G): void {
		current = { gesture, mouseX: event.clientX, mouseY: event.clientY };
		drag.start();
	}
	return {
		begin(event, gesture) {
			if (!claimPress(event)) return false;
			follow(event, gesture);
			return true;
		},
		follow,
		end: drag.end
	};
}

/**
 * The overlay's edits of its items, named as the items' callback props: none
 * in view-only mode, deletions from the shown page.
 */
export function overlayEdits<T>(
	viewOnly: () => boolean,
	update: (record: T) => void,
	remove: (id: string, pageNumber: number) => void,
	shownPage: () => number = () => get(pdfState).currentPage
): { onupdate: (record: T) => void; ondelete: (id: string) => void } {
	return {
		onupdate(record) {
			if (!viewOnly()) update(record);
		},
		ondelete(id) {
			if (!viewOnly()) remove(id, shownPage());
		}
	};
}
