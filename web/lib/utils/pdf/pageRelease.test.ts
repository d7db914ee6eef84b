import { describe, expect, it } from 'vitest';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { holdPages, releasePage } from './pageRelease';

function fakeDocument() {
	const cleaned: number[] = [];
	const doc = {
		getPage: async (n: number) => ({ cleanup: () => cleaned.push(n) })
	} as unknown as PDFDocumentProxy;
	return { doc, cleaned };
}

const settled = () => new Promise((r) => setTimeout(r, 0));

describe('letting go of drawn pages', () => {
	it('cleans up a page nobody keeps, and none that any holder keeps', async () => {
		const { doc, cleaned } = fakeDocument();
		const view = {};
		const other = {};
		holdPages(doc, view, [3, 4]);
		holdPages(doc, other, [7]);
		for (const n of [2, 3, 4, 7]) releasePage(doc, n);
		await settled();
		expect(cleaned).toEqual([2]);
		// A holder's new set replaces its old one.
		holdPages(doc, view, [4]);
		releasePage(doc, 3);
		await settled();
		expect(cleaned).toEqual([2, 3]);
	});

	it('keeps a page taken up again before the cleanup ran', async () => {
		const { doc, cleaned } = fakeDocument();
		const view = {};
		releasePage(doc, 5);
		holdPages(doc, view, [5]);
		await settled();
		expect(cleaned).toEqual([]);
	});
});
