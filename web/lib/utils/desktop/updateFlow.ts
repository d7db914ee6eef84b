// The update check of the desktop program, once per start: check, then
// download and install at once with progress, then restart 2 s later. Every
// outcome goes to the update store; nothing reaches the toast stack.
// The download's "Finished" only means the bytes arrived: the host verifies
// the signature and the signed version after it and may still refuse, so the
// update is complete only once the install call has returned.
import { updateStore as defaultStore, type UpdateStore } from '$lib/stores/updateStore';
import type { DownloadEvent } from './updater';

type UpdaterModule = typeof import('./updater');

export interface UpdateFlowOptions {
	desktop: boolean;
	store?: UpdateStore;
	loadUpdater?: () => Promise<UpdaterModule>;
	setTimer?: (fn: () => void, ms: number) => unknown;
}

// Failures that look like a network problem are dropped without a word.
const NETWORK_HINTS = [
	'error sending request',
	'network',
	'timeout',
	'connection',
	'dns',
	'offline'
];

function asText(failure: unknown): string {
	if (failure === undefined || failure === null) return '';
	if (failure instanceof Error) return failure.message;
	return String(failure);
}

export function createUpdateFlow(options: UpdateFlowOptions) {
	const store = options.store ?? defaultStore;
	const loadUpdater = options.loadUpdater ?? (() => import('./updater'));
	const setTimer = options.setTimer ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
	let running: Promise<void> | null = null;

	async function downloadAndInstall(
		update: Awaited<ReturnType<UpdaterModule['check']>>,
		updater: UpdaterModule
	) {
		if (!update) return;
		store.setDownloading(true);
		let received = 0;
		let total: number | undefined = 0;
		try {
			await update.downloadAndInstall((message: DownloadEvent) => {
				switch (message.event) {
					case 'Started':
						total = message.data.contentLength ?? undefined;
						store.setProgress(0, total);
						break;
					case 'Progress':
						received += message.data.chunkLength;
						store.setProgress(received, total);
						break;
					case 'Finished':
						// Received whole; verification and installation follow.
						break;
				}
			});
			store.setDownloading(false);
			store.setCompleted(true);
			setTimer(() => {
				updater.relaunch().catch(() => {
					// A failed restart goes nowhere.
				});
			}, 2000);
		} catch (failure) {
			store.setDownloading(false);
			store.setError(`Failed to install update: ${asText(failure)}`);
		}
	}

	async function checkForUpdates(): Promise<void> {
		if (!options.desktop) return;
		try {
			store.setChecking(true);
			const updater = await loadUpdater();
			const update = await updater.check();
			if (!update) {
				store.setChecking(false);
				return;
			}
			store.setAvailable(true, update.version, update.body);
			store.setChecking(false);
			await downloadAndInstall(update, updater);
		} catch (failure) {
			const text = asText(failure);
			if (!NETWORK_HINTS.some((hint) => text.includes(hint))) {
				store.setError(`Failed to check for updates: ${text}`);
			}
		} finally {
			store.setChecking(false);
			store.setDownloading(false);
		}
	}

	/** Single flight: while a check runs, every call gets its promise. */
	function manualCheckForUpdates(): Promise<void> {
		running ??= checkForUpdates().finally(() => {
			running = null;
		});
		return running;
	}

	return { manualCheckForUpdates, checkForUpdates };
}
