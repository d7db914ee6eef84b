import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { STORAGE_KEY_CURRENT_PDF } from '$lib/stores/autosave';
import { textAnnotations } from '$lib/stores/annotations';
import { DEFAULT_PDF_STATE, documentKey, getPdfKey, setPdfKey } from '$lib/stores/document';
import { DocumentSession } from './documentSession.svelte';
import { PDFManager } from './pdfLoader';

const TEXT_PREFIX = 'vantirpdf_text_annotations';

/** A document made current: its name, size, key and the text boxes stored for it. */
function stored(name: string, size: number) {
	const key = documentKey(name, size);
	const texts = { 1: [{ id: `${name}-box` }] };
	localStorage.setItem(`${TEXT_PREFIX}_${key}`, JSON.stringify(texts));
	return {
		name,
		size,
		key,
		texts,
		record: JSON.stringify({ fileName: name, fileSize: size, pdfKey: key })
	};
}

beforeEach(() => {
	localStorage.clear();
	setPdfKey(null);
	textAnnotations.set({});
});

afterEach(() => localStorage.clear());

describe('a document that fails to open', () => {
	it.each([
		{ name: 'nothing was current before', before: [] as string[] },
		{ name: 'one document was current', before: ['a.pdf'] },
		{ name: 'documents were made current in turn', before: ['a.pdf', 'b.pdf', 'c.pdf'] }
	])('hands the place back to the one before it: $name', ({ before }) => {
		const session = new DocumentSession({ state: writable({ ...DEFAULT_PDF_STATE }) });
		const earlier = before.map((name, i) => stored(name, 100 + i));
		for (const doc of earlier) session.makeCurrent(doc.name, doc.size);
		// The failing document has an empty entry stored already: it goes too.
		const failed = documentKey('broken.pdf', 7);
		localStorage.setItem(`${TEXT_PREFIX}_${failed}`, '{}');
		session.makeCurrent('broken.pdf', 7);
		expect(getPdfKey()).toBe(failed);

		session.forgetFailedDocument();

		const last = earlier.at(-1);
		expect(getPdfKey()).toBe(last?.key ?? null);
		expect(localStorage.getItem(STORAGE_KEY_CURRENT_PDF)).toBe(last?.record ?? null);
		expect(get(textAnnotations)).toEqual(last?.texts ?? {});
		expect(localStorage.getItem(`${TEXT_PREFIX}_${failed}`)).toBeNull();
		// What the earlier documents stored stays.
		for (const doc of earlier) {
			expect(JSON.parse(localStorage.getItem(`${TEXT_PREFIX}_${doc.key}`)!)).toEqual(doc.texts);
		}
	});

	it('keeps a document that holds records (a project file), and forgets only once', () => {
		const session = new DocumentSession({ state: writable({ ...DEFAULT_PDF_STATE }) });
		const a = stored('a.pdf', 1);
		session.makeCurrent(a.name, a.size);
		const project = stored('project.pdf', 2);
		session.makeCurrent(project.name, project.size);
		session.forgetFailedDocument();
		expect(getPdfKey()).toBe(project.key);
		expect(get(textAnnotations)).toEqual(project.texts);

		session.makeCurrent('broken.pdf', 3);
		session.forgetFailedDocument();
		expect(getPdfKey()).toBe(project.key);
		// A second report of the same failure changes nothing more.
		session.forgetFailedDocument();
		expect(getPdfKey()).toBe(project.key);
		expect(localStorage.getItem(STORAGE_KEY_CURRENT_PDF)).toBe(project.record);
	});
});

describe('the document shown', () => {
	function fakeDoc(numPages: number) {
		let destroyed = 0;
		const doc = {
			numPages,
			destroy: async () => void destroyed++
		} as unknown as PDFDocumentProxy;
		return { doc, destroyed: () => destroyed };
	}

	it('keeps its store up to date, destroys the one it replaces and lets go only of its own view', () => {
		const state = writable({ ...DEFAULT_PDF_STATE, scale: 2, currentPage: 4 });
		const session = new DocumentSession({ state });
		const first = fakeDoc(5);
		const view = new PDFManager();
		view.document = first.doc;
		session.adopt(first.doc, view);
		expect(get(state)).toMatchObject({ document: first.doc, totalPages: 5, currentPage: 1 });
		expect(session.manager).toBe(view);
		session.setPage(3);
		session.setScale(1.5);
		expect(get(state)).toMatchObject({ currentPage: 3, scale: 1.5 });
		expect([session.currentPage, session.scale, session.totalPages]).toEqual([3, 1.5, 5]);

		// A second view opens its document before the first view goes away.
		const second = fakeDoc(2);
		const next = new PDFManager();
		next.document = second.doc;
		session.adopt(second.doc, next);
		expect(first.destroyed()).toBe(1);
		session.close(view);
		expect(session.document).toBe(second.doc);
		expect(second.destroyed()).toBe(0);

		session.close(next);
		expect(second.destroyed()).toBe(1);
		expect(get(state)).toMatchObject({ document: null, totalPages: 0, currentPage: 1 });
	});
});
