// Folder desktop/: the desktop host (the bridge, command-line hand-off, links, the updater and releases).
// Desktop detection and the guarded native calls of the link operations.
import { SITE_ORIGIN } from '$lib/config';
import { isWebLink } from '$lib/utils/webLink';

export type OSName = 'Windows' | 'macOS' | 'Linux' | 'Unknown';

const IPC_GLOBALS = [
	'__VANTIR_SHELL__',
	'__VANTIR_INTERNALS__',
	'__VANTIR_IPC__',
	'__VANTIR_EVENT_PLUGIN_INTERNALS__'
] as const;

/** True inside the desktop program's web view. Decided once, at load. */
export function detectDesktopHost(win: unknown = globalThis.window): boolean {
	if (!win) return false;
	const w = win as Record<string, unknown>;
	return IPC_GLOBALS.some((name) => Boolean(w[name]));
}

export const isDesktopHost: boolean = detectDesktopHost();

/** The operating system by case-sensitive substrings of the user agent and platform. */
export function detectOS(
	nav: { userAgent?: string; platform?: string } | undefined = typeof window === 'undefined'
		? undefined
		: window.navigator
): OSName {
	if (!nav) return 'Unknown';
	const ua = nav.userAgent ?? '';
	const platform = nav.platform ?? '';
	if (ua.includes('Windows') || platform.includes('Win')) return 'Windows';
	if (ua.includes('Mac') || platform.includes('Mac')) return 'macOS';
	if (ua.includes('Linux') || platform.includes('Linux')) return 'Linux';
	return 'Unknown';
}

type BridgeModule = typeof import('./bridge');
let bridgeModule: Promise<BridgeModule> | undefined;

/** Resets the once-loaded bridge module (tests swap the desktop flag). */
export function _resetBridgeForTests(): void {
	bridgeModule = undefined;
}

/**
 * Calls a native command through the bridge. Resolves with null outside the
 * desktop program; a failure becomes an Error naming the command.
 */
export async function invokeCommand<T = unknown>(
	command: string,
	args?: Record<string, unknown>,
	desktop: boolean = isDesktopHost
): Promise<T | null> {
	if (!desktop) return null;
	try {
		bridgeModule ??= import('./bridge');
		const bridge = await bridgeModule.catch((e) => {
			bridgeModule = undefined;
			throw e;
		});
		return await bridge.invoke<T>(command, args ?? {});
	} catch (e) {
		const text = e instanceof Error ? e.message : String(e);
		throw new Error(`Failed to invoke native command "${command}": ${text}`);
	}
}

function openInNewContext(url: string): void {
	try {
		window.open(url, '_blank', 'noopener,noreferrer');
	} catch {
		// A blocked window gets no second attempt and no message.
	}
}

async function openThroughShell(url: string, desktop: boolean): Promise<boolean> {
	try {
		await invokeCommand('open_external_url', { url }, desktop);
		return true;
	} catch {
		/* next fallback */
	}
	try {
		await invokeCommand('plugin:shell|open', { path: url }, desktop);
		return true;
	} catch {
		return false;
	}
}

export { isWebLink };

/**
 * Opens an http(s) link outside the application: the system browser in the
 * desktop program, a new tab in a browser. Anything else is ignored. Never fails.
 */
export async function openExternalUrl(
	url: string,
	desktop: boolean = isDesktopHost
): Promise<void> {
	const link = (url ?? '').trim();
	if (!link || !isWebLink(link)) return;
	if (!desktop) {
		openInNewContext(link);
		return;
	}
	if (await openThroughShell(link, desktop)) return;
	openInNewContext(link);
}

/**
 * The search buttons: the search page of the product's web site in the system
 * browser (desktop), or of this origin in a new tab (browser). Returns at once.
 */
export function handleSearchLinkClick(event?: Event, desktop: boolean = isDesktopHost): void {
	event?.preventDefault();
	void (async () => {
		if (!desktop) {
			openInNewContext(`${window.location.origin}/search`);
			return;
		}
		const target = `${SITE_ORIGIN}/search`;
		if (await openThroughShell(target, desktop)) return;
		try {
			const { goto } = await import('$app/navigation');
			await goto('/search');
		} catch {
			// Nothing left to try.
		}
	})();
}
