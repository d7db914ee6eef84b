// The interface's side of the start-up hand-off: paths the desktop host
// announces (events, the pending queue, the start-up list) become documents,
// each path once per page load.
import { invoke, listen } from '$lib/utils/desktop/bridge';
import { isDesktopHost } from '$lib/utils/desktop/desktop';
import { isTooLarge, limitInMB, sizeInMB, type IntakeKind } from '$lib/utils/intake/fileIntake';
import { toastStore } from '$lib/stores/toastStore';

/** Ways of reading a start-up file, tried in a route's own order. */
export type HandoffReadWay = 'native' | 'plugin' | 'variants';

export interface HandoffRules {
	/** The file kinds the route takes ("pdf" on every route). */
	kinds: readonly IntakeKind[];
	readOrder: readonly HandoffReadWay[];
	/** Shows a taken PDF (the route sets its document and calls setCurrentPDF). */
	takePdf: (file: File) => void;
	/** Markdown and project files (home route): true when the intake navigated. */
	takeOther?: (file: File) => Promise<boolean>;
	/** Home route: replies must have the exact shapes the commands name. */
	strictReplies?: boolean;
	/** Home route in the desktop program: report `frontend_ready` at start. */
	reportReady?: boolean;
	/**
	 * The window property that holds the route's listener handles while it is
	 * mounted (`__pdfRouteCleanup`, `__pdfUploadCleanup`, `__templateRouteCleanup`);
	 * the home route keeps them in its mount only.
	 */
	cleanupHandle?: HandoffCleanupHandle;
	/**
	 * Tells the user once that a start-up file cannot be opened, and why
	 * (default: one toast naming the file and the reason).
	 */
	reportUnreadable?: (path: string, reason: string) => void;
}

export type HandoffCleanupHandle =
	| '__pdfRouteCleanup'
	| '__pdfUploadCleanup'
	| '__templateRouteCleanup';

/** The listener handles a route keeps on the window while it is mounted. */
export interface HandoffListenerHandles {
	unlistenFileOpened: Promise<(() => void) | undefined>;
	unlistenStartupReady: Promise<(() => void) | undefined>;
	unlistenDebug: Promise<(() => void) | undefined>;
}

declare global {
	interface Window {
		__pdfRouteCleanup?: HandoffListenerHandles;
		__pdfUploadCleanup?: HandoffListenerHandles;
		__templateRouteCleanup?: HandoffListenerHandles;
	}
}

export interface CommandLineHandoff {
	handleFileFromCommandLine: (path: unknown) => Promise<boolean>;
	checkForPendingFiles: () => Promise<void>;
	start: () => void;
	stop: () => void;
}

type BridgeInvoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
type BridgeListen = (
	event: string,
	handler: (e: { payload: unknown }) => void
) => Promise<() => void>;

export interface HandoffBridge {
	invoke: BridgeInvoke;
	listen: BridgeListen;
	isDesktop: boolean;
}

// Per page load: the host announces the same paths again and again (events,
// the queue, the start-up list); a path is taken over once and never again,
// so a later route does not bounce back to the start-up document.
const takenPaths = new Set<string>();
const readsInFlight = new Map<string, Promise<boolean>>();
// A file that cannot be read is reported once per page load, however often
// and on whichever route its path arrives.
const reportedPaths = new Set<string>();

/** For tests: forget what this page load has taken and reported. */
export function forgetTakenPaths(): void {
	takenPaths.clear();
	readsInFlight.clear();
	reportedPaths.clear();
}

function notifyUnreadable(path: string, reason: string): void {
	toastStore.error('Cannot Open File', `"${path}" could not be opened: ${reason}.`);
}

/** The host's refusal of a read, in the user's words. */
export function unreadableReason(hostError: string): string {
	const sizes = /^File too large: (\d+) bytes/.exec(hostError);
	if (sizes) return tooLargeReason(Number(sizes[1]));
	if (/No such file or directory/.test(hostError)) return 'the file does not exist';
	if (/regular file/i.test(hostError)) return 'it is a folder or a device, not a file';
	if (/Permission denied/.test(hostError)) return 'permission to read it was denied';
	if (/outside of allowed directories|outside the allowed scope/.test(hostError)) {
		return 'it lies outside the folders the program may read';
	}
	// Start-up names are made absolute by the host; what is not is an address
	// of a file on another computer (file://host/...).
	if (/must be absolute|is not absolute/.test(hostError))
		return 'it is not a file on this computer';
	return hostError || 'it could not be read';
}

function tooLargeReason(size: number): string {
	return `its size (${sizeInMB(size)}MB) exceeds the maximum limit of ${limitInMB()}MB`;
}

// A refusal about the file itself: no other way of reading will do better
// (and the file-system plugin's read must not be used to get round the limit).
function isFinalRefusal(hostError: string): boolean {
	return /^File too large:|regular file|NUL character/.test(hostError);
}

type ReadOutcome = { bytes: Uint8Array } | { reason: string };

/** Trims and drops one pair of enclosing double quotes; null when unusable. */
export function normalizeHandoffPath(path: unknown): string | null {
	if (typeof path !== 'string' || !path) return null;
	let p = path.trim();
	if (p.length >= 2 && p.startsWith('"') && p.endsWith('"')) p = p.slice(1, -1);
	return p || null;
}

export function handoffFileName(path: string): string {
	return path.split(/[/\\]/).pop() || 'document.pdf';
}

export function handoffKind(name: string): IntakeKind | null {
	const lower = name.toLowerCase();
	if (lower.endsWith('.pdf')) return 'pdf';
	if (lower.endsWith('.md')) return 'markdown';
	if (lower.endsWith('.vpdf')) return 'vpdf';
	return null;
}

/** The three spellings of a path that the file-system plugin is asked for. */
export function pathVariants(path: string): string[] {
	return [path.replace(/\\/g, '/'), path.replace(/\//g, '\\'), `"${path}"`];
}

/** Bytes from a read reply: an array of numbers, a Uint8Array or an ArrayBuffer. */
export function bytesFromReply(reply: unknown, strict = false): Uint8Array | null {
	// Tag test rather than instanceof: the bytes may come from another realm.
	if (Object.prototype.toString.call(reply) === '[object Uint8Array]') return reply as Uint8Array;
	if (Array.isArray(reply)) {
		if (!reply.every((n) => typeof n === 'number')) return null;
		return Uint8Array.from(reply as number[]);
	}
	if (!strict && Object.prototype.toString.call(reply) === '[object ArrayBuffer]') {
		return new Uint8Array(reply as ArrayBuffer);
	}
	return null;
}

function startsWithPdfSignature(bytes: Uint8Array): boolean {
	return (
		bytes.length >= 4 &&
		bytes[0] === 0x25 &&
		bytes[1] === 0x50 &&
		bytes[2] === 0x44 &&
		bytes[3] === 0x46
	);
}

const defaultBridge: HandoffBridge = {
	invoke: (cmd, args) => invoke(cmd, args),
	listen: (event, handler) => listen(event, handler),
	isDesktop: isDesktopHost
};

/**
 * The interface's side of the start-up hand-off for one route mount. The
 * route passes its rules; `start` at mount, `stop` at destroy (it removes the
 * listeners and cancels the re-check timers).
 */
export function createCommandLineHandoff(
	rules: HandoffRules,
	bridgeOverride?: HandoffBridge
): CommandLineHandoff {
	let stopped = false;
	const timers = new Set<ReturnType<typeof setTimeout>>();
	let unlisteners: Promise<(() => void) | undefined>[] = [];

	const b = bridgeOverride ?? defaultBridge;

	async function readBytes(path: string): Promise<ReadOutcome> {
		// The first refusal explains best why no way worked.
		let reason: string | null = null;
		const note = (failure: unknown) => {
			reason ??= unreadableReason(typeof failure === 'string' ? failure : String(failure));
		};
		const viaPlugin = async (p: string) => {
			try {
				return bytesFromReply(await b.invoke('plugin:fs|read_file', { path: p }));
			} catch (failure) {
				note(failure);
				return null;
			}
		};
		for (const way of rules.readOrder) {
			if (way === 'native') {
				try {
					const bytes = bytesFromReply(
						await b.invoke('read_file_content', { filePath: path }),
						rules.strictReplies
					);
					if (bytes) return { bytes };
				} catch (failure) {
					const text = typeof failure === 'string' ? failure : String(failure);
					if (isFinalRefusal(text)) return { reason: unreadableReason(text) };
					note(text);
				}
			} else if (way === 'plugin') {
				const bytes = await viaPlugin(path);
				if (bytes) return { bytes };
			} else {
				for (const variant of pathVariants(path)) {
					const bytes = await viaPlugin(variant);
					if (bytes) return { bytes };
				}
			}
		}
		return { reason: reason ?? 'it could not be read' };
	}

	function report(path: string, reason: string): void {
		if (reportedPaths.has(path)) return;
		reportedPaths.add(path);
		(rules.reportUnreadable ?? notifyUnreadable)(path, reason);
	}

	async function takeOver(path: string): Promise<boolean> {
		const name = handoffFileName(path);
		const kind = handoffKind(name);
		if (!kind || !rules.kinds.includes(kind)) return false;
		const read = await readBytes(path);
		if (!('bytes' in read)) {
			report(path, read.reason);
			return false;
		}
		const bytes = read.bytes;
		if (kind === 'pdf' && !startsWithPdfSignature(bytes)) {
			report(path, 'it is not a PDF file');
			return false;
		}
		const file = new File([bytes as BlobPart], name, {
			type: kind === 'markdown' ? 'text/markdown' : 'application/pdf'
		});
		if (isTooLarge(file)) {
			report(path, tooLargeReason(file.size));
			return false;
		}
		if (kind === 'pdf') {
			rules.takePdf(file);
		} else {
			if (!rules.takeOther || !(await rules.takeOther(file))) return false;
		}
		takenPaths.add(path);
		try {
			await b.invoke('mark_file_processed');
		} catch {
			// the host keeps announcing; nothing to tell the user
		}
		return true;
	}

	/** 'taken' now, 'seen' (taken before on this page load) or 'refused'. */
	async function arrive(raw: unknown): Promise<'taken' | 'seen' | 'refused'> {
		try {
			const path = normalizeHandoffPath(raw);
			if (!path) return 'refused';
			if (takenPaths.has(path)) return 'seen';
			const running = readsInFlight.get(path);
			if (running) return (await running) ? 'seen' : 'refused';
			const attempt = takeOver(path).catch(() => false);
			readsInFlight.set(path, attempt);
			try {
				return (await attempt) ? 'taken' : 'refused';
			} finally {
				readsInFlight.delete(path);
			}
		} catch {
			return 'refused';
		}
	}

	async function handleFileFromCommandLine(path: unknown): Promise<boolean> {
		if (stopped) return false;
		return (await arrive(path)) === 'taken';
	}

	async function checkForPendingFiles(): Promise<void> {
		if (stopped) return;
		try {
			const path = await b.invoke('get_pending_file');
			if (rules.strictReplies && path !== null && typeof path !== 'string') return;
			if (!path || stopped) return;
			// A path seen before still moves the queue on to the next one.
			if ((await arrive(path)) === 'refused' || stopped) return;
			const timer = setTimeout(() => {
				timers.delete(timer);
				void checkForPendingFiles();
			}, 100);
			timers.add(timer);
		} catch {
			// no native side, or the command failed: nothing to take
		}
	}

	async function walkStartupPaths(): Promise<void> {
		try {
			const paths = await b.invoke('check_file_associations');
			if (!Array.isArray(paths) || paths.length === 0) return;
			if (rules.strictReplies && !paths.every((p) => typeof p === 'string')) return;
			for (const path of paths) {
				if (stopped) return;
				if ((await arrive(path)) === 'taken') return;
			}
		} catch {
			// ignored, as every failure of the hand-off
		}
	}

	function start(): void {
		stopped = false;
		void checkForPendingFiles();
		void walkStartupPaths();
		// In a browser there is no bridge: the registrations fail, quietly.
		const on = (event: string, handler: (e: { payload: unknown }) => void) =>
			Promise.resolve()
				.then(() => b.listen(event, handler))
				.catch(() => undefined);
		const fromEvent = (e: { payload: unknown }) => void handleFileFromCommandLine(e?.payload);
		const handles: HandoffListenerHandles = {
			unlistenFileOpened: on('file-opened', fromEvent),
			unlistenStartupReady: on('startup-file-ready', fromEvent),
			unlistenDebug: on('debug-info', () => {})
		};
		unlisteners = [handles.unlistenFileOpened, handles.unlistenStartupReady, handles.unlistenDebug];
		if (rules.cleanupHandle && typeof window !== 'undefined') window[rules.cleanupHandle] = handles;
		if (rules.reportReady && b.isDesktop) {
			b.invoke('frontend_ready').catch((err) => console.warn('frontend_ready failed:', err));
		}
	}

	function stop(): void {
		stopped = true;
		for (const timer of timers) clearTimeout(timer);
		timers.clear();
		for (const pending of unlisteners) {
			pending
				.then((unlisten) => unlisten?.())
				.catch((err) => console.warn('Could not remove a start-up file listener:', err));
		}
		unlisteners = [];
		if (rules.cleanupHandle && typeof window !== 'undefined') delete window[rules.cleanupHandle];
	}

	return { handleFileFromCommandLine, checkForPendingFiles, start, stop };
}
