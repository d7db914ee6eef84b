// The PDF search page's talk with "/api/search": the request, the reading of
// the reply and its failures, paging, and the address-bar mirror.

export const RESULTS_PER_PAGE = 10;

export interface SearchResult {
	title?: string;
	description?: string;
	snippet?: string;
	url: string;
	date?: string;
}

export interface SearchPage {
	results: SearchResult[];
	totalResults: number;
}

export const EMPTY_QUERY_ERROR = 'Please enter a search query';
export const FALLBACK_ERROR = 'Search failed. Please try again.';

/** The request body: the text as typed (not trimmed) restricted to PDF files. */
export function searchRequestBody(query: string, page: number): { query: string; page: number } {
	return { query: `${query} filetype:pdf`, page };
}

/**
 * One page of hits. Throws an Error whose message is the text to show: the
 * reply's status text for a failing status, the reply's `error` when present.
 */
export async function fetchSearchPage(
	query: string,
	page: number,
	fetchImpl: typeof fetch = fetch,
	endpoint = '/api/search'
): Promise<SearchPage> {
	const reply = await fetchImpl(endpoint, {
		method: 'POST',
		headers: { 'Content-Type': 'application/json' },
		body: JSON.stringify(searchRequestBody(query, page))
	});
	if (!reply.ok) throw new Error(`Search failed: ${reply.statusText}`);
	const data = (await reply.json()) as Partial<SearchPage> & { error?: unknown };
	if (data && typeof data === 'object' && 'error' in data) throw new Error(String(data.error));
	return {
		results: Array.isArray(data?.results) ? data.results : [],
		totalResults: typeof data?.totalResults === 'number' ? data.totalResults : 0
	};
}

/** The text a failure shows. */
export function searchErrorText(error: unknown): string {
	const message = error instanceof Error ? error.message : '';
	return message || FALLBACK_ERROR;
}

export function pageCount(total: number): number {
	return Math.ceil(total / RESULTS_PER_PAGE);
}

export function hasNextPage(current: number, total: number): boolean {
	return RESULTS_PER_PAGE * current < total;
}

export function hasPreviousPage(current: number): boolean {
	return current > 1;
}

/** The address with `q` set and `page` kept only above 1. */
export function mirroredAddress(current: URL, query: string, page: number): URL {
	const next = new URL(current);
	next.searchParams.set('q', query);
	if (page > 1) next.searchParams.set('page', String(page));
	else next.searchParams.delete('page');
	return next;
}

export function searchDocumentTitle(query: string): string {
	return `${query ? `"${query}" - PDF Search` : 'PDF Search'} | VantirPDF`;
}

/** The address of a hit when it is a web link, else null. */
export function resultLink(url: string): string | null {
	try {
		const { protocol } = new URL(url);
		return protocol === 'http:' || protocol === 'https:' ? url : null;
	} catch {
		return null;
	}
}

/** Host name for the meta line; the whole address when it does not parse. */
export function resultHost(url: string): string {
	try {
		return new URL(url).hostname;
	} catch {
		return url;
	}
}

/** The viewer route of a hit, or null for an address that is no web link. */
export function viewerRouteFor(url: string): string | null {
	const link = resultLink(url);
	return link ? `/pdf/${encodeURIComponent(link)}` : null;
}
