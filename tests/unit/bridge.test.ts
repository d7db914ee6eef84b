import { describe, expect, it } from 'vitest';
import { bridgeSource, loadBridge } from '../support/bridgeHarness';

interface Internals {
	invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
	transformCallback(fn: (d: unknown) => void, once?: boolean): number;
	unregisterCallback(id: number): void;
	runCallback(id: number, data: unknown): void;
	Channel: new (fn?: (m: unknown) => void) => { id: number; toJSON(): string };
	metadata: { currentWindow: { label: string } };
}

const internalsOf = (h: ReturnType<typeof loadBridge>) =>
	h.window.__VANTIR_INTERNALS__ as unknown as Internals;

describe('bridge.js invoke', () => {
	it('posts {cmd, args}, resolves with the value and rejects with the plain error text', async () => {
		const h = loadBridge({
			post: (cmd, args) =>
				cmd === 'frontend_ready'
					? { ok: true, value: { echoed: args } }
					: { ok: false, error: `Command ${cmd} not found` }
		});
		const b = internalsOf(h);
		await expect(b.invoke('frontend_ready', { a: 1 })).resolves.toEqual({ echoed: { a: 1 } });
		await expect(b.invoke('frontend_ready')).resolves.toEqual({ echoed: {} });
		const err = await b.invoke('nope').catch((e) => e);
		expect(err).toBe('Command nope not found');
		expect(h.posted.map((p) => p.cmd)).toEqual(['frontend_ready', 'frontend_ready', 'nope']);
	});

	it('turns a transport failure into a plain string and a missing value into null', async () => {
		const h = loadBridge({
			post: (cmd) => {
				if (cmd === 'boom') throw new Error('pipe closed');
				return { ok: true };
			}
		});
		const b = internalsOf(h);
		expect(await b.invoke('boom').catch((e) => e)).toBe('pipe closed');
		expect(await b.invoke('x')).toBeNull();
	});

	it('sends read_file_content, plugin:fs|read and export_file through the bulk route with byte payloads', async () => {
		const h = loadBridge({
			post: () => ({ ok: false, error: 'must not be posted' }),
			bulk: async (cmd, args, body) => {
				if (cmd === 'plugin:fs|read') return { ok: true, bytes: new Uint8Array([0, 255]) };
				if (cmd === 'read_file_content') {
					return args.filePath === '/a.pdf'
						? { ok: true, bytes: new Uint8Array([37, 80, 68, 70]) }
						: { ok: false, error: 'File not found: /b.pdf' };
				}
				return { ok: true, value: body ? `/saved/${body.length}` : null };
			}
		});
		const b = internalsOf(h);
		const bytes = (await b.invoke('read_file_content', { filePath: '/a.pdf' })) as Uint8Array;
		expect(Array.from(bytes)).toEqual([37, 80, 68, 70]);
		expect(await b.invoke('read_file_content', { filePath: '/b.pdf' }).catch((e) => e)).toBe(
			'File not found: /b.pdf'
		);

		// A piece of an opened file comes as bytes, never as a JSON array.
		const piece = await b.invoke('plugin:fs|read', { rid: 3, len: 1 << 26 });
		expect(piece).toBeInstanceOf(Uint8Array);
		expect(Array.from(piece as Uint8Array)).toEqual([0, 255]);
		expect(h.bulkCalls.at(-1)!.args).toEqual({ rid: 3, len: 1 << 26 });

		const saved = await b.invoke('export_file', {
			content: [1, 2, 255],
			defaultFilename: 'a.pdf',
			filterName: 'PDF',
			extension: 'pdf'
		});
		expect(saved).toBe('/saved/3');
		const call = h.bulkCalls.at(-1)!;
		expect(call.args).toEqual({ defaultFilename: 'a.pdf', filterName: 'PDF', extension: 'pdf' });
		expect(Array.from(call.body!)).toEqual([1, 2, 255]);

		// Bad content is refused with the dispatcher's own texts before anything is sent.
		const before = h.bulkCalls.length;
		const prefix = 'invalid args `content` for command `export_file`: ';
		for (const [content, reason] of [
			[[1, 256], 'invalid value: integer `256`, expected u8'],
			[[-1], 'invalid value: integer `-1`, expected u8'],
			[[1.5], 'invalid type: floating point `1.5`, expected u8'],
			[['7'], 'invalid type: string "7", expected u8'],
			[[null], 'invalid type: null, expected u8'],
			['abc', 'invalid type: string "abc", expected a sequence'],
			[{ 0: 1 }, 'invalid type: map, expected a sequence'],
			[undefined, 'command export_file missing required key content']
		] as const) {
			const e = await b.invoke('export_file', { content, defaultFilename: 'x' }).catch((e) => e);
			expect(e).toBe(prefix + reason);
		}
		expect(h.bulkCalls.length).toBe(before);
		expect(h.posted).toEqual([]);
	});
});

describe('bridge.js callbacks, events and channels', () => {
	it('runs callbacks by id, once-callbacks only once, and ignores unknown ids', () => {
		const b = internalsOf(loadBridge());
		const seen: unknown[] = [];
		const keep = b.transformCallback((d) => seen.push(['keep', d]));
		const once = b.transformCallback((d) => seen.push(['once', d]), true);
		b.runCallback(once, 1);
		b.runCallback(once, 2);
		b.runCallback(keep, 3);
		b.unregisterCallback(keep);
		b.runCallback(keep, 4);
		b.runCallback(12345, 5);
		expect(seen).toEqual([
			['once', 1],
			['keep', 3]
		]);
		expect(b.metadata.currentWindow.label).toBe('main');
	});

	it('drops a listener handler on unregisterListener after a listen', async () => {
		const h = loadBridge({ post: () => ({ ok: true, value: 7 }) });
		const b = internalsOf(h);
		const got: unknown[] = [];
		const handler = b.transformCallback((d) => got.push(d));
		const eventId = await b.invoke('plugin:event|listen', {
			event: 'deep-link',
			target: { kind: 'Any' },
			handler
		});
		expect(eventId).toBe(7);
		b.runCallback(handler, { event: 'deep-link', id: 7, payload: 'a' });
		(
			h.window.__VANTIR_EVENT_PLUGIN_INTERNALS__ as {
				unregisterListener(e: string, id: number): void;
			}
		).unregisterListener('deep-link', 7);
		b.runCallback(handler, { event: 'deep-link', id: 7, payload: 'b' });
		expect(got).toEqual([{ event: 'deep-link', id: 7, payload: 'a' }]);
	});

	it('delivers channel messages in index order, holding back early ones, then releases', () => {
		const b = internalsOf(loadBridge());
		const got: unknown[] = [];
		const channel = new b.Channel((m) => got.push(m));
		expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);
		b.runCallback(channel.id, { index: 2, message: 'c' });
		b.runCallback(channel.id, { index: 3, end: true });
		b.runCallback(channel.id, { index: 1, message: 'b' });
		expect(got).toEqual([]);
		b.runCallback(channel.id, { index: 0, message: 'a' });
		expect(got).toEqual(['a', 'b', 'c']);
		// Released after the final message: later deliveries go nowhere.
		b.runCallback(channel.id, { index: 3, message: 'late' });
		expect(got).toEqual(['a', 'b', 'c']);
	});

	it('defines the globals once and never the shell API object', () => {
		const h = loadBridge();
		const first = h.window.__VANTIR_INTERNALS__;
		// A second injection (e.g. a host that injects into every frame load) is a no-op.
		h.window.eval(bridgeSource);
		expect(typeof h.window.__VANTIR_IPC__).toBe('function');
		expect(h.window.__VANTIR_SHELL__).toBeUndefined();
		expect(h.window.__VANTIR_INTERNALS__).toBe(first);
	});
});
