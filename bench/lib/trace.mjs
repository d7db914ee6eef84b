// Chrome traces for the page-view benches: what the raster threads and the
// main thread did while a step ran, read from a trace taken with Playwright's
// Chromium tracing (CDP's Tracing domain underneath).

/** The categories the summaries below read. */
export const TRACE_CATEGORIES = [
	'devtools.timeline',
	'disabled-by-default-devtools.timeline',
	'disabled-by-default-devtools.timeline.frame',
	'cc',
	'viz',
	'blink'
];

/** Starts tracing `page`'s renderer; `stop()` resolves with the parsed events. */
export async function startTrace(browser, page) {
	await browser.startTracing(page, { categories: TRACE_CATEGORIES });
	return {
		async stop() {
			const buffer = await browser.stopTracing();
			const parsed = JSON.parse(buffer.toString('utf8'));
			return Array.isArray(parsed) ? parsed : parsed.traceEvents;
		}
	};
}

/** Thread names by "pid:tid". */
function threadNames(events) {
	const names = new Map();
	for (const e of events) {
		if (e.ph === 'M' && e.name === 'thread_name')
			names.set(`${e.pid}:${e.tid}`, e.args?.name ?? '');
	}
	return names;
}

/**
 * Top-level slices (complete events and begin/end pairs) of the threads whose
 * name matches `threadPattern`, as { name, start, dur, args } in ms.
 */
function topSlices(events, threadPattern) {
	const names = threadNames(events);
	const byThread = new Map();
	for (const e of events) {
		const name = names.get(`${e.pid}:${e.tid}`);
		if (!name || !threadPattern.test(name)) continue;
		if (e.ph !== 'X' && e.ph !== 'B' && e.ph !== 'E') continue;
		const key = `${e.pid}:${e.tid}`;
		if (!byThread.has(key)) byThread.set(key, []);
		byThread.get(key).push(e);
	}
	const slices = [];
	for (const list of byThread.values()) {
		list.sort((a, b) => a.ts - b.ts);
		const open = [];
		let end = -Infinity;
		for (const e of list) {
			if (e.ph === 'B') {
				open.push(e);
				continue;
			}
			let start;
			let dur;
			let args = e.args;
			if (e.ph === 'E') {
				const b = open.pop();
				if (!b || open.length > 0) continue;
				start = b.ts;
				dur = e.ts - b.ts;
				args = b.args;
				e.name = b.name;
			} else {
				if (open.length > 0) continue;
				start = e.ts;
				dur = e.dur ?? 0;
			}
			// Only slices not nested in the last top-level one.
			if (start < end) continue;
			end = start + dur;
			slices.push({ name: e.name, start: start / 1000, dur: dur / 1000, args });
		}
	}
	return slices;
}

/**
 * What the raster threads (Chrome's "CompositorTileWorker" threads) and the
 * renderer's main thread did in a trace: task counts and milliseconds, and
 * the paints recorded on the main thread by layer (the layer painting most is
 * what a step invalidated).
 */
export function summarizeTrace(events) {
	const raster = topSlices(events, /^CompositorTileWorker/);
	const paints = new Map();
	let layouts = 0;
	let styles = 0;
	for (const e of events) {
		if (e.name === 'Layout' && (e.ph === 'X' || e.ph === 'B')) layouts++;
		if (e.name === 'UpdateLayoutTree' && (e.ph === 'X' || e.ph === 'B')) styles++;
		if (e.name === 'Paint' && (e.ph === 'X' || e.ph === 'B')) {
			const layer = e.args?.data?.layerId ?? '?';
			const clip = e.args?.data?.clip;
			const area = clip ? Math.abs((clip[2] - clip[0]) * (clip[5] - clip[1])) : 0;
			const seen = paints.get(layer) ?? { count: 0, area: 0 };
			seen.count++;
			seen.area = Math.max(seen.area, area);
			paints.set(layer, seen);
		}
	}
	return {
		rasterTasks: raster.length,
		rasterMs: raster.reduce((sum, s) => sum + s.dur, 0),
		layouts,
		styles,
		paints: [...paints.entries()].map(([layer, p]) => ({ layer, ...p }))
	};
}
