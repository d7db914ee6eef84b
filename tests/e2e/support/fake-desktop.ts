/**
 * A scripted stand-in for the desktop host, for Playwright tests in Chromium.
 *
 * `installFakeDesktop(page, options)` must be called before the page loads.
 * Through `page.addInitScript` it installs a fake `window.__VANTIR_TRANSPORT__`
 * and then the real `src/shell/bridge/bridge.js`, so the page sees the same
 * globals as in the desktop program (`isDesktopHost` is true) and every native
 * call goes through the real bridge.
 *
 *   const desktop = await installFakeDesktop(page, {
 *     commands: {
 *       get_pending_file: { value: null },                  // fixed reply
 *       frontend_ready: { value: null },
 *       mark_file_processed: () => null,                    // handler
 *       read_file_content: { error: 'File not found' },     // rejection text
 *       check_file_associations: async (args, d) => {      // handler with events
 *         await d.emit('deep-link', 'https//host/a.pdf');
 *         return [];
 *       }
 *     },
 *     bulk: {
 *       read_file_content: ({ filePath }) => ({ bytes: [37, 80, 68, 70] }),
 *       export_file: (args, body) => ({ value: '/home/me/out.pdf' })
 *     }
 *   });
 *   await page.goto('/');
 *   await desktop.emit('file-opened', '/home/me/a.pdf');    // event on demand
 *   desktop.callsTo('mark_file_processed');                  // the call log
 *   await desktop.waitForCall('frontend_ready');
 *
 * Replies: `{ value }` resolves, `{ error }` rejects with that text, a function
 * gets `(args, desktop)` and its return value resolves (a thrown string or
 * Error rejects with its text). A command with no entry rejects with
 * "Command <name> not found", like the host's dispatcher. `plugin:event|listen`
 * and `plugin:event|unlisten` are answered by the fake itself (it keeps the
 * page's listeners so `emit` can reach them) and are logged like the rest.
 * Bulk commands (`read_file_content`, `plugin:fs|read_file`, `export_file`) use `options.bulk`; the
 * body arrives as a plain number array, `bytes` in a reply may be an array of
 * numbers, a Uint8Array or a Buffer. Without a bulk entry the bulk command is
 * answered from `commands` (bytes then come back as a JSON value).
 *
 * The call log lives in the test process and survives page reloads; `emit`
 * reaches the page that is loaded at the time of the call.
 */
import type { Page } from '@playwright/test';
import { resolve } from 'node:path';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface FakeDesktop {
	/** Every native call in order: command name and argument record. */
	readonly calls: FakeCall[];
	/** The calls of one command. */
	callsTo(cmd: string): FakeCall[];
	/** Resolves with the first call of `cmd` (waits until it is made). */
	waitForCall(cmd: string, timeoutMs?: number): Promise<FakeCall>;
	/** Replaces or adds a command's reply. */
	setCommand(cmd: string, reply: CommandReply): void;
	/** Emits a native event to every listener of the page now loaded. */
	emit(event: string, payload: Json): Promise<void>;
	/** How many listeners the page has registered for `event`. */
	listenerCount(event: string): Promise<number>;
}

export interface FakeCall {
	cmd: string;
	args: Record<string, unknown>;
	/** Bytes sent through the bulk route (export_file content). */
	body?: number[];
	at: number;
}

export type CommandReply =
	| { value: unknown }
	| { error: string }
	| ((args: Record<string, unknown>, desktop: FakeDesktop) => unknown);

export interface BulkReply {
	value?: unknown;
	bytes?: ArrayLike<number>;
	error?: string;
}

export type BulkHandler = (
	args: Record<string, unknown>,
	body: number[] | null,
	desktop: FakeDesktop
) => BulkReply | Promise<BulkReply>;

export interface FakeDesktopOptions {
	commands?: Record<string, CommandReply>;
	bulk?: Record<string, BulkHandler>;
}

export const bridgeScriptPath = resolve(import.meta.dirname, '../../../src/shell/bridge/bridge.js');

type Envelope = { ok: true; value: unknown } | { ok: false; error: string };

function errorText(e: unknown): string {
	return typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
}

export async function installFakeDesktop(
	page: Page,
	options: FakeDesktopOptions = {}
): Promise<FakeDesktop> {
	// Like the shipped program without a release feed: no update on offer, so
	// the update panel stays away unless a test scripts one.
	const commands = new Map<string, CommandReply>(
		Object.entries({ 'plugin:updater|check': { value: null }, ...options.commands })
	);
	const bulk = new Map(Object.entries(options.bulk ?? {}));
	const calls: FakeCall[] = [];
	const waiters: { cmd: string; done: (c: FakeCall) => void }[] = [];

	const record = (call: FakeCall) => {
		calls.push(call);
		for (const w of waiters.filter((w) => w.cmd === call.cmd)) {
			waiters.splice(waiters.indexOf(w), 1);
			w.done(call);
		}
	};

	const desktop: FakeDesktop = {
		calls,
		callsTo: (cmd) => calls.filter((c) => c.cmd === cmd),
		waitForCall(cmd, timeoutMs = 10_000) {
			const seen = calls.find((c) => c.cmd === cmd);
			if (seen) return Promise.resolve(seen);
			return new Promise((ok, fail) => {
				const timer = setTimeout(() => fail(new Error(`no call of ${cmd}`)), timeoutMs);
				waiters.push({
					cmd,
					done: (c) => {
						clearTimeout(timer);
						ok(c);
					}
				});
			});
		},
		setCommand: (cmd, reply) => void commands.set(cmd, reply),
		emit: async (event, payload) => {
			try {
				await page.evaluate(
					({ e, p }) =>
						(
							window as unknown as { __VANTIR_FAKE__: { emit(e: string, p: unknown): void } }
						).__VANTIR_FAKE__.emit(e, p),
					{ e: event, p: payload as unknown }
				);
			} catch (e) {
				// The event was delivered; its handler navigated away (a full load).
				if (!/Execution context was destroyed/.test(String(e))) throw e;
			}
		},
		listenerCount: (event) =>
			page.evaluate(
				(e) =>
					(
						window as unknown as { __VANTIR_FAKE__: { count(e: string): number } }
					).__VANTIR_FAKE__.count(e),
				event
			)
	};

	async function answer(cmd: string, args: Record<string, unknown>): Promise<Envelope> {
		const reply = commands.get(cmd);
		if (reply === undefined) return { ok: false, error: `Command ${cmd} not found` };
		try {
			if (typeof reply === 'function') {
				return { ok: true, value: (await reply(args, desktop)) ?? null };
			}
			if ('error' in reply) return { ok: false, error: reply.error };
			return { ok: true, value: reply.value ?? null };
		} catch (e) {
			return { ok: false, error: errorText(e) };
		}
	}

	await page.exposeFunction('__vantirFakeLog', (cmd: string, args: Record<string, unknown>) => {
		record({ cmd, args, at: Date.now() });
	});
	await page.exposeFunction(
		'__vantirFakeInvoke',
		async (cmd: string, args: Record<string, unknown>): Promise<Envelope> => {
			record({ cmd, args, at: Date.now() });
			return answer(cmd, args);
		}
	);
	await page.exposeFunction(
		'__vantirFakeBulk',
		async (
			cmd: string,
			args: Record<string, unknown>,
			body: number[] | null
		): Promise<{ ok: boolean; value?: unknown; bytes?: number[]; error?: string }> => {
			record({ cmd, args, body: body ?? undefined, at: Date.now() });
			const handler = bulk.get(cmd);
			if (!handler) {
				const envelope = await answer(cmd, body ? { ...args, content: body } : args);
				if (!envelope.ok) return envelope;
				if (
					(cmd === 'read_file_content' || cmd === 'plugin:fs|read_file') &&
					Array.isArray(envelope.value)
				) {
					return { ok: true, bytes: envelope.value as number[] };
				}
				return { ok: true, value: envelope.value };
			}
			try {
				const reply = await handler(args, body, desktop);
				if (reply.error !== undefined) return { ok: false, error: reply.error };
				return {
					ok: true,
					value: reply.value ?? null,
					bytes: reply.bytes ? Array.from(reply.bytes) : undefined
				};
			} catch (e) {
				return { ok: false, error: errorText(e) };
			}
		}
	);

	await page.addInitScript(() => {
		type W = Window &
			typeof globalThis & {
				__vantirFakeLog(cmd: string, args: unknown): Promise<void>;
				__vantirFakeInvoke(cmd: string, args: unknown): Promise<unknown>;
				__vantirFakeBulk(
					cmd: string,
					args: unknown,
					body: number[] | null
				): Promise<{ ok: boolean; value?: unknown; bytes?: number[]; error?: string }>;
				__VANTIR_INTERNALS__: { runCallback(id: number, data: unknown): void };
			};
		const w = window as W;
		// event name -> event id -> callback id, as the host keeps them.
		const listeners = new Map<string, Map<number, number>>();
		let nextEventId = 1;
		Object.defineProperty(w, '__VANTIR_FAKE__', {
			value: {
				emit(event: string, payload: unknown) {
					for (const [eventId, handler] of listeners.get(event) ?? []) {
						w.__VANTIR_INTERNALS__.runCallback(handler, { event, id: eventId, payload });
					}
				},
				count: (event: string) => listeners.get(event)?.size ?? 0
			}
		});
		Object.defineProperty(w, '__VANTIR_TRANSPORT__', {
			value: {
				async post(text: string): Promise<string> {
					const { cmd, args } = JSON.parse(text) as {
						cmd: string;
						args: Record<string, unknown>;
					};
					if (cmd === 'plugin:event|listen') {
						const eventId = nextEventId++;
						const name = String(args.event);
						if (!listeners.has(name)) listeners.set(name, new Map());
						listeners.get(name)!.set(eventId, Number(args.handler));
						void w.__vantirFakeLog(cmd, args);
						return JSON.stringify({ ok: true, value: eventId });
					}
					if (cmd === 'plugin:event|unlisten') {
						listeners.get(String(args.event))?.delete(Number(args.eventId));
						void w.__vantirFakeLog(cmd, args);
						return JSON.stringify({ ok: true, value: null });
					}
					return JSON.stringify(await w.__vantirFakeInvoke(cmd, args));
				},
				async bulk(cmd: string, args: unknown, body: Uint8Array | null) {
					const reply = await w.__vantirFakeBulk(cmd, args, body ? Array.from(body) : null);
					return reply.bytes ? { ...reply, bytes: Uint8Array.from(reply.bytes) } : reply;
				}
			}
		});
	});
	await page.addInitScript({ path: bridgeScriptPath });
	return desktop;
}
