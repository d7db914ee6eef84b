// Where the toasts go. Their usual place is one column at the top
// right corner (centred in a narrow window), oldest at the top; the places
// they must never cover are the open menus, palettes, panels and dialogs and
// the bars of page controls. The toasts take the free place nearest their
// usual one, narrowing down to `minWidth` to fit beside a wide dialog, and
// flow into further columns when one column would not fit in the window, so
// that every toast is whole on screen. When no place is free of the open
// surfaces (a dialog filling a small window), they keep clear of the
// surfaces' controls only, lying over their text; only when even that is
// impossible do they cover the fewest controls. They always stay on top:
// a toast beneath a dialog's dimmed backdrop could not be read.

export interface Box {
	left: number;
	top: number;
	right: number;
	bottom: number;
}

export interface PlacementInput {
	viewport: { width: number; height: number };
	/** The open surfaces to keep clear, in viewport pixels. */
	areas: readonly Box[];
	/** The controls of those surfaces (buttons, fields, links), kept clear above all. */
	controls?: readonly Box[];
	/** The height of each toast, oldest first, when laid out at a width. */
	heightsAt: (width: number) => readonly number[];
	/** Distance from the viewport's edges; 24 px. */
	margin?: number;
	/** Space between toasts, and between them and an area; 16 px. */
	gap?: number;
	maxWidth?: number;
	minWidth?: number;
	/** Below this viewport width the usual place is centred; 640 px. */
	narrowBelow?: number;
}

export interface Placement {
	/** The block of all toasts. */
	left: number;
	top: number;
	/** The width of one column (each toast's width). */
	width: number;
	blockWidth: number;
	blockHeight: number;
	/** Each toast's corner, oldest first. */
	items: { left: number; top: number }[];
	/** What the toasts lie over: nothing, an open surface's text, or (no way round it) a control. */
	covers: 'nothing' | 'surfaces' | 'controls';
}

const overlapArea = (a: Box, b: Box) =>
	Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left)) *
	Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

/**
 * Stacks toasts of the given heights top to bottom into columns no taller
 * than `limit` (a toast taller than that gets a column of its own). Gives
 * each toast's column and offset from the block's top, and the block's height.
 */
export function packColumns(
	heights: readonly number[],
	limit: number,
	gap: number
): { columns: number; height: number; slots: { column: number; top: number }[] } {
	const slots: { column: number; top: number }[] = [];
	let column = 0;
	let top = 0;
	let height = 0;
	for (const h of heights) {
		if (top > 0 && top + h > limit) {
			column++;
			top = 0;
		}
		slots.push({ column, top });
		height = Math.max(height, top + h);
		top += h + gap;
	}
	return { columns: heights.length ? column + 1 : 0, height, slots };
}

interface Candidate {
	width: number;
	blockWidth: number;
	blockHeight: number;
	slots: { column: number; top: number }[];
}

export function placeToasts(input: PlacementInput): Placement {
	const { viewport, heightsAt } = input;
	const margin = input.margin ?? 24;
	const gap = input.gap ?? 16;
	const maxWidth = input.maxWidth ?? 384;
	const minWidth = Math.min(input.minWidth ?? 256, maxWidth);
	const narrow = viewport.width < (input.narrowBelow ?? 640);
	const valid = (a: Box) => a.right > a.left && a.bottom > a.top;
	const areas = input.areas.filter(valid);
	const controls = (input.controls ?? []).filter(valid);
	const room = { width: viewport.width - 2 * margin, height: viewport.height - 2 * margin };

	const fullWidth = Math.max(0, Math.min(maxWidth, room.width));
	const widths = [fullWidth];
	for (let w = fullWidth - 32; w > minWidth; w -= 32) widths.push(w);
	if (fullWidth > minWidth) widths.push(minWidth);

	// Column heights tried: the whole window, and the room left below or
	// above each surface (a bar at the top leaves less).
	const limits = new Set([room.height]);
	for (const a of areas) {
		limits.add(viewport.height - margin - (a.bottom + gap));
		limits.add(a.top - gap - margin);
	}
	const candidates: Candidate[] = [];
	for (const width of widths) {
		const heights = heightsAt(width);
		const seen = new Set<number>();
		for (const limit of [...limits].filter((l) => l > 0).sort((a, b) => b - a)) {
			const packed = packColumns(heights, limit, gap);
			if (seen.has(packed.columns)) continue;
			seen.add(packed.columns);
			const blockWidth = packed.columns * width + Math.max(0, packed.columns - 1) * gap;
			if (packed.columns > 1 && blockWidth > room.width) continue;
			candidates.push({ width, blockWidth, blockHeight: packed.height, slots: packed.slots });
		}
	}
	// Fewest columns first, then the widest toasts.
	candidates.sort(
		(a, b) =>
			a.slots.reduce((n, s) => Math.max(n, s.column), 0) -
				b.slots.reduce((n, s) => Math.max(n, s.column), 0) || b.width - a.width
	);

	const place = (c: Candidate, left: number, top: number, covers: Placement['covers']) => ({
		left,
		top,
		width: c.width,
		blockWidth: c.blockWidth,
		blockHeight: c.blockHeight,
		items: c.slots.map((s) => ({ left: left + s.column * (c.width + gap), top: top + s.top })),
		covers
	});

	// The positions worth trying for a block: the usual place, the window's
	// edges, and beside every box to keep clear.
	function positions(c: Candidate, around: readonly Box[]) {
		const maxLeft = Math.max(margin, viewport.width - margin - c.blockWidth);
		const maxTop = Math.max(margin, viewport.height - margin - c.blockHeight);
		const home = { left: narrow ? (viewport.width - c.blockWidth) / 2 : maxLeft, top: margin };
		const lefts = new Set([home.left, maxLeft, margin]);
		const tops = new Set([margin, maxTop]);
		for (const a of around) {
			lefts.add(a.right + gap);
			lefts.add(a.left - gap - c.blockWidth);
			tops.add(a.bottom + gap);
			tops.add(a.top - gap - c.blockHeight);
		}
		const out: { left: number; top: number; box: Box; distance: number }[] = [];
		for (const rawLeft of lefts) {
			for (const rawTop of tops) {
				const left = clamp(rawLeft, margin, maxLeft);
				const top = clamp(rawTop, margin, maxTop);
				const box = { left, top, right: left + c.blockWidth, bottom: top + c.blockHeight };
				// A sideways move counts double: the column stays by its edge if it can.
				const distance = 2 * Math.abs(left - home.left) + Math.abs(top - home.top);
				out.push({ left, top, box, distance });
			}
		}
		return out;
	}

	const covering = (box: Box, boxes: readonly Box[]) =>
		boxes.reduce((sum, a) => sum + overlapArea(box, a), 0);

	// Free of every surface; failing that, free of every control.
	for (const [keepClear, covers] of [
		[areas, 'nothing'],
		[controls, 'surfaces']
	] as const) {
		for (const c of candidates) {
			let free: { left: number; top: number; distance: number } | null = null;
			for (const p of positions(c, keepClear)) {
				if (covering(p.box, keepClear) === 0 && (!free || p.distance < free.distance)) free = p;
			}
			if (free) return place(c, free.left, free.top, covers);
		}
	}

	// No way round them: the fewest controls covered, and on top still.
	let best: { c: Candidate; left: number; top: number; covered: number; distance: number } | null =
		null;
	for (const c of candidates) {
		for (const p of positions(c, controls)) {
			const covered = covering(p.box, controls);
			if (
				!best ||
				covered < best.covered ||
				(covered === best.covered && p.distance < best.distance)
			)
				best = { c, left: p.left, top: p.top, covered, distance: p.distance };
		}
	}
	if (best) return place(best.c, best.left, best.top, 'controls');
	// Nothing to show.
	const left = narrow ? (viewport.width - fullWidth) / 2 : viewport.width - margin - fullWidth;
	return {
		left,
		top: margin,
		width: fullWidth,
		blockWidth: fullWidth,
		blockHeight: 0,
		items: [],
		covers: 'nothing'
	};
}
