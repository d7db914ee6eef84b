// The progress of the desktop program's self-update, rendered by
// UpdateNotification and driven by UpdateManager.
import { writable } from 'svelte/store';

export interface UpdateState {
	checking: boolean;
	available: boolean;
	version?: string;
	body?: string;
	downloading: boolean;
	downloaded: number;
	/** Total bytes announced when the download started; absent when none was. */
	contentLength?: number;
	completed: boolean;
	error?: string;
}

function initial(): UpdateState {
	return {
		checking: false,
		available: false,
		downloading: false,
		downloaded: 0,
		contentLength: 0,
		completed: false
	};
}

function createUpdateStore() {
	const { subscribe, set, update } = writable<UpdateState>(initial());
	return {
		subscribe,
		reset: () => set(initial()),
		setChecking: (checking: boolean) => update((s) => ({ ...s, checking })),
		setAvailable: (available: boolean, version?: string, body?: string) =>
			update((s) => ({ ...s, available, version, body })),
		setDownloading: (downloading: boolean) => update((s) => ({ ...s, downloading })),
		setProgress: (downloaded: number, contentLength?: number) =>
			update((s) => ({ ...s, downloaded, contentLength })),
		setCompleted: (completed: boolean) => update((s) => ({ ...s, completed })),
		// A failure is never shown as complete as well.
		setError: (error: string) =>
			update((s) => ({ ...s, error, checking: false, downloading: false, completed: false }))
	};
}

export const updateStore = createUpdateStore();
export type UpdateStore = ReturnType<typeof createUpdateStore>;

/** Whole percent of the download; 0 while the total is unknown or 0. */
export function downloadPercent(state: Pick<UpdateState, 'downloaded' | 'contentLength'>): number {
	const total = state.contentLength;
	if (typeof total !== 'number' || !(total > 0)) return 0;
	return Math.round((state.downloaded / total) * 100);
}

/** "0 B", "1.5 KB", "9.5 MB": the largest power of 1024 not above the value. */
export function formatBytes(bytes: number): string {
	if (bytes === 0) return '0 B';
	const units = ['B', 'KB', 'MB', 'GB'];
	let unit = 0;
	while (unit < units.length - 1 && bytes >= 1024 ** (unit + 1)) unit += 1;
	const value = Math.round((bytes / 1024 ** unit) * 10) / 10;
	return `${String(value).replace(/\.0$/, '')} ${units[unit]}`;
}
