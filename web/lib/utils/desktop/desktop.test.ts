import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SITE_ORIGIN } from '$lib/config';
import {
	detectDesktopHost,
	detectOS,
	handleSearchLinkClick,
	invokeCommand,
	isDesktopHost,
	openExternalUrl
} from './desktop';

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

function fakeBridge(invoke: Invoke) {
	const spy = vi.fn(invoke);
	(window as unknown as Record<string, unknown>).__VANTIR_INTERNALS__ = { invoke: spy };
	return spy;
}

let open: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
	open = vi.spyOn(window, 'open').mockImplementation(() => null);
});
afterEach(() => {
	delete (window as unknown as Record<string, unknown>).__VANTIR_INTERNALS__;
	vi.restoreAllMocks();
});

describe('desktop detection', () => {
	it('is false in a plain page and stays fixed after globals appear', () => {
		expect(isDesktopHost).toBe(false);
		fakeBridge(async () => null);
		expect(isDesktopHost).toBe(false);
	});

	it.each([
		[{}, false],
		[{ __VANTIR_INTERNALS__: {} }, true],
		[{ __VANTIR_IPC__: () => {} }, true],
		[{ __VANTIR_EVENT_PLUGIN_INTERNALS__: {} }, true],
		[{ __VANTIR_SHELL__: {} }, true],
		[{ __VANTIR_INTERNALS__: 0, __VANTIR_SHELL__: null }, false]
	])('globals %o → %s', (globals, expected) => {
		expect(detectDesktopHost(globals)).toBe(expected);
	});

	it('is false without a window', () => {
		expect(detectDesktopHost(undefined)).toBe(false);
	});
});

describe('detectOS', () => {
	it.each([
		['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', '', 'Windows'],
		['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'MacIntel', 'macOS'],
		['Mozilla/5.0 (X11; Linux x86_64)', 'Linux x86_64', 'Linux'],
		['SomethingElse/1.0', 'Win32', 'Windows'],
		['Mozilla/5.0 (Windows NT 10.0) Linux', '', 'Windows'],
		['Mozilla/5.0 (compatible)', 'FreeBSD amd64', 'Unknown'],
		['mozilla (windows; linux)', 'win32', 'Unknown']
	])('%s / %s → %s', (userAgent, platform, expected) => {
		expect(detectOS({ userAgent, platform })).toBe(expected);
	});

	it('is Unknown without a navigator', () => {
		expect(detectOS(undefined)).toBe('Unknown');
	});
});

describe('invokeCommand', () => {
	it('resolves null in a browser without touching the bridge', async () => {
		const spy = fakeBridge(async () => 'x');
		expect(await invokeCommand('frontend_ready')).toBeNull();
		expect(spy).not.toHaveBeenCalled();
	});

	it('passes the reply through in the desktop program', async () => {
		const spy = fakeBridge(async (_cmd, args) => ({ got: args }));
		expect(await invokeCommand('read_file_content', { filePath: '/a' }, true)).toEqual({
			got: { filePath: '/a' }
		});
		expect(spy).toHaveBeenCalledWith('read_file_content', { filePath: '/a' });
		await invokeCommand('exit_app', undefined, true);
		expect(spy).toHaveBeenLastCalledWith('exit_app', {});
	});

	it.each([
		['a plain error text', 'Only http and https links can be opened'],
		['an Error object', new Error('pipe closed')],
		['no bridge at all', undefined]
	])('wraps %s in an Error naming the command', async (_label, failure) => {
		if (failure !== undefined) {
			fakeBridge(() => Promise.reject(failure));
		}
		const text =
			failure === undefined
				? 'Native bridge is not available'
				: failure instanceof Error
					? failure.message
					: failure;
		const error = await invokeCommand('open_external_url', { url: 'x' }, true).then(
			() => new Error('resolved'),
			(e: Error) => e
		);
		expect(error).toBeInstanceOf(Error);
		expect(error.message).toMatch(/native command/i);
		expect(error.message.endsWith(`"open_external_url": ${text}`)).toBe(true);
	});
});

describe('openExternalUrl', () => {
	it.each([
		'mailto:a@b.c',
		'ftp://host/file',
		'example.com/page',
		'   ',
		'',
		'javascript:alert(1)'
	])('ignores %j in both settings', async (link) => {
		const spy = fakeBridge(async () => null);
		await openExternalUrl(link, false);
		await openExternalUrl(link, true);
		expect(open).not.toHaveBeenCalled();
		expect(spy).not.toHaveBeenCalled();
	});

	it('opens a trimmed link in a new tab in a browser', async () => {
		await openExternalUrl('  https://example.com/a b  ', false);
		expect(open).toHaveBeenCalledWith('https://example.com/a b', '_blank', 'noopener,noreferrer');
	});

	it('asks the host first, then the shell plugin, then a new window', async () => {
		const spy = fakeBridge(async () => null);
		await openExternalUrl(' http://example.com ', true);
		expect(spy.mock.calls).toEqual([['open_external_url', { url: 'http://example.com' }]]);
		expect(open).not.toHaveBeenCalled();

		spy.mockImplementation(async (cmd) => {
			if (cmd === 'open_external_url') throw 'no handler';
			return null;
		});
		spy.mockClear();
		await openExternalUrl('https://example.com', true);
		expect(spy.mock.calls.map((c) => c[0])).toEqual(['open_external_url', 'plugin:shell|open']);
		expect(spy.mock.calls[1][1]).toEqual({ path: 'https://example.com' });
		expect(open).not.toHaveBeenCalled();

		spy.mockImplementation(() => Promise.reject('refused'));
		await openExternalUrl('https://example.com', true);
		expect(open).toHaveBeenCalledWith('https://example.com', '_blank', 'noopener,noreferrer');
	});
});

describe('handleSearchLinkClick', () => {
	it("prevents the default at once and opens this origin's search page in a browser", async () => {
		const event = new MouseEvent('click', { cancelable: true });
		handleSearchLinkClick(event, false);
		expect(event.defaultPrevented).toBe(true);
		await vi.waitFor(() =>
			expect(open).toHaveBeenCalledWith(
				`${window.location.origin}/search`,
				'_blank',
				'noopener,noreferrer'
			)
		);
	});

	it("opens the product site's search page through the host in the desktop program", async () => {
		const spy = fakeBridge(async () => null);
		const event = new MouseEvent('click', { cancelable: true });
		handleSearchLinkClick(event, true);
		expect(event.defaultPrevented).toBe(true);
		await vi.waitFor(() =>
			expect(spy).toHaveBeenCalledWith('open_external_url', { url: `${SITE_ORIGIN}/search` })
		);
		expect(open).not.toHaveBeenCalled();
	});
});
