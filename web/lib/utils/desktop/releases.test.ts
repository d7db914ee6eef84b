import { describe, expect, it, vi } from 'vitest';
import {
	RELEASES_ERROR,
	assetLabel,
	assetSymbol,
	findRecommendedAsset,
	formatFileSize,
	isPlatformMatch,
	loadReleases,
	recommendedAsset,
	renderMarkdown,
	splitNotes,
	visibleReleases,
	webLinkOrNull,
	type Release,
	type ReleaseAsset
} from './releases';
import type { OSName } from './desktop';

const asset = (name: string): ReleaseAsset => ({
	name,
	size: 1,
	download_count: 0,
	browser_download_url: `https://example.org/${name}`
});

const release = (tag: string, published: string, names: string[], extra: Partial<Release> = {}) =>
	({
		name: tag,
		tag_name: tag,
		draft: false,
		prerelease: false,
		published_at: published,
		body: '',
		assets: names.map(asset),
		...extra
	}) satisfies Release;

describe('visibleReleases', () => {
	it('drops drafts and orders the rest newest first, whatever the reply order', () => {
		const list = visibleReleases([
			release('old', '2025-01-01T00:00:00Z', []),
			release('draft', '2027-01-01T00:00:00Z', [], { draft: true }),
			release('new', '2026-05-01T00:00:00Z', []),
			release('mid', '2025-12-31T23:59:59Z', [])
		]);
		expect(list.map((r) => r.tag_name)).toEqual(['new', 'mid', 'old']);
	});

	it('gives nothing when the reply holds only drafts', () => {
		expect(visibleReleases([release('d', '2026-01-01T00:00:00Z', [], { draft: true })])).toEqual(
			[]
		);
	});
});

describe('recommendation', () => {
	// Newest first, as the page holds them.
	const releases = visibleReleases([
		release('v3-mac-only', '2026-04-01T00:00:00Z', ['app_aarch64.dmg', 'latest.json']),
		release('v2', '2026-03-01T00:00:00Z', [
			'latest.json',
			'app_x64_en-US.msi',
			'app_x64-setup.exe',
			'app_amd64.deb',
			'app.AppImage'
		]),
		release('v1', '2026-01-01T00:00:00Z', ['APP-SETUP.EXE', 'app-darwin.zip', 'linux-app.tar.gz']),
		release('draft', '2027-01-01T00:00:00Z', ['newest.exe', 'newest.deb', 'newest.dmg'], {
			draft: true
		})
	]);

	it.each<[OSName, string | null]>([
		// The newest release has only a .dmg: Windows takes the older release's first fit.
		['Windows', 'app_x64_en-US.msi'],
		['macOS', 'app_aarch64.dmg'],
		['Linux', 'app_amd64.deb'],
		['Unknown', null]
	])('%s gets %s', (os, expected) => {
		expect(recommendedAsset(releases, os)?.name ?? null).toBe(expected);
	});

	it('ignores case in the keyword test, so an upper-case installer is recommended', () => {
		const only = [release('v1', '2026-01-01T00:00:00Z', ['APP-SETUP.EXE', 'notes.txt'])];
		expect(recommendedAsset(only, 'Windows')?.name).toBe('APP-SETUP.EXE');
		expect(isPlatformMatch('App.APPIMAGE', 'Linux')).toBe(true);
		expect(isPlatformMatch('anything.exe', 'Unknown')).toBe(false);
	});

	it('never recommends the update feed, nor an installer of another system', () => {
		const feedOnly = [release('v1', '2026-01-01T00:00:00Z', ['latest-windows.json'])];
		expect(recommendedAsset(feedOnly, 'Windows')).toBeNull();
		const otherSystem = [release('v1', '2026-01-01T00:00:00Z', ['app.dmg'])];
		expect(recommendedAsset(otherSystem, 'Windows')).toBeNull();
	});

	it.each<[string, string[], OSName, string | null]>([
		['empty list', [], 'Windows', null],
		['only JSON', ['latest.json'], 'Windows', null],
		['a fit wins over list order', ['a.dmg', 'b.exe'], 'Windows', 'b.exe'],
		['no fit gives the first installer', ['latest.json', 'a.dmg', 'b.deb'], 'Windows', 'a.dmg']
	])('findRecommendedAsset: %s', (_name, names, os, expected) => {
		expect(findRecommendedAsset(names.map(asset), os)?.name ?? null).toBe(expected);
	});
});

describe('formatFileSize', () => {
	it.each([
		[0, '0 B'],
		[1, '1 B'],
		[1023, '1023 B'],
		[1024, '1 KB'],
		[1536, '1.5 KB'],
		[1048576, '1 MB'],
		[5242880, '5 MB'],
		[7340032 + 10486, '7.01 MB'],
		[1073741824 * 3, '3 GB'],
		[1099511627776 * 2, '2048 GB']
	])('%d bytes → %s', (bytes, text) => {
		expect(formatFileSize(bytes)).toBe(text);
	});
});

describe('asset symbols and labels', () => {
	it.each([
		['VantirPDF_x64-setup.exe', '🪟', 'Windows App - Fast Installer for Windows'],
		['VantirPDF_x64_en-US.msi', '🪟', 'Windows App - Microsoft Installer'],
		['VANTIRPDF-SETUP.EXE', '📦', 'Windows App - Fast Installer for Windows'],
		['vantir-windows.zip', '🪟', 'Windows App'],
		['VantirPDF_aarch64.dmg', '🍎', 'Mac App - macOS Installation'],
		['vantir-darwin.tar.gz', '🍎', 'Mac App'],
		['VantirPDF_amd64.deb', '🐧', 'Linux App - Debian Package'],
		['VantirPDF.x86_64.rpm', '🐧', 'Linux App - Red Hat Package'],
		['VantirPDF_amd64.AppImage', '🐧', 'Linux App - Portable AppImage'],
		['VantirPDF_amd64.appimage', '📦', 'Linux App - Portable AppImage'],
		['vantir-linux.tar.gz', '🐧', 'Linux App'],
		['sources.zip', '📦', 'Download']
	])('%s', (name, symbol, label) => {
		expect(assetSymbol(name)).toBe(symbol);
		expect(assetLabel(name)).toBe(label);
	});
});

describe('renderMarkdown', () => {
	it.each([
		['### Small', '<h3>Small</h3>'],
		['## Medium', '<h2>Medium</h2>'],
		['# Large', '<h1>Large</h1>'],
		['a **bold** and *soft* `code`', 'a <strong>bold</strong> and <em>soft</em> <code>code</code>'],
		['**not\nacross** lines', '**not<br>across** lines'],
		['- one\n- two', '<ul><li>one</li><br><li>two</li></ul>'],
		[
			'intro\n- one\ntext\n- two\nend',
			'intro<br><ul><li>one</li><br>text<br><li>two</li></ul><br>end'
		],
		[
			'<img src=x onerror=alert(1)> & "q" \'s\'',
			'&lt;img src=x onerror=alert(1)&gt; &amp; &quot;q&quot; &#39;s&#39;'
		],
		['**<b>x</b>**', '<strong>&lt;b&gt;x&lt;/b&gt;</strong>']
	])('%j', (input, html) => {
		expect(renderMarkdown(input)).toBe(html);
	});

	it('renders a heading line with list lines under it as two pieces', () => {
		const { first, rest } = splitNotes("## What's new\n- a\n- b");
		expect(renderMarkdown(first)).toBe('<h2>What&#39;s new</h2>');
		expect(renderMarkdown(rest)).toBe('<ul><li>a</li><br><li>b</li></ul>');
		expect(splitNotes('one line')).toEqual({ first: 'one line', rest: '' });
	});
});

describe('webLinkOrNull', () => {
	it.each([
		['https://example.org/a.exe', 'https://example.org/a.exe'],
		['http://127.0.0.1:9/a.deb', 'http://127.0.0.1:9/a.deb'],
		['javascript:alert(1)', null],
		['data:text/html,x', null],
		['/relative/path', null]
	])('%s', (address, expected) => {
		expect(webLinkOrNull(address)).toBe(expected);
	});
});

describe('loadReleases', () => {
	const reply = (body: string, status = 200) => new Response(body, { status });

	it('asks once, without options, and gives the visible releases', async () => {
		const fetchImpl = vi.fn(async () =>
			reply(
				JSON.stringify([
					release('a', '2026-01-01T00:00:00Z', []),
					release('b', '2026-02-01T00:00:00Z', [])
				])
			)
		);
		const result = await loadReleases('/releases/latest', fetchImpl as typeof fetch);
		expect(fetchImpl.mock.calls).toEqual([['/releases/latest']]);
		expect('releases' in result && result.releases.map((r) => r.tag_name)).toEqual(['b', 'a']);
	});

	it.each<[string, () => Promise<Response>]>([
		['a failing status', async () => reply('[]', 503)],
		['a reply that is not JSON', async () => reply('<html>')],
		['a reply that is not a list', async () => reply('{"message":"rate limited"}')],
		[
			'a network failure',
			async () => {
				throw new TypeError('Failed to fetch');
			}
		]
	])('%s gives the one error text', async (_name, answer) => {
		expect(await loadReleases('/x', vi.fn(answer) as typeof fetch)).toEqual({
			error: RELEASES_ERROR
		});
	});
});
