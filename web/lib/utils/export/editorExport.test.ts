import { get } from 'svelte/store';
import { PDFDocument } from 'pdf-lib';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toastStore } from '$lib/stores/toastStore';
import { pdfState } from '$lib/stores/drawing';
import { PDFExporter } from '$lib/utils/export/pdfExporter';
import { documentFileName, runEditorExport, type ExportViewer } from './editorExport';

async function threePagePdf(): Promise<Uint8Array> {
	const doc = await PDFDocument.create();
	for (let i = 0; i < 3; i++) doc.addPage([612, 792]);
	return doc.save();
}

const toasts = () => get(toastStore).map((t) => `${t.type}:${t.title}:${t.message ?? ''}`);

/** A viewer whose pages carry no annotations; it records what was asked. */
function plainViewer() {
	const asked: number[] = [];
	const merged: number[] = [];
	const viewer: ExportViewer = {
		pageHasAnnotations: async (n) => {
			asked.push(n);
			return false;
		},
		getMergedCanvasForPage: async (n) => {
			merged.push(n);
			return null;
		}
	};
	return { viewer, asked, merged };
}

let saved: { bytes: Uint8Array; name: string; type: string }[];

beforeEach(() => {
	toastStore.clearAll();
	saved = [];
	pdfState.update((s) => ({ ...s, totalPages: 3 }));
	vi.spyOn(PDFExporter, 'exportFile').mockImplementation(async (data, name, type) => {
		saved.push({ bytes: data as Uint8Array, name, type });
		return true;
	});
});

afterEach(() => vi.restoreAllMocks());

describe('editor export procedure', () => {
	it('warns "No PDF" without a document or without a viewer', async () => {
		const { viewer } = plainViewer();
		expect(await runEditorExport({ format: 'pdf', document: null, viewer })).toBe(false);
		const file = new File([(await threePagePdf()) as BlobPart], 'a.pdf');
		expect(await runEditorExport({ format: 'vpdf', document: file, viewer: null })).toBe(false);
		expect(toasts()).toEqual([
			'warning:No PDF:No PDF to export',
			'warning:No PDF:No PDF to export'
		]);
	});

	it('saves "<base>_annotated.pdf" with every page and rasterises none without annotations', async () => {
		const { viewer, asked, merged } = plainViewer();
		const onSaved = vi.fn();
		const file = new File([(await threePagePdf()) as BlobPart], 'Report.PDF', {
			type: 'application/pdf'
		});
		expect(await runEditorExport({ format: 'pdf', document: file, viewer, onSaved })).toBe(true);
		expect(asked).toEqual([1, 2, 3]);
		expect(merged).toEqual([]);
		expect(saved.map((s) => [s.name, s.type])).toEqual([
			['Report_annotated.pdf', 'application/pdf']
		]);
		expect((await PDFDocument.load(saved[0].bytes)).getPageCount()).toBe(3);
		expect(onSaved).toHaveBeenCalledWith({
			format: 'pdf',
			pageCount: 3,
			byteLength: saved[0].bytes.byteLength
		});
	});

	it('fetches a link afresh and hands the untouched bytes to the project-file saver', async () => {
		const original = await threePagePdf();
		const fetchImpl = vi.fn(async () => new Response(original.slice(), { status: 200 }));
		const vpdf = vi.fn(async (_bytes: Uint8Array, _name: string) => true);
		const { viewer } = plainViewer();
		const link = 'https://example.org/papers/paper';
		for (let i = 0; i < 2; i++) {
			expect(
				await runEditorExport({
					format: 'vpdf',
					document: link,
					viewer,
					savers: { vpdf },
					fetchImpl: fetchImpl as unknown as typeof fetch
				})
			).toBe(true);
		}
		expect(fetchImpl).toHaveBeenCalledTimes(2);
		expect(fetchImpl.mock.calls[0]).toEqual([link]);
		expect(vpdf.mock.calls[0][1]).toBe('paper.pdf');
		expect(Array.from(vpdf.mock.calls[0][0])).toEqual(Array.from(original));
	});

	it.each([
		['pdf', 'Export failed. Please try again.'],
		['vpdf', 'VPDF export failed. Please try again.'],
		['docx', 'DOCX export failed. Please try again.']
	] as const)(
		'reports a failed fetch of a %s export as "Export Failed"',
		async (format, message) => {
			vi.spyOn(console, 'error').mockImplementation(() => {});
			const fetchImpl = vi.fn(
				async () => new Response('gone', { status: 404, statusText: 'Not Found' })
			);
			const { viewer } = plainViewer();
			const onSaved = vi.fn();
			expect(
				await runEditorExport({
					format,
					document: 'https://example.org/x.pdf',
					viewer,
					savers: { vpdf: async () => true, docx: async () => true },
					onSaved,
					fetchImpl: fetchImpl as unknown as typeof fetch
				})
			).toBe(false);
			expect(toasts()).toEqual([`error:Export Failed:${message}`]);
			expect(onSaved).not.toHaveBeenCalled();
			expect(saved).toEqual([]);
		}
	);

	it('reports no success when the user cancels the save', async () => {
		vi.mocked(PDFExporter.exportFile).mockResolvedValue(false);
		const onSaved = vi.fn();
		const file = new File([(await threePagePdf()) as BlobPart], 'a.pdf');
		expect(
			await runEditorExport({
				format: 'pdf',
				document: file,
				viewer: plainViewer().viewer,
				onSaved
			})
		).toBe(false);
		expect(onSaved).not.toHaveBeenCalled();
		expect(toasts()).toEqual([]);
	});

	it('names documents as the routes show them', () => {
		expect(documentFileName(null)).toBe('document.pdf');
		expect(documentFileName('https://example.org/d/paper')).toBe('paper.pdf');
		expect(documentFileName(new File([], 'x.pdf'))).toBe('x.pdf');
	});
});
