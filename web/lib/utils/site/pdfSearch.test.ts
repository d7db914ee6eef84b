import { describe, expect, it, vi } from 'vitest';
import {
	FALLBACK_ERROR,
	fetchSearchPage,
	hasNextPage,
	hasPreviousPage,
	mirroredAddress,
	pageCount,
	resultHost,
	searchDocumentTitle,
	searchErrorText,
	searchRequestBody,
	viewerRouteFor
} from './pdfSearch';

describe('paging', () => {
	it.each([
		// total, current page, pages, next?, previous?
		[0, 1, 0, false, false],
		[10, 1, 1, false, false],
		[11, 1, 2, true, false],
		[11, 2, 2, false, true],
		[25, 2, 3, true, true],
		[30, 3, 3, false, true]
	])('total %d on page %d', (total, current, pages, next, previous) => {
		expect(pageCount(total)).toBe(pages);
		expect(hasNextPage(current, total)).toBe(next);
		expect(hasPreviousPage(current)).toBe(previous);
	});
});

describe('the address-bar mirror', () => {
	it.each([
		['https://x.test/search', 'manual', 1, '?q=manual'],
		['https://x.test/search?q=old&page=3', 'new words', 1, '?q=new+words'],
		['https://x.test/search?q=a', 'a', 2, '?q=a&page=2'],
		['https://x.test/search?page=4&q=a', 'a&b', 3, '?page=3&q=a%26b']
	])('%s with %j page %d', (from, query, page, search) => {
		expect(mirroredAddress(new URL(from), query, page).search).toBe(search);
	});
});

describe('request and reply', () => {
	const reply = (body: unknown, init: ResponseInit = {}) =>
		new Response(typeof body === 'string' ? body : JSON.stringify(body), init);

	it('sends the text untrimmed with the PDF restriction, as JSON', async () => {
		const fetchImpl = vi.fn(async () => reply({ results: [], totalResults: 0 }));
		await fetchSearchPage('  crc tables', 2, fetchImpl as typeof fetch);
		const [address, init] = fetchImpl.mock.calls[0] as unknown as [string, RequestInit];
		expect(address).toBe('/api/search');
		expect(init.method).toBe('POST');
		expect(init.headers).toEqual({ 'Content-Type': 'application/json' });
		expect(JSON.parse(String(init.body))).toEqual(searchRequestBody('  crc tables', 2));
		expect(JSON.parse(String(init.body))).toEqual({
			query: '  crc tables filetype:pdf',
			page: 2
		});
	});

	it('reads absent fields as none', async () => {
		const page = await fetchSearchPage('x', 1, (async () => reply({})) as typeof fetch);
		expect(page).toEqual({ results: [], totalResults: 0 });
	});

	it.each<[string, () => Promise<Response>, string]>([
		[
			'a failing status',
			async () => reply('', { status: 502, statusText: 'Bad Gateway' }),
			'Search failed: Bad Gateway'
		],
		[
			'an error in the reply',
			async () => reply({ error: 'Quota exceeded', results: [{ url: 'https://a/b.pdf' }] }),
			'Quota exceeded'
		],
		['an empty error in the reply', async () => reply({ error: '' }), FALLBACK_ERROR],
		['a reply that is not JSON', async () => reply('<html>'), ''],
		[
			'a network failure',
			async () => {
				throw new TypeError('Failed to fetch');
			},
			'Failed to fetch'
		]
	])('%s fails with its message', async (_name, answer, message) => {
		const failure = await fetchSearchPage('x', 1, answer as typeof fetch).then(
			() => null,
			(e: unknown) => e
		);
		expect(failure).toBeInstanceOf(Error);
		// Whatever the JSON parser says is shown as it is; only an empty message falls back.
		if (message) expect(searchErrorText(failure)).toBe(message);
		else expect(searchErrorText(failure)).not.toBe('');
	});

	it('falls back to the generic text for failures without a message', () => {
		expect(searchErrorText(new Error(''))).toBe(FALLBACK_ERROR);
		expect(searchErrorText('plain text')).toBe(FALLBACK_ERROR);
	});
});

describe('texts and links of a hit', () => {
	it.each([
		['', 'PDF Search | VantirPDF'],
		['bzip2', '"bzip2" - PDF Search | VantirPDF']
	])('title for %j', (query, title) => {
		expect(searchDocumentTitle(query)).toBe(title);
	});

	it.each([
		['https://docs.test/a b.pdf', '/pdf/https%3A%2F%2Fdocs.test%2Fa%20b.pdf', 'docs.test'],
		[
			'http://127.0.0.1:8/x.pdf?y=1&z',
			'/pdf/http%3A%2F%2F127.0.0.1%3A8%2Fx.pdf%3Fy%3D1%26z',
			'127.0.0.1'
		],
		['javascript:alert(1)', null, ''],
		['ftp://files.test/a.pdf', null, 'files.test'],
		['not an address', null, 'not an address']
	])('%s', (url, route, host) => {
		expect(viewerRouteFor(url)).toBe(route);
		expect(resultHost(url)).toBe(host);
	});
});
