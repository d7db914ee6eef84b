// Links the desktop program was started with arrive as "deep-link" events
// (payload: the link without "vantirpdf://"). The host re-emits every start
// link whenever an editor route calls check_file_associations, so each link
// is opened at most once per page load; otherwise returning to the home page
// would bounce the user back to the start link's viewer.

/** Restores the colon that a leading "https//" or "http//" lost (case-sensitive). */
export function repairDeepLink(text: string): string {
	if (text.startsWith('https//')) return 'https://' + text.slice('https//'.length);
	if (text.startsWith('http//')) return 'http://' + text.slice('http//'.length);
	return text;
}

/** The route that opens a deep-link payload, or null when there is nothing to open. */
export function deepLinkPath(payload: unknown): string | null {
	if (typeof payload !== 'string') return null;
	const link = repairDeepLink(payload);
	if (!link) return null;
	return '/pdf/' + encodeURIComponent(link);
}

/** A handler that navigates to each distinct link once. */
export function createDeepLinkOpener(navigate: (path: string) => unknown) {
	const opened = new Set<string>();
	return (payload: unknown): void => {
		const path = deepLinkPath(payload);
		if (!path || opened.has(path)) return;
		opened.add(path);
		navigate(path);
	};
}
