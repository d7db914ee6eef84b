// Names of documents: the file name a link gives, the open document's name,
// a name without its ".pdf". Intake and the exports both name files by them.
import { DROPBOX_SHARE_DOMAIN } from '$lib/config';

/**
 * File name of a link: a Dropbox "/scl/fi/<id>/<rest>" keeps <rest>; other
 * links give their last path segment (not decoded) with ".pdf" added unless
 * present; anything unreadable gives "document.pdf".
 */
export function extractFilenameFromUrl(link: string): string {
	try {
		const url = new URL(link);
		if (DROPBOX_SHARE_DOMAIN && url.hostname.includes(DROPBOX_SHARE_DOMAIN)) {
			const m = /^\/scl\/fi\/[^/]+\/(.+)$/.exec(url.pathname);
			if (m) return m[1];
		}
		const segment = url.pathname.split('/').pop() || 'document.pdf';
		return /\.pdf$/i.test(segment) ? segment : `${segment}.pdf`;
	} catch {
		return 'document.pdf';
	}
}

/** Name of the open document: the link's file name or the File's name. */
export function documentFileName(document: File | string | null | undefined): string {
	if (!document) return 'document.pdf';
	return typeof document === 'string' ? extractFilenameFromUrl(document) : document.name;
}

/** A name without a final ".pdf" in any case. */
export function baseName(name: string): string {
	return name.replace(/\.pdf$/i, '');
}
