import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { addTextAnnotation, textAnnotations } from '$lib/stores/annotations';
import { getPdfKey } from '$lib/stores/document';
import { setCurrentPDF } from '$lib/stores/autosave';
import { type TextAnnotation } from '$lib/annotations';
import { linkRoute } from '$lib/utils/intake/fileIntake';
import { fileFromHandover, isWebLink, linkFromRouteParam, openDocumentKey } from './documentRoutes';
// The router's own decoding of a path and its parameters.
// @ts-expect-error the router's internals ship without type declarations
import * as kitUrl from '../../../../node_modules/@sveltejs/kit/src/utils/url.js';

const { decode_pathname, decode_params } = kitUrl as unknown as {
	decode_pathname: (p: string) => string;
	decode_params: (p: Record<string, string>) => Record<string, string>;
};

/** What the page gets as `params.url` for an address the app built with linkRoute. */
function routerParam(path: string): string {
	const decoded = decode_pathname(path);
	const raw = decoded.slice('/pdf/'.length);
	return decode_params({ url: raw }).url;
}

describe('/pdf/[url] link', () => {
	it.each([
		'https://example.org/report.pdf',
		'https://example.org/a%2Bb.pdf',
		'https://example.org/100%25%20done.pdf',
		'https://example.org/get?file=a%26b.pdf&x=1',
		'https://example.org/q?sig=abc%2B%2F%3D&name=R%26D%20plan.pdf',
		'http://127.0.0.1:8080/docs/plain.pdf#page=2'
	])('survives the way through the address unchanged: %s', (link) => {
		const path = linkRoute(link);
		expect(path.startsWith('/pdf/')).toBe(true);
		expect(linkFromRouteParam(routerParam(path))).toBe(link);
	});

	it('accepts web links only', () => {
		expect(isWebLink('https://example.org/a.pdf')).toBe(true);
		expect(isWebLink('http://example.org/a.pdf')).toBe(true);
		expect(isWebLink('ftp://example.org/a.pdf')).toBe(false);
		expect(isWebLink('javascript:alert(1)')).toBe(false);
		expect(isWebLink('not a link')).toBe(false);
	});
});

describe('tempPdfFile hand-over', () => {
	it('builds the File from byte values', async () => {
		const file = fileFromHandover(
			JSON.stringify({
				name: 'Cornell.pdf',
				size: 5,
				type: 'application/pdf',
				data: [37, 80, 68, 70, 45]
			})
		);
		expect(file.name).toBe('Cornell.pdf');
		expect(file.type).toBe('application/pdf');
		expect(file.size).toBe(5);
	});

	it.each([
		['not json', '{'],
		['no data', JSON.stringify({ name: 'a.pdf', type: 'application/pdf' })],
		['data not bytes', JSON.stringify({ name: 'a.pdf', data: [1, 300] })],
		['data not numbers', JSON.stringify({ name: 'a.pdf', data: ['1'] })],
		['null', 'null']
	])('refuses a record with %s', (_what, text) => {
		expect(() => fileFromHandover(text)).toThrow();
	});
});

describe('openDocumentKey', () => {
	it('keeps what the stores hold when the document is already current', () => {
		setCurrentPDF('import.pdf', 42);
		const box = { id: 'text_1_a', pageNumber: 1, text: 'in memory' } as TextAnnotation;
		addTextAnnotation(box);
		// A failed storage write would leave local storage behind the stores.
		localStorage.removeItem('vantirpdf_text_annotations_import.pdf_42');
		openDocumentKey('import.pdf', 42);
		expect(get(textAnnotations)[1]).toEqual([box]);
		openDocumentKey('other.pdf', 0);
		expect(getPdfKey()).toBe('other.pdf_0');
		expect(get(textAnnotations)).toEqual({});
	});
});
