// A stand-in desktop host for the benchmarks, answered entirely inside the
// page (no round trips to the bench process while timing): the home route
// takes one start-up document from it, reading the bytes from the bench
// server, and its native save records when the export arrived.
// Times land in window.__bench (performance.now() of the page).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export async function installBenchHost(page, root, { path, docUrl }) {
	await page.addInitScript(
		({ path, docUrl }) => {
			const bench = { marks: {}, exports: [] };
			Object.defineProperty(window, '__bench', { value: bench });
			let handed = false;
			let nextEventId = 1;
			const replies = {
				get_pending_file: () => (handed ? null : path),
				check_file_associations: () => [path],
				mark_file_processed: () => {
					handed = true;
					return null;
				},
				frontend_ready: () => null,
				// Up to date, as a real host answers: no failed check's panel over the view.
				'plugin:updater|check': () => null,
				test_backend_detection: () => 'ok',
				'plugin:event|listen': () => nextEventId++,
				'plugin:event|unlisten': () => null
			};
			Object.defineProperty(window, '__VANTIR_TRANSPORT__', {
				value: {
					async post(text) {
						const { cmd, args } = JSON.parse(text);
						const reply = replies[cmd];
						if (!reply) return JSON.stringify({ ok: false, error: `Command ${cmd} not found` });
						return JSON.stringify({ ok: true, value: reply(args) ?? null });
					},
					async bulk(cmd, args, body) {
						if (cmd === 'read_file_content') {
							if (args.filePath !== path) return { ok: false, error: 'File not found' };
							bench.marks.readStart ??= performance.now();
							const bytes = new Uint8Array(await (await fetch(docUrl)).arrayBuffer());
							return { ok: true, bytes };
						}
						if (cmd === 'export_file') {
							bench.exports.push({ at: performance.now(), bytes: body ? body.length : 0 });
							return { ok: true, value: `/tmp/${args.defaultFilename}` };
						}
						return { ok: false, error: `Command ${cmd} not found` };
					}
				}
			});
			// First finished render of the page view. The watcher stops there: its
			// text and layout reads on every change would otherwise be timed as
			// part of whatever the page does next.
			const watcher = new MutationObserver(() => {
				const canvas = document.querySelector('[data-testid="page-canvas"]');
				if (document.body?.innerText.includes('Opening your PDF'))
					bench.marks.loading ??= performance.now();
				if (document.querySelector('[data-testid="page-indicator"]'))
					bench.marks.indicator ??= performance.now();
				if (canvas && Number(canvas.getAttribute('data-rendered')) >= 1) {
					bench.marks.firstRender ??= performance.now();
					watcher.disconnect();
				}
			});
			watcher.observe(document, {
				subtree: true,
				attributes: true,
				childList: true,
				characterData: true
			});
		},
		{ path, docUrl }
	);
	await page.addInitScript({
		content: readFileSync(join(root, 'src', 'shell', 'bridge', 'bridge.js'), 'utf8')
	});
}

export function median(values) {
	const s = [...values].sort((a, b) => a - b);
	const m = Math.floor(s.length / 2);
	return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

export const fmt = (ms) => `${ms.toFixed(1)} ms`;
