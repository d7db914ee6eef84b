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

/**
 * What the raster threads did in a trace (Chrome's tile rasterization, the
 * "RasterTask" slices, on whichever worker threads ran them): task count and
 * milliseconds, also by compositor layer; and the main thread's layouts and
 * style recalculations.
 */
export function summarizeTrace(events) {
	let rasterTasks = 0;
	let rasterMs = 0;
	const byLayer = new Map();
	let layouts = 0;
	let styles = 0;
	for (const e of events) {
		if (e.ph !== 'X') continue;
		if (e.name === 'Layout') layouts++;
		if (e.name === 'UpdateLayoutTree') styles++;
		if (e.name !== 'RasterTask') continue;
		const ms = (e.dur ?? 0) / 1000;
		rasterTasks++;
		rasterMs += ms;
		const layer = String(e.args?.tileData?.layerId ?? '?');
		const seen = byLayer.get(layer) ?? { tasks: 0, ms: 0 };
		seen.tasks++;
		seen.ms += ms;
		byLayer.set(layer, seen);
	}
	return {
		rasterTasks,
		rasterMs,
		layouts,
		styles,
		layers: [...byLayer.entries()]
			.map(([layer, l]) => ({ layer, ...l }))
			.sort((a, b) => b.ms - a.ms)
	};
}
