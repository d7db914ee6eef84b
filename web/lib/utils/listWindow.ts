// Which rows of a long list of equal-height rows to keep in the page. A list
// of thousands of mounted rows costs seconds of style and layout on every
// frame; only the rows near the visible part are mounted, and a spacer of the
// full height keeps the scroll bar true.

export interface ListGeometry {
	/** Rows in the list. */
	count: number;
	/** Height of one row, in px. */
	rowHeight: number;
	/** Space between two rows, in px. */
	gap: number;
}

/** Height of all rows with the gaps between them. */
export function listHeight({ count, rowHeight, gap }: ListGeometry): number {
	return count > 0 ? count * rowHeight + (count - 1) * gap : 0;
}

/** Top of row `index` (0-based) within the rows. */
export function rowTop(index: number, { rowHeight, gap }: ListGeometry): number {
	return index * (rowHeight + gap);
}

/**
 * The 0-based rows [first, last] that touch the visible band from `scrollTop`
 * (measured from the rows' top) over `viewHeight` px, widened by `overscan`
 * rows on each side; null for an empty list. Before the list is measured
 * (height 0) the first row still counts as visible.
 */
export function visibleRows(
	geometry: ListGeometry,
	scrollTop: number,
	viewHeight: number,
	overscan = 0
): { first: number; last: number } | null {
	const { count, rowHeight, gap } = geometry;
	if (count <= 0) return null;
	const stride = rowHeight + gap;
	const top = Math.max(0, scrollTop);
	const bottom = top + Math.max(0, viewHeight);
	// A band that starts inside a gap begins with the next row.
	let first = Math.floor(top / stride);
	if (top - first * stride >= rowHeight && bottom > top) first += 1;
	let last = bottom > top ? Math.ceil(bottom / stride) - 1 : first;
	first = Math.min(count - 1, Math.max(0, first - overscan));
	last = Math.min(count - 1, Math.max(first, last + overscan));
	return { first, last };
}
