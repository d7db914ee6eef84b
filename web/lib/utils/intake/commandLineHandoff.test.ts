import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { toastStore } from '$lib/stores/toastStore';
import {
	createCommandLineHandoff,
	forgetTakenPaths,
	type HandoffBridge
} from './commandLineHandoff';

const pdfBytes = () => new TextEncoder().encode('%PDF-1.4\n%%EOF\n');
const toasts = () => get(toastStore).map((t) => `${t.type}:${t.title}:${t.message ?? ''}`);

beforeEach(() => {
	toastStore.clearAll();
	forgetTakenPaths();
});

interface FakeHost {
	bridge: HandoffBridge;
	calls: { cmd: string; args?: Record<string, unknown> }[];
	emit: (event: string, payload: unknown) => void;
	listeners: Map<string, ((e: { payload: unknown }) => void)[]>;
}

/** A scripted native side: files by path, a queue and a start-up list. */
function fakeHost(opts: {
	files?: Record<string, Uint8Array>;
	queue?: string[];
	startup?: unknown;
	nativeRefuses?: boolean;
	/** The native read's refusal per path (the host's own texts). */
	refusals?: Record<string, string>;
	desktop?: boolean;
}): FakeHost {
	const queue = [...(opts.queue ?? [])];
	const calls: FakeHost['calls'] = [];
	const listeners: FakeHost['listeners'] = new Map();
	const read = (p: unknown) => {
		const bytes = opts.files?.[p as string];
		if (!bytes) throw 'Failed to canonicalize path: No such file or directory';
		return bytes;
	};
	const bridge: HandoffBridge = {
		isDesktop: opts.desktop ?? true,
		invoke: async (cmd, args) => {
			calls.push({ cmd, args });
			switch (cmd) {
				case 'get_pending_file':
					return queue.shift() ?? null;
				case 'check_file_associations':
					return opts.startup ?? [];
				case 'read_file_content':
					if (opts.refusals?.[args?.filePath as string]) {
						throw opts.refusals[args?.filePath as string];
					}
					if (opts.nativeRefuses) throw 'File path is outside of allowed directories';
					return read(args?.filePath);
				case 'plugin:fs|read_file':
					return Array.from(read(args?.path));
				case 'mark_file_processed':
				case 'frontend_ready':
					return null;
			}
			throw `Command ${cmd} not found`;
		},
		listen: async (event, handler) => {
			listeners.set(event, [...(listeners.get(event) ?? []), handler]);
			return () =>
				listeners.set(
					event,
					(listeners.get(event) ?? []).filter((h) => h !== handler)
				);
		}
	};
	const emit = (event: string, payload: unknown) =>
		(listeners.get(event) ?? []).forEach((h) => h({ payload }));
	return { bridge, calls, emit, listeners };
}

const homeRules = (takePdf: (f: File) => void, takeOther?: (f: File) => Promise<boolean>) => ({
	kinds: ['pdf', 'markdown', 'vpdf'] as const,
	readOrder: ['native', 'variants'] as const,
	takePdf,
	takeOther,
	strictReplies: true,
	reportReady: true
});

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('command-line hand-off', () => {
	it('reads a quoted, capitalised path without its quotes and marks it processed', async () => {
		const host = fakeHost({ files: { 'C:\\Docs\\Report.PDF': pdfBytes() } });
		const shown: File[] = [];
		const h = createCommandLineHandoff(
			{ ...homeRules((f) => shown.push(f)), kinds: ['pdf'], readOrder: ['native'] },
			host.bridge
		);
		expect(await h.handleFileFromCommandLine('  "C:\\Docs\\Report.PDF"  ')).toBe(true);
		expect(shown.map((f) => [f.name, f.type, f.size])).toEqual([
			['Report.PDF', 'application/pdf', pdfBytes().length]
		]);
		expect(host.calls.map((c) => c.cmd)).toEqual(['read_file_content', 'mark_file_processed']);
	});

	it('does not take a file without the PDF signature and says why', async () => {
		const host = fakeHost({ files: { '/h/fake.pdf': new TextEncoder().encode('<html>') } });
		const shown: File[] = [];
		const h = createCommandLineHandoff(
			homeRules((f) => shown.push(f)),
			host.bridge
		);
		expect(await h.handleFileFromCommandLine('/h/fake.pdf')).toBe(false);
		expect(shown).toEqual([]);
		expect(toasts()).toEqual([
			'error:Cannot Open File:"/h/fake.pdf" could not be opened: it is not a PDF file.'
		]);
		expect(host.calls.map((c) => c.cmd)).not.toContain('mark_file_processed');
	});

	it('says once, naming the file, that a start-up file cannot be read', async () => {
		const host = fakeHost({ files: {}, queue: ['/mnt/gone.pdf'], startup: ['/mnt/gone.pdf'] });
		const shown: File[] = [];
		const home = createCommandLineHandoff(
			homeRules((f) => shown.push(f)),
			host.bridge
		);
		home.start();
		await settle();
		host.emit('file-opened', '/mnt/gone.pdf');
		host.emit('startup-file-ready', '"/mnt/gone.pdf"');
		expect(await home.handleFileFromCommandLine('/mnt/gone.pdf')).toBe(false);
		home.stop();
		// Another route of the same page load hears the same path again.
		const upload = createCommandLineHandoff(
			{ kinds: ['pdf'], readOrder: ['plugin', 'variants'], takePdf: (f) => shown.push(f) },
			host.bridge
		);
		expect(await upload.handleFileFromCommandLine('/mnt/gone.pdf')).toBe(false);
		await settle();
		expect(shown).toEqual([]);
		expect(toasts()).toEqual([
			'error:Cannot Open File:"/mnt/gone.pdf" could not be opened: the file does not exist.'
		]);
		expect(host.calls.map((c) => c.cmd)).not.toContain('mark_file_processed');
	});

	it("keeps the listener handles in the route's window property while mounted", async () => {
		const host = fakeHost({ files: { '/h/a.pdf': pdfBytes() } });
		const shown: string[] = [];
		const h = createCommandLineHandoff(
			{
				kinds: ['pdf'],
				readOrder: ['plugin'],
				takePdf: (f) => shown.push(f.name),
				cleanupHandle: '__pdfUploadCleanup'
			},
			host.bridge
		);
		h.start();
		const handles = window.__pdfUploadCleanup!;
		expect(Object.keys(handles).sort()).toEqual([
			'unlistenDebug',
			'unlistenFileOpened',
			'unlistenStartupReady'
		]);
		expect(typeof (await handles.unlistenFileOpened)).toBe('function');
		host.emit('file-opened', '/h/a.pdf');
		await settle();
		expect(shown).toEqual(['a.pdf']);
		h.stop();
		await settle();
		expect(window.__pdfUploadCleanup).toBeUndefined();
		expect([...host.listeners.values()].flat()).toEqual([]);
	});

	it('falls back to the plugin with the path variants when the native read refuses', async () => {
		const host = fakeHost({ files: { 'C:/Users/a/x.pdf': pdfBytes() }, nativeRefuses: true });
		const shown: File[] = [];
		const h = createCommandLineHandoff(
			homeRules((f) => shown.push(f)),
			host.bridge
		);
		expect(await h.handleFileFromCommandLine('C:\\Users\\a\\x.pdf')).toBe(true);
		expect(shown).toHaveLength(1);
		expect(host.calls.filter((c) => c.cmd === 'plugin:fs|read_file')[0].args).toEqual({
			path: 'C:/Users/a/x.pdf'
		});
	});

	it('refuses a 60 MiB file and kinds the route does not take', async () => {
		const big = new Uint8Array(60 * 1_048_576);
		big.set(pdfBytes());
		const host = fakeHost({ files: { '/h/big.pdf': big, '/h/n.md': pdfBytes() } });
		const shown: File[] = [];
		const h = createCommandLineHandoff(
			{ ...homeRules((f) => shown.push(f)), kinds: ['pdf'] },
			host.bridge
		);
		expect(await h.handleFileFromCommandLine('/h/big.pdf')).toBe(false);
		expect(await h.handleFileFromCommandLine('/h/n.md')).toBe(false);
		expect(shown).toEqual([]);
	});

	// The host's refusal of the start-up file is final where it is about the
	// file itself: the file-system plugin (no size limit, bytes as a JSON
	// array) is never asked instead, and the user reads why, once.
	it.each([
		[
			'File too large: 180355072 bytes (max: 52428800 bytes)',
			'its size (172.0MB) exceeds the maximum limit of 50MB'
		],
		['Path does not point to a regular file', 'it is a folder or a device, not a file'],
		['File path contains a NUL character', 'File path contains a NUL character']
	])('a native refusal %j is final and reported as %j', async (refusal, reason) => {
		const big = new Uint8Array(8);
		big.set(pdfBytes().subarray(0, 8));
		// The plugin would answer: it must not be asked.
		const host = fakeHost({
			files: { '/h/refman.pdf': big },
			refusals: { '/h/refman.pdf': refusal }
		});
		const shown: File[] = [];
		const h = createCommandLineHandoff(
			homeRules((f) => shown.push(f)),
			host.bridge
		);
		h.start();
		await settle();
		expect(await h.handleFileFromCommandLine('/h/refman.pdf')).toBe(false);
		await settle();
		h.stop();
		expect(shown).toEqual([]);
		expect(host.calls.map((c) => c.cmd)).not.toContain('plugin:fs|read_file');
		expect(toasts()).toEqual([
			`error:Cannot Open File:"/h/refman.pdf" could not be opened: ${reason}.`
		]);
	});

	it('names the limit for a file over it that another way of reading returned', async () => {
		const big = new Uint8Array(60 * 1_048_576);
		big.set(pdfBytes());
		const host = fakeHost({ files: { '/h/big.pdf': big } });
		const h = createCommandLineHandoff(
			{ kinds: ['pdf'], readOrder: ['native'], takePdf: () => {} },
			host.bridge
		);
		expect(await h.handleFileFromCommandLine('/h/big.pdf')).toBe(false);
		expect(toasts()).toEqual([
			'error:Cannot Open File:"/h/big.pdf" could not be opened: its size (60.0MB) exceeds the maximum limit of 50MB.'
		]);
	});

	it('passes Markdown to the intake and counts it only when the intake navigated', async () => {
		const host = fakeHost({ files: { '/h/a.md': new TextEncoder().encode('# A') } });
		const takeOther = vi.fn(async (_file: File) => false);
		const h = createCommandLineHandoff(
			homeRules(() => {}, takeOther),
			host.bridge
		);
		expect(await h.handleFileFromCommandLine('/h/a.md')).toBe(false);
		expect(takeOther.mock.calls[0][0].type).toBe('text/markdown');
		takeOther.mockResolvedValue(true);
		expect(await h.handleFileFromCommandLine('/h/a.md')).toBe(true);
	});

	it('takes two queued PDFs in turn, the second staying shown, each only once', async () => {
		vi.useFakeTimers();
		try {
			const files = { '/h/one.pdf': pdfBytes(), '/h/two.pdf': pdfBytes() };
			const host = fakeHost({
				files,
				queue: ['/h/one.pdf', '/h/two.pdf'],
				startup: ['/h/one.pdf', '/h/two.pdf']
			});
			const shown: string[] = [];
			const h = createCommandLineHandoff(
				homeRules((f) => shown.push(f.name)),
				host.bridge
			);
			h.start();
			await vi.advanceTimersByTimeAsync(500);
			// the host keeps announcing the first path; it is not taken again
			host.emit('file-opened', '/h/one.pdf');
			host.emit('startup-file-ready', '/h/one.pdf');
			await vi.advanceTimersByTimeAsync(500);
			expect(shown).toEqual(['one.pdf', 'two.pdf']);
			expect(host.calls.filter((c) => c.cmd === 'frontend_ready')).toHaveLength(1);

			// a later mount (another route) does not bounce back to a start-up file
			const later: string[] = [];
			const again = createCommandLineHandoff(
				homeRules((f) => later.push(f.name)),
				host.bridge
			);
			again.start();
			await vi.advanceTimersByTimeAsync(500);
			expect(later).toEqual([]);
			h.stop();
			again.stop();
		} finally {
			vi.useRealTimers();
		}
	});

	it('stops its re-check timer and ignores events once the route is left', async () => {
		vi.useFakeTimers();
		try {
			const host = fakeHost({
				files: { '/h/one.pdf': pdfBytes(), '/h/two.pdf': pdfBytes() },
				queue: ['/h/one.pdf', '/h/two.pdf']
			});
			const shown: string[] = [];
			const h = createCommandLineHandoff(
				homeRules((f) => shown.push(f.name)),
				host.bridge
			);
			h.start();
			await vi.advanceTimersByTimeAsync(10); // the first is taken; re-check pending
			expect(shown).toEqual(['one.pdf']);
			h.stop();
			await vi.advanceTimersByTimeAsync(1000);
			host.emit('file-opened', '/h/two.pdf');
			await vi.advanceTimersByTimeAsync(10);
			expect(shown).toEqual(['one.pdf']);
			expect(host.calls.filter((c) => c.cmd === 'get_pending_file')).toHaveLength(1);
			expect([...host.listeners.values()].flat()).toEqual([]);
		} finally {
			vi.useRealTimers();
		}
	});

	it('in a browser swallows every failure and reports no readiness', async () => {
		const rejecting: HandoffBridge = {
			isDesktop: false,
			invoke: vi.fn(async () => {
				throw 'no bridge';
			}),
			listen: vi.fn(async () => {
				throw 'no bridge';
			})
		};
		const h = createCommandLineHandoff(
			homeRules(() => {}),
			rejecting
		);
		h.start();
		await settle();
		h.stop();
		await settle();
		expect((rejecting.invoke as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0])).toEqual([
			'get_pending_file',
			'check_file_associations'
		]);
		expect(toasts()).toEqual([]);
	});

	it('ignores malformed replies on the home route', async () => {
		const host = fakeHost({ files: { '/h/a.pdf': pdfBytes() }, startup: ['/h/a.pdf', 7] });
		const shown: string[] = [];
		const h = createCommandLineHandoff(
			homeRules((f) => shown.push(f.name)),
			host.bridge
		);
		h.start();
		await settle();
		await settle();
		expect(shown).toEqual([]);
		h.stop();
	});
});
