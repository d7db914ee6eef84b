import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
	copyStoredAnnotations,
	forceSaveAllAnnotations,
	hasStoredAnnotations,
	setCurrentPDF,
	unusedDocumentName
} from './autosave';
import { getPdfKey, pdfKey, pdfState, sharedDocumentKey } from './document';
import {
	addArrowAnnotation,
	addStampAnnotation,
	addStickyNote,
	addTextAnnotation,
	arrowAnnotations,
	clearPageDrawings,
	currentPageStickyNotes,
	currentPageTextAnnotations,
	deleteArrowAnnotation,
	deleteTextAnnotation,
	drawingPaths,
	pageHasAnyAnnotations,
	stampAnnotations,
	textAnnotations,
	stickyNotes,
	updateArrowAnnotation,
	updateStampAnnotation,
	updateStickyNote,
	updateTextAnnotation
} from './annotations';
import { addDrawingPath, undo, undoStack, updatePagePathsWithUndo } from './strokeHistory';
import { drawingState, setEraserSize, setTool } from './tools';
import { generateId } from '$lib/annotations';
import { toastStore } from './toastStore';
import { pageLoad } from '../../../tests/support/stores';
import { ANNOTATION_STORES, arrow } from '../../../tests/support/records';

// Every test starts the stores as a page load does, over the local storage it
// has prepared.
async function fresh() {
	pageLoad();
	return { toasts: toastStore };
}

const stroke = (page: number, x = 10) => ({
	tool: 'pencil' as const,
	color: '#2D3748',
	lineWidth: 2,
	points: [
		{ x, y: 10, pressure: 1 },
		{ x: x + 90, y: 10, pressure: 0.5 }
	],
	pageNumber: page
});

const textBox = (id: string, page: number) => ({
	id,
	pageNumber: page,
	x: 100,
	y: 40,
	text: '',
	fontSize: 24,
	color: '#2D3748',
	fontFamily: 'ReenieBeanie, cursive',
	width: 200,
	height: 80,
	relativeX: 0.2,
	relativeY: 0.05,
	relativeWidth: 0.4,
	relativeHeight: 0.1
});

const KEYS = (pdfKey: string) => [
	`vantirpdf_drawings_${pdfKey}`,
	`vantirpdf_text_annotations_${pdfKey}`,
	`vantirpdf_sticky_note_annotations_${pdfKey}`,
	`vantirpdf_stamp_annotations_${pdfKey}`,
	`vantirpdf_arrow_annotations_${pdfKey}`
];

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('document key and stored form', () => {
	it('a new document gets its key, its record and "{}" under all five keys', async () => {
		await fresh();
		setCurrentPDF('report.pdf', 48213);
		expect(getPdfKey()).toBe('report.pdf_48213');
		expect(get(pdfKey)).toBe('report.pdf_48213');
		expect(localStorage.getItem('vantirpdf_current_pdf')).toBe(
			'{"fileName":"report.pdf","fileSize":48213,"pdfKey":"report.pdf_48213"}'
		);
		for (const key of KEYS('report.pdf_48213')) expect(localStorage.getItem(key)).toBe('{}');
		setCurrentPDF('https://x.test/a.pdf', 0);
		expect(getPdfKey()).toBe('https://x.test/a.pdf_0');
	});

	it('stores compact JSON by page, in record field order, and drops emptied pages', async () => {
		await fresh();
		setCurrentPDF('report.pdf', 48213);
		addTextAnnotation(textBox('text_1_a', 3));
		const key = 'vantirpdf_text_annotations_report.pdf_48213';
		expect(localStorage.getItem(key)).toBe(
			'{"3":[{"id":"text_1_a","pageNumber":3,"x":100,"y":40,"text":"","fontSize":24,' +
				'"color":"#2D3748","fontFamily":"ReenieBeanie, cursive","width":200,"height":80,' +
				'"relativeX":0.2,"relativeY":0.05,"relativeWidth":0.4,"relativeHeight":0.1}]}'
		);
		addTextAnnotation(textBox('text_2_b', 12));
		expect(Object.keys(JSON.parse(localStorage.getItem(key)!))).toEqual(['3', '12']);
		deleteTextAnnotation('text_1_a', 3);
		expect(get(textAnnotations)[3]).toEqual([]); // the page keeps an empty list...
		expect(Object.keys(JSON.parse(localStorage.getItem(key)!))).toEqual(['12']); // ...not stored
	});

	it('round-trips all five kinds through a restart, byte for byte', async () => {
		await fresh();
		setCurrentPDF('a.pdf', 7);
		addDrawingPath(stroke(12));
		addDrawingPath({ ...stroke(1), tool: 'highlight', color: '#FFEB3B' });
		addTextAnnotation({ ...textBox('text_1_a', 2), text: 'two\nlines' });
		addStickyNote({
			id: 'sticky-note-1-a',
			pageNumber: 1,
			x: 5,
			y: 6,
			text: 'hi',
			fontSize: 24,
			fontFamily: 'ReenieBeanie, cursive',
			backgroundColor: '#FFF59D',
			width: 150,
			height: 100,
			relativeX: 0.01,
			relativeY: 0.01,
			relativeWidth: 0.3,
			relativeHeight: 0.2
		});
		addStampAnnotation({
			id: 'stamp-1-a',
			pageNumber: 4,
			x: 1,
			y: 2,
			stampId: 'heart',
			width: 32,
			height: 32,
			size: 32,
			rotation: 345,
			relativeX: 0.1,
			relativeY: 0.2,
			relativeSize: 0.05
		});
		addArrowAnnotation(arrow({ id: 'arrow-1-a', pageNumber: 2, stroke: '#2D3748' }));
		const storedBefore = KEYS('a.pdf_7').map((k) => localStorage.getItem(k));
		const maps = () => ANNOTATION_STORES.map((s) => get(s as never));
		const mapsBefore = maps();

		await fresh();
		expect(getPdfKey()).toBe('a.pdf_7');
		expect(maps()).toEqual(mapsBefore);
		expect(get(drawingPaths)[12][0].points[1]).toEqual({ x: 100, y: 10, pressure: 0.5 });
		expect(KEYS('a.pdf_7').map((k) => localStorage.getItem(k))).toEqual(storedBefore);
	});

	it('normalises unreadable and damaged stored values at start', async () => {
		const k = 'doc.pdf_1';
		localStorage.setItem(
			'vantirpdf_current_pdf',
			JSON.stringify({ fileName: 'doc.pdf', fileSize: 1, pdfKey: k })
		);
		localStorage.setItem(`vantirpdf_drawings_${k}`, 'not json');
		localStorage.setItem(`vantirpdf_text_annotations_${k}`, '[1,2]');
		localStorage.setItem(
			`vantirpdf_stamp_annotations_${k}`,
			JSON.stringify({ '2': [], '5': [{ id: 's' }], x: [{ id: 't' }], '6': 'oops' })
		);
		await fresh();
		expect(localStorage.getItem(`vantirpdf_drawings_${k}`)).toBe('{}');
		expect(localStorage.getItem(`vantirpdf_text_annotations_${k}`)).toBe('{}');
		expect(localStorage.getItem(`vantirpdf_stamp_annotations_${k}`)).toBe('{"5":[{"id":"s"}]}');
		expect(get(stampAnnotations)).toEqual({ 2: [], 5: [{ id: 's' }] });
		// The record itself is not rewritten at start.
		expect(localStorage.getItem('vantirpdf_current_pdf')).toBe(
			JSON.stringify({ fileName: 'doc.pdf', fileSize: 1, pdfKey: k })
		);
	});

	it('an unreadable current-document record leaves no key current', async () => {
		localStorage.setItem('vantirpdf_current_pdf', '{"fileName":');
		await fresh();
		expect(getPdfKey()).toBeNull();
	});

	it('without a current key changes stay in memory and force-save writes nothing', async () => {
		await fresh();
		addDrawingPath(stroke(1));
		addTextAnnotation(textBox('text_1_a', 1));
		forceSaveAllAnnotations();
		expect(localStorage.length).toBe(0);
		expect(get(drawingPaths)[1]).toHaveLength(1);
	});

	it('same name and size share annotations; another size is another document', async () => {
		await fresh();
		setCurrentPDF('x.pdf', 10);
		addDrawingPath(stroke(1));
		setCurrentPDF('x.pdf', 11);
		expect(get(drawingPaths)).toEqual({});
		setCurrentPDF('x.pdf', 10);
		expect(get(drawingPaths)[1]).toHaveLength(1);
	});

	it('a document made here gets a name whose key holds nothing, so it starts empty', async () => {
		await fresh();
		const at = new Date(2026, 11, 18, 3, 5, 9);
		// A blank page drawn on before the names were made unique stays readable.
		localStorage.setItem('vantirpdf_drawings_blank.pdf_577', JSON.stringify({ 1: [stroke(1)] }));
		const first = unusedDocumentName('blank', 577, at);
		expect(first).toBe('blank-2026-12-18-030509.pdf');
		setCurrentPDF(first, 577);
		addDrawingPath(stroke(1));
		// Made in the same second, after the first was drawn on: a name of its own.
		const second = unusedDocumentName('blank', 577, at);
		expect(second).toBe('blank-2026-12-18-030509-2.pdf');
		setCurrentPDF(second, 577);
		expect(get(drawingPaths)).toEqual({});
		clearPageDrawings(1);
		// Current but not stored (storage refused the write): still taken.
		vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
			throw new DOMException('full', 'QuotaExceededError');
		});
		setCurrentPDF(unusedDocumentName('blank', 577, at), 577);
		expect(getPdfKey()).toBe('blank-2026-12-18-030509-3.pdf_577');
		expect(unusedDocumentName('blank', 577, at)).toBe('blank-2026-12-18-030509-4.pdf');
		vi.restoreAllMocks();
		setCurrentPDF(first, 577);
		expect(get(drawingPaths)[1]).toHaveLength(1);
		setCurrentPDF('blank.pdf', 577);
		expect(get(drawingPaths)[1]).toHaveLength(1);
	});

	it("a share's copy has a key of its own beside the file's", async () => {
		await fresh();
		setCurrentPDF('report.pdf', 48213);
		addDrawingPath(stroke(1));
		setCurrentPDF('report.pdf', 48213, sharedDocumentKey('0123456789abcdef0123'));
		expect(getPdfKey()).toBe('shared_0123456789abcdef0123');
		expect(JSON.parse(localStorage.getItem('vantirpdf_current_pdf')!)).toEqual({
			fileName: 'report.pdf',
			fileSize: 48213,
			pdfKey: 'shared_0123456789abcdef0123'
		});
		expect(get(drawingPaths)).toEqual({});
		expect(hasStoredAnnotations('shared_0123456789abcdef0123')).toBe(true);
		expect(hasStoredAnnotations('shared_ffffffffffffffffffff')).toBe(false);
		setCurrentPDF('report.pdf', 48213);
		expect(get(drawingPaths)[1]).toHaveLength(1);
	});

	it('loads the five kinds in order, writing only each loaded kind under the new key', async () => {
		await fresh();
		setCurrentPDF('a.pdf', 1);
		addTextAnnotation(textBox('text_1_a', 1));
		const writes: string[] = [];
		const setItem = Storage.prototype.setItem;
		vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (
			this: Storage,
			k: string,
			v: string
		) {
			writes.push(k);
			setItem.call(this, k, v);
		});
		setCurrentPDF('b.pdf', 2);
		expect(writes).toEqual(['vantirpdf_current_pdf', ...KEYS('b.pdf_2')]);
		expect(localStorage.getItem('vantirpdf_text_annotations_b.pdf_2')).toBe('{}');
	});
});

describe('copying stored annotations to another document', () => {
	const from = 'shared.pdf_10';
	const to = 'shared.pdf_10_copy';
	it.each([
		[
			'the target holds nothing: every stored kind is copied',
			{ drawings: '{"1":[1]}', arrow_annotations: '{"2":[2]}' },
			{},
			true,
			{ drawings: '{"1":[1]}', arrow_annotations: '{"2":[2]}' }
		],
		[
			'the target holds one kind: nothing of it is replaced, nothing is added',
			{ drawings: '{"1":[1]}', stamp_annotations: '{"1":[3]}' },
			{ stamp_annotations: '{"4":[4]}' },
			false,
			{ stamp_annotations: '{"4":[4]}' }
		],
		[
			"the target holds an emptied collection: it is the user's, kept as it is",
			{ text_annotations: '{"1":[5]}' },
			{ text_annotations: '{}' },
			false,
			{ text_annotations: '{}' }
		]
	])('%s', (_case, source, target, copied, after) => {
		const put = (key: string, values: Record<string, string>) => {
			for (const [kind, text] of Object.entries(values))
				localStorage.setItem(`vantirpdf_${kind}_${key}`, text);
		};
		put(from, source);
		put(to, target);
		expect(copyStoredAnnotations(from, to)).toBe(copied);
		const stored = Object.fromEntries(
			KEYS(to)
				.map((key) => [key.slice('vantirpdf_'.length, -to.length - 1), localStorage.getItem(key)])
				.filter(([, text]) => text !== null)
		);
		expect(stored).toEqual(after);
		// the source keeps what it had
		for (const [kind, text] of Object.entries(source))
			expect(localStorage.getItem(`vantirpdf_${kind}_${from}`)).toBe(text);
	});
});

describe('operations', () => {
	it('never change a published map or list in place', async () => {
		await fresh();
		setCurrentPDF('a.pdf', 1);
		addTextAnnotation(textBox('text_1_a', 1));
		addDrawingPath(stroke(1));
		const seen: unknown[] = [];
		const unsubs = [textAnnotations, drawingPaths, currentPageTextAnnotations].map((s) =>
			(s as import('svelte/store').Readable<unknown>).subscribe((v) => seen.push(v))
		);
		const frozen = seen.map((v) => structuredClone(v));

		updateTextAnnotation({ ...textBox('text_1_a', 1), text: 'changed' });
		addTextAnnotation(textBox('text_2_b', 1));
		deleteTextAnnotation('text_1_a', 1);
		addDrawingPath(stroke(1, 50));
		updatePagePathsWithUndo(1, () => []);
		clearPageDrawings(1);

		unsubs.forEach((u) => u());
		expect(seen.slice(0, 3)).toEqual(frozen);
		// Every publication is a new object.
		expect(new Set(seen).size).toBe(seen.length);
	});

	it('update republishes and writes even when no id matched; delete keeps other records', async () => {
		await fresh();
		setCurrentPDF('a.pdf', 1);
		addArrowAnnotation({ id: 'arrow-1', pageNumber: 2 } as never);
		const before = get(arrowAnnotations);
		localStorage.removeItem('vantirpdf_arrow_annotations_a.pdf_1');
		updateArrowAnnotation({ id: 'arrow-none', pageNumber: 2 } as never);
		expect(get(arrowAnnotations)).not.toBe(before);
		expect(get(arrowAnnotations)).toEqual(before);
		expect(localStorage.getItem('vantirpdf_arrow_annotations_a.pdf_1')).toBe(
			'{"2":[{"id":"arrow-1","pageNumber":2}]}'
		);
		deleteArrowAnnotation('arrow-none', 2);
		expect(get(arrowAnnotations)[2]).toHaveLength(1);
	});

	it.each([
		['text box', textAnnotations, addTextAnnotation, updateTextAnnotation, 'text_annotations'],
		['sticky note', stickyNotes, addStickyNote, updateStickyNote, 'sticky_note_annotations'],
		['stamp', stampAnnotations, addStampAnnotation, updateStampAnnotation, 'stamp_annotations'],
		['arrow', arrowAnnotations, addArrowAnnotation, updateArrowAnnotation, 'arrow_annotations']
	] as const)(
		'%s records: an update by id replaces that record only, in memory and in storage',
		async (_kind, store, add, update, stored) => {
			await fresh();
			setCurrentPDF('a.pdf', 1);
			const record = (id: string, label: string) => ({ id, pageNumber: 2, label }) as never;
			add(record('first', 'one'));
			add(record('second', 'two'));
			update(record('second', 'changed'));
			const expected = [
				{ id: 'first', pageNumber: 2, label: 'one' },
				{ id: 'second', pageNumber: 2, label: 'changed' }
			];
			expect((get(store as never) as Record<number, unknown>)[2]).toEqual(expected);
			expect(JSON.parse(localStorage.getItem(`vantirpdf_${stored}_a.pdf_1`)!)).toEqual({
				2: expected
			});
		}
	);

	it('current-page views follow the page and the collection', async () => {
		await fresh();
		addStickyNote({ id: 'n1', pageNumber: 2 } as never);
		expect(get(currentPageStickyNotes)).toEqual([]);
		pdfState.update((s) => ({ ...s, currentPage: 2 }));
		expect(get(currentPageStickyNotes)).toEqual([{ id: 'n1', pageNumber: 2 }]);
		expect(pageHasAnyAnnotations(2)).toBe(true);
		expect(pageHasAnyAnnotations(1)).toBe(false);
	});

	it('tool settings start at their defaults and change one field at a time', async () => {
		await fresh();
		expect(get(drawingState)).toEqual({
			tool: 'pencil',
			color: '#2D3748',
			lineWidth: 2,
			eraserSize: 8,
			highlightColor: '#FFEB3B',
			noteColor: '#FFF59D',
			stampId: 'star'
		});
		const first = get(drawingState);
		setTool('eraser');
		setEraserSize(16);
		expect(get(drawingState)).toMatchObject({ tool: 'eraser', eraserSize: 16, lineWidth: 2 });
		expect(first.tool).toBe('pencil');
		expect(get(pdfState)).toEqual({
			document: null,
			currentPage: 1,
			totalPages: 0,
			scale: 1.2,
			isLoading: false
		});
	});

	it('ids have the prefix, the time and up to nine base-36 characters', async () => {
		await fresh();
		expect(generateId('text')).toMatch(/^text_\d{13}_[0-9a-z]{1,9}$/);
		expect(generateId('sticky-note')).toMatch(/^sticky-note-\d{13}-[0-9a-z]{1,9}$/);
		expect(generateId('stamp')).toMatch(/^stamp-\d{13}-[0-9a-z]{1,9}$/);
		expect(generateId('arrow')).toMatch(/^arrow-\d{13}-[0-9a-z]{1,9}$/);
	});
});

describe('two tabs on one document', () => {
	// What the browser tells this tab when another tab wrote an entry.
	const otherTabWrites = (key: string, value: string | null) => {
		if (value === null) localStorage.removeItem(key);
		else localStorage.setItem(key, value);
		window.dispatchEvent(
			new StorageEvent('storage', { key, newValue: value, storageArea: localStorage })
		);
	};
	const KEY = 'vantirpdf_drawings_a.pdf_7';
	const stored = () =>
		JSON.parse(localStorage.getItem(KEY)!)['1'].map(
			(p: { points: { x: number }[] }) => p.points[0].x
		);

	it("takes the other tab's strokes over before its own next write: no stroke is lost", async () => {
		await fresh();
		setCurrentPDF('a.pdf', 7);
		addDrawingPath(stroke(1, 10)); // this tab: A1
		// The other tab had loaded A1, adds B1 and writes its whole list.
		otherTabWrites(KEY, JSON.stringify({ 1: [stroke(1, 10), stroke(1, 20)] }));
		expect(get(drawingPaths)[1]).toHaveLength(2);
		addDrawingPath(stroke(1, 30)); // A2
		expect(stored()).toEqual([10, 20, 30]);
		// An undo may not go back to a list from before the adopted one.
		expect(get(undoStack)).toHaveLength(1);
		undo();
		expect(stored()).toEqual([10, 20]);
	});

	it("adopts every kind, and ignores other documents and the other tab's session", async () => {
		await fresh();
		setCurrentPDF('a.pdf', 7);
		otherTabWrites(
			'vantirpdf_text_annotations_a.pdf_7',
			JSON.stringify({ 2: [textBox('text_1_b', 2)] })
		);
		expect(get(textAnnotations)[2].map((t) => t.id)).toEqual(['text_1_b']);
		otherTabWrites('vantirpdf_drawings_b.pdf_9', JSON.stringify({ 1: [stroke(1)] }));
		otherTabWrites('vantirpdf_current_pdf', '{"fileName":"b.pdf","fileSize":9,"pdfKey":"b.pdf_9"}');
		expect(get(drawingPaths)).toEqual({});
		expect(getPdfKey()).toBe('a.pdf_7');
		const sessionEvent = new StorageEvent('storage', {
			key: KEY,
			newValue: JSON.stringify({ 1: [stroke(1)] }),
			storageArea: sessionStorage
		});
		window.dispatchEvent(sessionEvent);
		expect(get(drawingPaths)).toEqual({});
	});
});

describe('storage full', () => {
	it('tells the user once, keeps every change in memory and retries the whole collection', async () => {
		const { toasts } = await fresh();
		setCurrentPDF('big.pdf', 1);
		const setItem = Storage.prototype.setItem;
		const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
			throw new DOMException('full', 'QuotaExceededError');
		});
		addDrawingPath(stroke(1));
		addDrawingPath(stroke(2));
		addTextAnnotation(textBox('text_1_a', 1));
		const shown = get(toasts);
		expect(shown).toHaveLength(1);
		expect(shown[0]).toMatchObject({ type: 'warning', title: 'Annotations Not Saved' });
		expect(get(drawingPaths)[2]).toHaveLength(1);

		spy.mockImplementation(function (this: Storage, k: string, v: string) {
			setItem.call(this, k, v);
		});
		addDrawingPath(stroke(3));
		expect(Object.keys(JSON.parse(localStorage.getItem('vantirpdf_drawings_big.pdf_1')!))).toEqual([
			'1',
			'2',
			'3'
		]);
		expect(get(toasts)).toHaveLength(1);
	});

	it('storage disabled altogether: the same single toast, everything kept in memory', async () => {
		const { toasts } = await fresh();
		vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
			throw new DOMException('denied', 'SecurityError');
		});
		setCurrentPDF('a.pdf', 1);
		addDrawingPath(stroke(1));
		forceSaveAllAnnotations();
		expect(get(toasts)).toHaveLength(1);
		expect(get(drawingPaths)[1]).toHaveLength(1);
	});
});
