// Timing to the screen for the page-view benches. A change to the page (a
// canvas shown, a page scrolled to) is on screen once the frame that follows
// it has been produced: the time taken is that of the second animation
// frame after the change (the first runs before the frame holding the change
// is drawn, the second once it has been), on both sides of a race alike.
import { loadavg } from 'node:os';

/** Installed in every page a bench times: `window.__frameShown(cb)` calls `cb(time)` at that frame. */
export function frameTimer() {
	Object.defineProperty(window, '__frameShown', {
		value: (callback) =>
			requestAnimationFrame(() => requestAnimationFrame(() => callback(performance.now())))
	});
}

/** The machine's 1-minute load average, for every figure a bench prints. */
export function load() {
	return loadavg()[0];
}

export const median = (values) => {
	const sorted = [...values].sort((a, b) => a - b);
	const mid = Math.floor(sorted.length / 2);
	return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/** Prints rows of { step, ours, peer, unit } as a table with the ratio and the load. */
export function printTable(rows) {
	const header = ['step', 'ours', 'peer', 'ratio', 'load (1 min)'];
	const lines = rows.map((r) => [
		r.step,
		`${r.ours.toFixed(1)} ${r.unit ?? 'ms'}`,
		`${r.peer.toFixed(1)} ${r.unit ?? 'ms'}`,
		r.peer > 0 ? `${(r.ours / r.peer).toFixed(2)}×` : '—',
		r.load.toFixed(1)
	]);
	const widths = header.map((h, i) => Math.max(h.length, ...lines.map((l) => l[i].length)));
	const row = (cells) => '| ' + cells.map((c, i) => c.padEnd(widths[i])).join(' | ') + ' |';
	console.log(row(header));
	console.log('|' + widths.map((w) => '-'.repeat(w + 2)).join('|') + '|');
	for (const l of lines) console.log(row(l));
}
