import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PDFDocument } from 'pdf-lib';
import {
	BLANK_PAGES_KEPT,
	BLANK_PAGES_KEY,
	blankPageFor,
	createBlankPDF,
	rememberBlankPage
} from './blankDocument';

const bytesOf = (file: File) =>
	new Promise<ArrayBuffer>((resolve) => {
		const reader = new FileReader();
		reader.onload = () => resolve(reader.result as ArrayBuffer);
		reader.readAsArrayBuffer(file);
	});

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe('createBlankPDF', () => {
	it('makes one US Letter page named blank-<date>-<time>.pdf', async () => {
		const before = Date.now();
		const file = await createBlankPDF();
		expect(file.name).toMatch(/^blank-\d{4}-\d{2}-\d{2}-\d{6}(-\d+)?\.pdf$/);
		expect(file.type).toBe('application/pdf');
		expect(file.lastModified).toBeGreaterThanOrEqual(before);
		const doc = await PDFDocument.load(new Uint8Array(await bytesOf(file)));
		expect(doc.getPageCount()).toBe(1);
		expect(doc.getPage(0).getSize()).toEqual({ width: 612, height: 792 });
	});
});

describe('blank pages given out before', () => {
	it('are made again under their own name and size (so under their annotations key)', async () => {
		vi.useFakeTimers({ toFake: ['Date'] });
		vi.setSystemTime(new Date('2026-01-02T03:04:05Z'));
		const first = await createBlankPDF();
		rememberBlankPage('id-1', first);
		rememberBlankPage('id-2', { name: 'blank-2026-01-02-030405-2.pdf', size: first.size });
		// made again hours later: the same bytes
		vi.setSystemTime(new Date('2026-01-02T17:59:58Z'));
		const again = await blankPageFor('id-1');
		expect(again?.name).toBe(first.name);
		expect(again?.size).toBe(first.size);
		expect(new Uint8Array(await bytesOf(again!))).toEqual(new Uint8Array(await bytesOf(first)));
		expect((await blankPageFor('id-2'))?.name).toBe('blank-2026-01-02-030405-2.pdf');
	});

	it.each([
		['an id never noted', {}, 'id-1'],
		['a name that is not a blank page', { 'id-1': ['report.pdf', 0] }, 'id-1'],
		['a name with a path in it', { 'id-1': ['blank-../x.pdf', 0] }, 'id-1'],
		['a page that would come out another size', { 'id-1': ['blank-1.pdf', 1] }, 'id-1'],
		['a record without a size', { 'id-1': 'blank-1.pdf' }, 'id-1'],
		['a broken record', 'not json', 'id-1']
	])('%s gives none', async (_, stored, id) => {
		localStorage.setItem(
			BLANK_PAGES_KEY,
			typeof stored === 'string' ? stored : JSON.stringify(stored)
		);
		expect(await blankPageFor(id)).toBeNull();
	});

	it('forgets the oldest beyond the kept number, and a page noted again counts as new', () => {
		for (let i = 0; i <= BLANK_PAGES_KEPT; i++)
			rememberBlankPage(`id-${i}`, { name: `blank-${i}.pdf`, size: 1 });
		rememberBlankPage('id-1', { name: 'blank-1.pdf', size: 1 });
		rememberBlankPage('id-new', { name: 'blank-new.pdf', size: 1 });
		const kept = Object.keys(JSON.parse(localStorage.getItem(BLANK_PAGES_KEY)!));
		expect(kept).toHaveLength(BLANK_PAGES_KEPT);
		expect(kept).not.toContain('id-0');
		expect(kept).not.toContain('id-2');
		expect(kept.slice(-2)).toEqual(['id-1', 'id-new']);
	});
});
