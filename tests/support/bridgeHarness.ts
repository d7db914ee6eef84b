// Loads the real page-side bridge (src/shell/bridge/bridge.js) into a fresh
// jsdom window over a scripted transport, for unit tests of the bridge and of
// code that talks to it. Each harness is a new window, so the bridge's
// non-configurable globals never clash between tests.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { JSDOM } from 'jsdom';

export const bridgeSource = readFileSync(
	resolve(import.meta.dirname, '../../src/shell/bridge/bridge.js'),
	'utf8'
);

export interface Envelope {
	ok: boolean;
	value?: unknown;
	error?: string;
}

export interface BridgeHarness {
	window: Window & typeof globalThis & Record<string, unknown>;
	/** JSON texts the bridge posted. */
	posted: { cmd: string; args: Record<string, unknown> }[];
	bulkCalls: { cmd: string; args: Record<string, unknown>; body: Uint8Array | null }[];
}

export interface HarnessOptions {
	/** Answers a posted command with an envelope (default: "Command <name> not found"). */
	post?: (cmd: string, args: Record<string, unknown>) => Envelope | Promise<Envelope>;
	/** The bulk route; leave out to have a transport without one. */
	bulk?: (
		cmd: string,
		args: Record<string, unknown>,
		body: Uint8Array | null
	) => Promise<{ ok: boolean; value?: unknown; bytes?: Uint8Array; error?: string }>;
}

export function loadBridge(options: HarnessOptions = {}): BridgeHarness {
	const dom = new JSDOM('<!doctype html><html><body></body></html>', {
		runScripts: 'outside-only',
		url: 'http://127.0.0.1/'
	});
	const win = dom.window as unknown as BridgeHarness['window'];
	if (!win.crypto?.getRandomValues) {
		Object.defineProperty(win, 'crypto', { value: globalThis.crypto });
	}
	const harness: BridgeHarness = { window: win, posted: [], bulkCalls: [] };
	const transport: Record<string, unknown> = {
		async post(text: string) {
			const { cmd, args } = JSON.parse(text);
			harness.posted.push({ cmd, args });
			const envelope = options.post
				? await options.post(cmd, args)
				: { ok: false, error: `Command ${cmd} not found` };
			return JSON.stringify(envelope);
		}
	};
	if (options.bulk) {
		const bulk = options.bulk;
		transport.bulk = (cmd: string, args: Record<string, unknown>, body: Uint8Array | null) => {
			harness.bulkCalls.push({ cmd, args, body });
			return bulk(cmd, args, body);
		};
	}
	win.__VANTIR_TRANSPORT__ = transport;
	win.eval(bridgeSource);
	return harness;
}
