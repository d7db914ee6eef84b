// Dropbox sharing links point at a preview page, not at the file. The one
// rewrite below turns them into the direct download; the loader, the link
// route and the chooser's hand-over all go through it, so what is fetched
// for the view is exactly what the exports fetch again.
import { DROPBOX_CONTENT_HOST, DROPBOX_SHARE_DOMAIN } from '$lib/config';

export interface DropboxHosts {
	shareDomain: string;
	contentHost: string;
}

const configuredHosts: DropboxHosts = {
	shareDomain: DROPBOX_SHARE_DOMAIN,
	contentHost: DROPBOX_CONTENT_HOST
};

/**
 * The link to fetch for `link`: a Dropbox sharing link loses `st` and gets
 * `dl=1`; a "/scl/fi/<id>/<rest>" link with an `rlkey` moves to the
 * direct-content host with only `rlkey` and `dl=1`. Anything else, and text
 * that is no address, comes back unchanged.
 */
export function toDirectDownloadLink(link: string, hosts: DropboxHosts = configuredHosts): string {
	let url: URL;
	try {
		url = new URL(link);
	} catch {
		return link;
	}
	if (!hosts.shareDomain || !url.hostname.includes(hosts.shareDomain)) return link;
	url.searchParams.delete('st');
	url.searchParams.set('dl', '1');
	const match = /^\/scl\/fi\/([^/]+)\/(.+)$/.exec(url.pathname);
	const rlkey = url.searchParams.get('rlkey');
	if (match && rlkey !== null) {
		// The scheme is kept: a plain-http link stays plain (local stand-ins).
		const direct = new URL(`${url.protocol}//${hosts.contentHost}`);
		direct.pathname = `/scl/fi/${match[1]}/${match[2]}`;
		direct.search = `?rlkey=${encodeURIComponent(rlkey)}&dl=1`;
		return direct.toString();
	}
	return url.toString();
}
