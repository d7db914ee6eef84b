import { describe, expect, it } from 'vitest';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import {
	filterPdfFiles,
	formatFileSize,
	generateId,
	loadPdfInfos,
	mergePages,
	mergedFileName,
	pageItemsFor,
	pauseThumbnails,
	reorderPages,
	thumbnailTurn
} from './pageOperations';

/** A document whose pages are told apart by their width: file tag × 100 + page number. */
async function taggedPdf(tag: number, pageCount: number): Promise<Uint8Array> {
	const doc = await PDFDocument.create();
	const font = await doc.embedFont(StandardFonts.Helvetica);
	for (let n = 1; n <= pageCount; n++) {
		const page = doc.addPage([tag * 100 + n, 500]);
		page.drawText(`file ${tag} page ${n}`, { x: 10, y: 400, size: 10, font });
	}
	return doc.save();
}

async function widths(bytes: Uint8Array): Promise<number[]> {
	const doc = await PDFDocument.load(bytes);
	return doc.getPages().map((p) => Math.round(p.getWidth()));
}

const blob = (bytes: Uint8Array) => new Blob([bytes as BlobPart], { type: 'application/pdf' });

describe('merge with pdf-lib', () => {
	it('uploading A (2 pages) and B (3 pages) gives A1 A2 B1 B2 B3, and merging keeps that order', async () => {
		const a = new File([(await taggedPdf(1, 2)) as BlobPart], 'a.pdf', { type: 'application/pdf' });
		const b = new File([(await taggedPdf(2, 3)) as BlobPart], 'B.PDF', { type: '' });
		const outcomes = await loadPdfInfos([a, b]);
		const infos = outcomes.map((o) => (o.ok ? o.info : null));
		expect(infos.map((i) => i?.pageCount)).toEqual([2, 3]);
		const pages = infos.flatMap((i) => pageItemsFor(i!));
		expect(pages.map((p) => `${p.sourceFileName}:${p.pageNumber}`)).toEqual([
			'a.pdf:1',
			'a.pdf:2',
			'B.PDF:1',
			'B.PDF:2',
			'B.PDF:3'
		]);
		expect(pages[0].id).toBe(`${infos[0]!.id}-page-1`);
		const merged = await mergePages(pages, new Map(infos.map((i) => [i!.id, i!.file])));
		expect(await widths(merged)).toEqual([101, 102, 201, 202, 203]);
	});

	it.each([
		[
			'files interleaved',
			[
				['b', 2],
				['a', 1],
				['b', 1],
				['a', 2]
			],
			[202, 101, 201, 102]
		],
		[
			'one file reversed',
			[
				['a', 3],
				['a', 2],
				['a', 1]
			],
			[103, 102, 101]
		],
		['a subset', [['b', 3]], [203]]
	])('%s', async (_name, order, expected) => {
		const files = new Map([
			['a', blob(await taggedPdf(1, 3))],
			['b', blob(await taggedPdf(2, 3))]
		]);
		const pages = (order as [string, number][]).map(([sourceFileId, pageNumber]) => ({
			sourceFileId,
			pageNumber
		}));
		expect(await widths(await mergePages(pages, files))).toEqual(expected);
	});

	it('copies a font the pages share once, not once per page', async () => {
		const source = await taggedPdf(1, 40);
		const files = new Map([['a', blob(source)]]);
		const pages = Array.from({ length: 40 }, (_, i) => ({ sourceFileId: 'a', pageNumber: 40 - i }));
		const merged = await PDFDocument.load(await mergePages(pages, files));
		const fonts = merged.context
			.enumerateIndirectObjects()
			.filter(([, obj]) => obj.toString().includes('/Type /Font'));
		expect(fonts).toHaveLength(1);
	});

	it('fails when a page names a file that is gone, or a page the file lacks', async () => {
		const files = new Map([['a', blob(await taggedPdf(1, 2))]]);
		await expect(mergePages([{ sourceFileId: 'gone', pageNumber: 1 }], files)).rejects.toThrow();
		await expect(mergePages([{ sourceFileId: 'a', pageNumber: 3 }], files)).rejects.toThrow();
	});

	it('a damaged or encrypted file fails to load while the others of the upload load', async () => {
		const good = new File([(await taggedPdf(1, 1)) as BlobPart], 'good.pdf');
		const bad = new File(['%PDF-1.4 nonsense'], 'bad.pdf');
		const outcomes = await loadPdfInfos([bad, good]);
		expect(outcomes.map((o) => o.ok)).toEqual([false, true]);
	});
});

describe('thumbnail runs during a merge', () => {
	it('a run waits between pages while a merge holds it back, and goes on after', async () => {
		const order: string[] = [];
		await thumbnailTurn();
		order.push('free');
		const resume = pauseThumbnails();
		const waiting = thumbnailTurn().then(() => order.push('after'));
		await new Promise((r) => setTimeout(r, 20));
		order.push('merged');
		resume();
		await waiting;
		expect(order).toEqual(['free', 'merged', 'after']);
		// Released for good: the next turn does not wait.
		await thumbnailTurn();
	});
});

describe('reordering the strip', () => {
	it.each([
		['A over C', 0, 2, 'BCAD'],
		['D over B', 3, 1, 'ADBC'],
		['B over A', 1, 0, 'BACD'],
		['A beyond the end', 0, 9, 'BCDA'],
		['same place', 2, 2, 'ABCD']
	])('%s gives %s', (_name, from, to, result) => {
		expect(reorderPages([...'ABCD'], from, to).join('')).toBe(result);
	});
});

describe('upload helpers', () => {
	it.each([
		[0, '0 Bytes'],
		[1, '1 Bytes'],
		[1023, '1023 Bytes'],
		[1536, '1.5 KB'],
		[1_048_576, '1 MB'],
		[1_234_567_890, '1.15 GB']
	])('%i bytes read as %s', (bytes, text) => {
		expect(formatFileSize(bytes)).toBe(text);
	});

	it('takes PDFs by type or by name in any case, and drops the rest silently', () => {
		const files = [
			new File([''], 'a.PDF', { type: '' }),
			new File([''], 'notes.txt', { type: 'text/plain' }),
			new File([''], 'scan', { type: 'application/pdf' })
		];
		expect(filterPdfFiles(files).map((f) => f.name)).toEqual(['a.PDF', 'scan']);
	});

	it('ids are the time, a hyphen and up to 9 base-36 digits', () => {
		expect(generateId(1700000000000, 0.123456789)).toMatch(/^1700000000000-[0-9a-z]{1,9}$/);
		expect(generateId()).not.toBe(generateId());
	});

	it('names the result after the UTC date', () => {
		// 00:30 on 2 March in UTC+2 is still 1 March in UTC.
		expect(mergedFileName(new Date('2026-03-02T00:30:00+02:00'))).toBe('merged_2026-03-01.pdf');
	});
});
