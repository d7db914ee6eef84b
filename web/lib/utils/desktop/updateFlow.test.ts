import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import {
	updateStore,
	downloadPercent,
	formatBytes,
	type UpdateState
} from '$lib/stores/updateStore';
import { createUpdateFlow } from './updateFlow';
import type { DownloadEvent, Update } from './updater';

type Check = () => Promise<Update | null>;

function flowWith(check: Check, relaunch = vi.fn(async () => {})) {
	updateStore.reset();
	const timers: Array<{ fn: () => void; ms: number }> = [];
	const seen: UpdateState[] = [];
	const unsubscribe = updateStore.subscribe((s) => seen.push(s));
	const flow = createUpdateFlow({
		desktop: true,
		loadUpdater: async () => ({ check, relaunch }),
		setTimer: (fn, ms) => timers.push({ fn, ms })
	});
	return { flow, timers, seen, unsubscribe, relaunch };
}

function offer(events: DownloadEvent[], fail?: string): Update {
	return {
		version: '2.20.0',
		body: 'Notes',
		async downloadAndInstall(onEvent) {
			for (const e of events) onEvent?.(e);
			if (fail !== undefined) throw fail;
		}
	};
}

describe('update flow', () => {
	it('downloads an offered update with progress and restarts 2 s after the install returns', async () => {
		const { flow, timers, seen, relaunch } = flowWith(async () =>
			offer([
				{ event: 'Started', data: { contentLength: 10_485_760 } },
				{ event: 'Progress', data: { chunkLength: 5_242_880 } },
				{ event: 'Progress', data: { chunkLength: 5_242_880 } },
				{ event: 'Finished' }
			])
		);
		await flow.manualCheckForUpdates();
		const half = seen.find((s) => s.downloaded === 5_242_880)!;
		expect(downloadPercent(half)).toBe(50);
		expect(`${formatBytes(half.downloaded)} / ${formatBytes(half.contentLength!)}`).toBe(
			'5 MB / 10 MB'
		);
		const end = get(updateStore);
		expect(end).toMatchObject({ available: true, version: '2.20.0', completed: true });
		expect(end.downloading).toBe(false);
		expect(timers.map((t) => t.ms)).toEqual([2000]);
		expect(relaunch).not.toHaveBeenCalled();
		timers[0].fn();
		expect(relaunch).toHaveBeenCalledTimes(1);
	});

	it('keeps 0 % while the total is 0 or unknown', async () => {
		for (const contentLength of [0, null]) {
			const { flow, seen } = flowWith(async () =>
				offer([
					{ event: 'Started', data: { contentLength } },
					{ event: 'Progress', data: { chunkLength: 4096 } }
				])
			);
			await flow.manualCheckForUpdates();
			const last = seen.filter((s) => s.downloaded === 4096).at(-1)!;
			expect(downloadPercent(last)).toBe(0);
		}
	});

	it.each([
		['error sending request for url (https://x): Connection refused', undefined],
		['operation timeout', undefined],
		[
			'the release feed has no version',
			'Failed to check for updates: the release feed has no version'
		],
		[
			"the update's signature does not match its content",
			"Failed to check for updates: the update's signature does not match its content"
		]
	])('a check failing with %j shows %j', async (text, shown) => {
		const { flow } = flowWith(async () => {
			throw text;
		});
		await flow.manualCheckForUpdates();
		const state = get(updateStore);
		expect(state.error).toBe(shown);
		expect(state.checking).toBe(false);
	});

	it('an install failure shows the offered and failed sections until dismissed', async () => {
		const { flow, timers } = flowWith(async () =>
			offer(
				[{ event: 'Started', data: { contentLength: 10 } }],
				'the download ended after 5 of 10 bytes'
			)
		);
		await flow.manualCheckForUpdates();
		const state = get(updateStore);
		expect(state.error).toBe('Failed to install update: the download ended after 5 of 10 bytes');
		expect(state.available && !state.downloading && !state.completed).toBe(true);
		expect(timers).toEqual([]);
		updateStore.reset();
		expect(get(updateStore).available).toBe(false);
		expect(get(updateStore).error).toBeUndefined();
	});

	// The download's "Finished" comes before the host verifies the bytes: a
	// refusal after it never shows the update as complete, not even briefly.
	it.each([
		"the update's signature does not match its content",
		"the update was signed with another key than the updater's public key",
		'the download of https://x/release.bin ended after 5 of 10 bytes',
		'the update is signed as version 2.19.3, not as the offered 2.20.0'
	])('a refusal after the whole download (%s) is a failure, never complete', async (refusal) => {
		const { flow, timers, seen, relaunch } = flowWith(async () =>
			offer(
				[
					{ event: 'Started', data: { contentLength: 10 } },
					{ event: 'Progress', data: { chunkLength: 10 } },
					{ event: 'Finished' }
				],
				refusal
			)
		);
		await flow.manualCheckForUpdates();
		expect(seen.some((s) => s.completed)).toBe(false);
		const state = get(updateStore);
		expect(state.error).toBe(`Failed to install update: ${refusal}`);
		expect(state.completed).toBe(false);
		expect(timers).toEqual([]);
		expect(relaunch).not.toHaveBeenCalled();
	});

	it('shows complete only once the install call has returned', async () => {
		let finish!: () => void;
		const installed = new Promise<void>((r) => (finish = r));
		const { flow, timers } = flowWith(async () => ({
			version: '2.20.0',
			async downloadAndInstall(onEvent) {
				onEvent?.({ event: 'Started', data: { contentLength: 4 } });
				onEvent?.({ event: 'Progress', data: { chunkLength: 4 } });
				onEvent?.({ event: 'Finished' });
				await installed;
			}
		}));
		const running = flow.manualCheckForUpdates();
		await new Promise((r) => setTimeout(r, 0));
		expect(get(updateStore)).toMatchObject({ completed: false, downloading: true });
		expect(timers).toEqual([]);
		finish();
		await running;
		expect(get(updateStore)).toMatchObject({ completed: true, downloading: false });
		expect(timers.map((t) => t.ms)).toEqual([2000]);
	});

	it('runs one check at a time; both callers settle together', async () => {
		let release!: (u: Update | null) => void;
		const check = vi.fn(() => new Promise<Update | null>((r) => (release = r)));
		const { flow } = flowWith(check);
		const first = flow.manualCheckForUpdates();
		const second = flow.manualCheckForUpdates();
		expect(second).toBe(first);
		await new Promise((r) => setTimeout(r, 0));
		expect(check).toHaveBeenCalledTimes(1);
		release(null);
		await Promise.all([first, second]);
		expect(get(updateStore).checking).toBe(false);
		const third = flow.manualCheckForUpdates();
		expect(third).not.toBe(first);
		await new Promise((r) => setTimeout(r, 0));
		release(null);
		await third;
		expect(check).toHaveBeenCalledTimes(2);
	});

	it('does nothing outside the desktop program', async () => {
		updateStore.reset();
		const loadUpdater = vi.fn();
		const flow = createUpdateFlow({ desktop: false, loadUpdater });
		await flow.manualCheckForUpdates();
		expect(loadUpdater).not.toHaveBeenCalled();
		expect(get(updateStore).checking).toBe(false);
	});
});

describe('formatBytes', () => {
	it.each([
		[0, '0 B'],
		[1023, '1023 B'],
		[1536, '1.5 KB'],
		[1024 * 1024, '1 MB'],
		[10_000_000, '9.5 MB'],
		[3 * 1024 ** 3, '3 GB']
	])('%d gives %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});
