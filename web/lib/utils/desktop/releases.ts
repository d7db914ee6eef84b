// The downloads page's reading of the release list: which releases show, in
// what order, which installer fits the visitor's system, and how sizes,
// symbols, labels and release notes are written.
import type { OSName } from '$lib/utils/desktop/desktop';

export interface ReleaseAsset {
	name: string;
	size: number;
	download_count: number;
	browser_download_url: string;
}

export interface Release {
	name: string | null;
	tag_name: string;
	draft: boolean;
	prerelease: boolean;
	published_at: string;
	body: string | null;
	assets: ReleaseAsset[];
}

export const OS_KEYWORDS: Record<OSName, string[]> = {
	Windows: ['windows', '.exe', '.msi'],
	macOS: ['mac', 'darwin', '.dmg'],
	Linux: ['linux', '.deb', '.rpm', '.AppImage'],
	Unknown: []
};

/** The update feed's file is no installer. */
export function isJsonAsset(asset: { name: string }): boolean {
	return asset.name.toLowerCase().includes('.json');
}

/** Whether an asset name carries one of the system's keywords, ignoring case. */
export function isPlatformMatch(name: string, os: OSName): boolean {
	const lower = name.toLowerCase();
	return (OS_KEYWORDS[os] ?? []).some((keyword) => lower.includes(keyword.toLowerCase()));
}

/**
 * Within one release: the first non-JSON asset that fits the system, else
 * the first non-JSON asset; null when there is none.
 */
export function findRecommendedAsset(assets: ReleaseAsset[], os: OSName): ReleaseAsset | null {
	const installers = assets.filter((asset) => !isJsonAsset(asset));
	if (installers.length === 0) return null;
	return installers.find((asset) => isPlatformMatch(asset.name, os)) ?? installers[0];
}

/** Drafts dropped, the rest newest first. */
export function visibleReleases(releases: Release[]): Release[] {
	return releases
		.filter((release) => !release.draft)
		.sort((a, b) => Date.parse(b.published_at) - Date.parse(a.published_at));
}

/**
 * The installer to recommend: from the newest release (of an already sorted
 * list) that has one fitting the system, its first in the release's order.
 * None for "Unknown" or when nothing fits.
 */
export function recommendedAsset(releases: Release[], os: OSName): ReleaseAsset | null {
	if (os === 'Unknown') return null;
	for (const release of releases) {
		const found = findRecommendedAsset(release.assets ?? [], os);
		if (found && isPlatformMatch(found.name, os)) return found;
	}
	return null;
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB'];

/** 1536 → "1.5 KB", 1048576 → "1 MB", 0 → "0 B". */
export function formatFileSize(bytes: number): string {
	if (!bytes) return '0 B';
	const index = Math.min(
		SIZE_UNITS.length - 1,
		Math.max(0, Math.floor(Math.log(bytes) / Math.log(1024)))
	);
	const value = Math.round((bytes / Math.pow(1024, index)) * 100) / 100;
	return `${value} ${SIZE_UNITS[index]}`;
}

/** The symbol of a listed asset; the test is case-sensitive on purpose. */
export function assetSymbol(name: string): string {
	const has = (...parts: string[]) => parts.some((part) => name.includes(part));
	if (has('windows', '.exe', '.msi')) return '🪟';
	if (has('mac', 'darwin', '.dmg')) return '🍎';
	if (has('linux', '.deb', '.rpm', '.AppImage')) return '🐧';
	return '📦';
}

const ASSET_LABELS: [string[], string][] = [
	[['.exe'], 'Windows App - Fast Installer for Windows'],
	[['.msi'], 'Windows App - Microsoft Installer'],
	[['windows'], 'Windows App'],
	[['.dmg'], 'Mac App - macOS Installation'],
	[['mac', 'darwin'], 'Mac App'],
	[['.deb'], 'Linux App - Debian Package'],
	[['.rpm'], 'Linux App - Red Hat Package'],
	[['.appimage'], 'Linux App - Portable AppImage'],
	[['linux'], 'Linux App']
];

export function assetLabel(name: string): string {
	const lower = name.toLowerCase();
	return ASSET_LABELS.find(([parts]) => parts.some((p) => lower.includes(p)))?.[1] ?? 'Download';
}

export const OS_SYMBOLS: Record<OSName, string> = {
	Windows: '🪟',
	macOS: '🍎',
	Linux: '🐧',
	Unknown: '💻'
};

/** Only web links may become download links. */
export function webLinkOrNull(address: string): string | null {
	try {
		const { protocol } = new URL(address);
		return protocol === 'http:' || protocol === 'https:' ? address : null;
	} catch {
		return null;
	}
}

const HTML_ESCAPES: Record<string, string> = {
	'&': '&amp;',
	'<': '&lt;',
	'>': '&gt;',
	'"': '&quot;',
	"'": '&#39;'
};

/**
 * Release notes as markup: escaped first, so no markup of the notes' own
 * survives, then headings, strong, emphasis, code and list items; the list
 * items are wrapped in one list and the remaining line feeds become breaks.
 */
export function renderMarkdown(text: string): string {
	let html = text.replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
	html = html
		.replace(/^### (.*)$/gm, '<h3>$1</h3>')
		.replace(/^## (.*)$/gm, '<h2>$1</h2>')
		.replace(/^# (.*)$/gm, '<h1>$1</h1>')
		.replace(/\*\*([^\n]+?)\*\*/g, '<strong>$1</strong>')
		.replace(/\*([^\n]+?)\*/g, '<em>$1</em>')
		.replace(/`([^\n]+?)`/g, '<code>$1</code>')
		.replace(/^- (.*)$/gm, '<li>$1</li>');
	const first = html.indexOf('<li>');
	if (first >= 0) {
		const last = html.lastIndexOf('</li>') + '</li>'.length;
		html = `${html.slice(0, first)}<ul>${html.slice(first, last)}</ul>${html.slice(last)}`;
	}
	return html.replace(/\n/g, '<br>');
}

/** The first line of the notes and the rest (empty when there is none). */
export function splitNotes(body: string): { first: string; rest: string } {
	const at = body.indexOf('\n');
	return at < 0
		? { first: body, rest: '' }
		: { first: body.slice(0, at), rest: body.slice(at + 1) };
}

export const RELEASES_ERROR = 'Could not load releases. Please try again later.';

/** One GET of the list; any failure is the page's one error text. */
export async function loadReleases(
	address: string,
	fetchImpl: typeof fetch = fetch
): Promise<{ releases: Release[] } | { error: string }> {
	try {
		const reply = await fetchImpl(address);
		if (!reply.ok) return { error: RELEASES_ERROR };
		const list: unknown = await reply.json();
		if (!Array.isArray(list)) return { error: RELEASES_ERROR };
		return { releases: visibleReleases(list as Release[]) };
	} catch {
		return { error: RELEASES_ERROR };
	}
}
