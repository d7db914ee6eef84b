// Where the toast column goes. Its usual place is the top right
// corner (centred in a narrow window); the places it must never cover are the
// open menus, palettes, panels and dialogs and the bars of page controls. The
// column takes the free place nearest its usual one, narrowing down to
// `minWidth` to fit beside a wide dialog. Only when no free place exists at
// all (a dialog filling a small window) does it go to the place that covers
// least, and then beneath the open surfaces (`under`), so that the surface
// stays usable and the toast readable wherever it is not covered.

export interface Box {
	left: number;
	top: number;
	right: number;
	bottom: number;
}

export interface PlacementInput {
	viewport: { width: number; height: number };
	/** Boxes to keep clear, in viewport pixels. */
	areas: readonly Box[];
	/** The column's height when laid out at a width. */
	heightAt: (width: number) => number;
	/** Distance from the viewport's edges; 24 px. */
	margin?: number;
	/** Space kept between the column and an area; 16 px. */
	gap?: number;
	maxWidth?: number;
	minWidth?: number;
	/** Below this viewport width the usual place is centred; 640 px. */
	narrowBelow?: number;
}

export interface Placement {
	left: number;
	top: number;
	width: number;
	/** No free place: the column lies beneath the open surfaces. */
	under: boolean;
}

const overlapArea = (a: Box, b: Box) =>
	Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left)) *
	Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

export function placeToasts(input: PlacementInput): Placement {
	const { viewport, heightAt } = input;
	const margin = input.margin ?? 24;
	const gap = input.gap ?? 16;
	const maxWidth = input.maxWidth ?? 384;
	const minWidth = Math.min(input.minWidth ?? 256, maxWidth);
	const narrow = viewport.width < (input.narrowBelow ?? 640);
	const areas = input.areas.filter((a) => a.right > a.left && a.bottom > a.top);

	const fullWidth = Math.max(0, Math.min(maxWidth, viewport.width - 2 * margin));
	const widths = [fullWidth];
	for (let w = fullWidth - 32; w > minWidth; w -= 32) widths.push(w);
	if (fullWidth > minWidth) widths.push(minWidth);

	let best: { placement: Placement; covered: number; distance: number } | null = null;
	for (const width of widths) {
		const height = heightAt(width);
		const maxLeft = Math.max(margin, viewport.width - margin - width);
		const maxTop = Math.max(margin, viewport.height - margin - height);
		const home = { left: narrow ? (viewport.width - width) / 2 : maxLeft, top: margin };

		const lefts = new Set([home.left, maxLeft, margin]);
		const tops = new Set([margin, maxTop]);
		for (const a of areas) {
			lefts.add(a.right + gap);
			lefts.add(a.left - gap - width);
			tops.add(a.bottom + gap);
			tops.add(a.top - gap - height);
		}
		let free: { placement: Placement; distance: number } | null = null;
		for (const rawLeft of lefts) {
			for (const rawTop of tops) {
				const left = clamp(rawLeft, margin, maxLeft);
				const top = clamp(rawTop, margin, maxTop);
				const box = { left, top, right: left + width, bottom: top + height };
				const covered = areas.reduce((sum, a) => sum + overlapArea(box, a), 0);
				// A sideways move counts double: the column stays by its edge if it can.
				const distance = 2 * Math.abs(left - home.left) + Math.abs(top - home.top);
				const placement = { left, top, width, under: false };
				if (covered === 0) {
					if (!free || distance < free.distance) free = { placement, distance };
				} else if (
					!best ||
					covered < best.covered ||
					(covered === best.covered && distance < best.distance)
				) {
					best = { placement: { ...placement, under: true }, covered, distance };
				}
			}
		}
		if (free) return free.placement;
	}
	return (
		best?.placement ?? {
			left: narrow ? (viewport.width - fullWidth) / 2 : viewport.width - margin - fullWidth,
			top: margin,
			width: fullWidth,
			under: false
		}
	);
}
