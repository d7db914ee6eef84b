// Memory of the Chromium a benchmark started: the resident size of every
// process below this one (the browser, its renderers, GPU and utility
// processes), read from /proc.
import { readdirSync, readFileSync } from 'node:fs';

/** Resident kilobytes of the Chromium started by this process and all its children. */
export function browserRssKb() {
	const parents = new Map();
	const rss = new Map();
	for (const name of readdirSync('/proc')) {
		if (!/^\d+$/.test(name)) continue;
		try {
			const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
			const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
			const status = readFileSync(`/proc/${name}/status`, 'utf8');
			parents.set(Number(name), ppid);
			rss.set(Number(name), Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0));
		} catch {
			// the process ended meanwhile
		}
	}
	const ours = new Set([process.pid]);
	let grew = true;
	while (grew) {
		grew = false;
		for (const [pid, ppid] of parents) {
			if (!ours.has(pid) && ours.has(ppid)) {
				ours.add(pid);
				grew = true;
			}
		}
	}
	ours.delete(process.pid);
	let total = 0;
	for (const pid of ours) total += rss.get(pid) ?? 0;
	return total;
}

/** Samples the browser's memory until stopped; gives the peak. */
export function memorySampler() {
	let peak = browserRssKb();
	const timer = setInterval(() => (peak = Math.max(peak, browserRssKb())), 40);
	return {
		stop() {
			clearInterval(timer);
			return Math.max(peak, browserRssKb());
		}
	};
}
