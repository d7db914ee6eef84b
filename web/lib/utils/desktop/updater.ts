// The page side of the desktop program's self-updater and the restart that
// follows an installed update. Loaded on demand by the update flow.
import { Channel, invoke } from './bridge';

export type DownloadEvent =
	| { event: 'Started'; data: { contentLength?: number | null } }
	| { event: 'Progress'; data: { chunkLength: number } }
	| { event: 'Finished' };

export interface Update {
	version: string;
	currentVersion?: string;
	body?: string;
	date?: string | null;
	downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

interface OfferRecord {
	rid: number;
	version: string;
	currentVersion?: string;
	body?: string;
	date?: string | null;
}

/** Asks the self-updater; null when no newer release exists. */
export async function check(): Promise<Update | null> {
	const offer = await invoke<OfferRecord | null>('plugin:updater|check');
	if (!offer) return null;
	return {
		version: offer.version,
		currentVersion: offer.currentVersion,
		body: offer.body,
		date: offer.date,
		async downloadAndInstall(onEvent) {
			const channel = new Channel<DownloadEvent>((message) => onEvent?.(message));
			await invoke('plugin:updater|download_and_install', { onEvent: channel, rid: offer.rid });
		}
	};
}

/** Ends the program and starts it again (its newly installed executable). */
export async function relaunch(): Promise<void> {
	await invoke('restart_app');
}
