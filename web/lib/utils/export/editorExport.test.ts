import { get, writable } from 'svelte/store';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { opaqueCanvas } from '../../../../tests/support/pictures';
import { toastStore } from '$lib/stores/toastStore';
import { DEFAULT_PDF_STATE, pdfState } from '$lib/stores/document';
import { FileSave } from '$lib/utils/desktop/fileSave';
import { runEditorExport, type ExportViewer } from './editorExport';
import { DocumentSession } from '$lib/utils/pdf/documentSession.svelte';
import { documentFileName } from '$lib/utils/fileNames';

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

/** The editor pages' session: its page count is the shared state's. */
const session = new DocumentSession();

let saved: { bytes: Uint8Array; name: string; type: string }[];

beforeEach(() => {
	toastStore.clearAll();
	saved = [];
	pdfState.update((s) => ({ ...s, totalPages: 3 }));
	vi.spyOn(FileSave, 'exportFile').mockImplementation(async (data, name, type) => {
		saved.push({ bytes: data as Uint8Array, name, type });
		return true;
	});
});

afterEach(() => vi.restoreAllMocks());

describe('editor export procedure', () => {
	it('warns "No PDF" without a document or without a session', async () => {
		const { viewer } = plainViewer();
		expect(await runEditorExport({ format: 'pdf', document: null, session, pages: viewer })).toBe(
			false
		);
		const file = new File([(await threePagePdf()) as BlobPart], 'a.pdf');
		expect(await runEditorExport({ format: 'vpdf', document: file, session: null })).toBe(false);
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
		expect(
			await runEditorExport({ format: 'pdf', document: file, session, pages: viewer, onSaved })
		).toBe(true);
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

	it('exports from a session alone, with no page view mounted: its pages and its page count', async () => {
		// The shared state says otherwise: only the session's own count may be used.
		pdfState.update((s) => ({ ...s, totalPages: 0 }));
		const own = new DocumentSession({ state: writable({ ...DEFAULT_PDF_STATE, totalPages: 3 }) });
		const onSaved = vi.fn();
		const file = new File([(await threePagePdf()) as BlobPart], 'alone.pdf');
		expect(await runEditorExport({ format: 'pdf', document: file, session: own, onSaved })).toBe(
			true
		);
		expect(saved.map((s) => s.name)).toEqual(['alone_annotated.pdf']);
		expect((await PDFDocument.load(saved[0].bytes)).getPageCount()).toBe(3);
		expect(onSaved).toHaveBeenCalledWith(expect.objectContaining({ format: 'pdf', pageCount: 3 }));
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
					session,
					pages: viewer,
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
					session,
					pages: viewer,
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
		vi.mocked(FileSave.exportFile).mockResolvedValue(false);
		const onSaved = vi.fn();
		const file = new File([(await threePagePdf()) as BlobPart], 'a.pdf');
		expect(
			await runEditorExport({
				format: 'pdf',
				document: file,
				session,
				pages: plainViewer().viewer,
				onSaved
			})
		).toBe(false);
		expect(onSaved).not.toHaveBeenCalled();
		expect(toasts()).toEqual([]);
	});

	describe('an encrypted document (empty user password)', () => {
		const work = mkdtempSync(join(tmpdir(), 'vantir-editor-export-'));
		afterAll(() => rmSync(work, { recursive: true, force: true }));

		async function documents() {
			const doc = await PDFDocument.create();
			const font = await doc.embedFont(StandardFonts.Helvetica);
			for (const text of ['First page words', 'Second page words']) {
				doc.addPage([612, 792]).drawText(text, { x: 72, y: 700, size: 14, font });
			}
			const plain = await doc.save();
			writeFileSync(join(work, 'plain.pdf'), plain);
			execFileSync('qpdf', [
				'--encrypt',
				'',
				'owner',
				'256',
				'--',
				join(work, 'plain.pdf'),
				join(work, 'locked.pdf')
			]);
			return { plain, locked: new Uint8Array(readFileSync(join(work, 'locked.pdf'))) };
		}
		const text = (bytes: Uint8Array, page: number) => {
			writeFileSync(join(work, 'out.pdf'), bytes);
			const args = ['-f', String(page), '-l', String(page), join(work, 'out.pdf'), '-'];
			return execFileSync('pdftotext', args).toString().trim();
		};
		/** Page 1 annotated; every page can be pictured whole. */
		function annotatedViewer() {
			const whole: number[] = [];
			const viewer: ExportViewer = {
				pageHasAnnotations: (n) => n === 1,
				getMergedPictureForPage: async () => ({ canvas: opaqueCanvas(40, 40) }),
				getMergedCanvasForPage: async (n) => {
					whole.push(n);
					return opaqueCanvas(1224, 1584);
				}
			};
			return { viewer, whole };
		}

		it("without PDF.js's writer, takes its plain copy: every page, its text, a notice of what is lost", async () => {
			const { plain, locked } = await documents();
			const { viewer, whole } = annotatedViewer();
			const extractPages = vi.fn(async () => plain);
			const opened = { numPages: 2, extractPages, getPage: vi.fn() };
			pdfState.update((s) => ({ ...s, totalPages: 2, document: opened as never }));
			const file = new File([locked as BlobPart], 'locked.pdf');
			expect(await runEditorExport({ format: 'pdf', document: file, session, pages: viewer })).toBe(
				true
			);
			pdfState.update((s) => ({ ...s, document: null }));
			// Two requests, so that PDF.js writes the document without its cipher.
			expect(extractPages).toHaveBeenCalledWith([
				{ document: null },
				{ document: null, excludePages: [[0, 1]] }
			]);
			const out = saved[0].bytes;
			expect(Buffer.from(out.subarray(0, plain.length)).equals(Buffer.from(plain))).toBe(true);
			expect(text(out, 1)).toBe('First page words');
			expect(text(out, 2)).toBe('Second page words');
			expect(whole).toEqual([]);
			expect(toasts()).toEqual([
				'warning:Not all kept:This PDF could only be written anew: the exported file does not keep the outline, the form fields, the document information, the encryption and its permissions of the original.'
			]);
		});

		it('with PDF.js writing into the document, takes its update; the added entries leave its storage', async () => {
			const { locked } = await documents();
			const { viewer, whole } = annotatedViewer();
			const storage = new Map<string, Record<string, unknown>>();
			const written: Record<string, unknown>[] = [];
			const updated = new Uint8Array([...locked, ...new TextEncoder().encode('\n% update\n')]);
			const opened = {
				numPages: 2,
				extractPages: vi.fn(async () => null),
				getPage: async () => ({
					getViewport: () => ({
						width: 612,
						height: 792,
						rotation: 0,
						convertToPdfPoint: (x: number, y: number) => [x, 792 - y]
					})
				}),
				annotationStorage: {
					setValue: (key: string, value: Record<string, unknown>) => storage.set(key, value),
					remove: (key: string) => storage.delete(key)
				},
				saveDocument: async () => {
					written.push(...storage.values());
					return updated;
				}
			};
			// The test's document offers no bitmaps of its own.
			vi.stubGlobal('createImageBitmap', async (source: unknown) => ({ source }));
			pdfState.update((s) => ({ ...s, totalPages: 2, document: opened as never }));
			const file = new File([locked as BlobPart], 'locked.pdf');
			try {
				expect(
					await runEditorExport({ format: 'pdf', document: file, session, pages: viewer })
				).toBe(true);
			} finally {
				vi.unstubAllGlobals();
				pdfState.update((s) => ({ ...s, document: null }));
			}
			expect(Buffer.from(saved[0].bytes).equals(Buffer.from(updated))).toBe(true);
			// Page 1's picture as a stamp over the whole page, in page space.
			expect(written).toEqual([
				expect.objectContaining({ annotationType: 13, pageIndex: 0, rect: [0, 0, 612, 792] })
			]);
			expect(storage.size).toBe(0);
			expect(opened.extractPages).not.toHaveBeenCalled();
			expect(whole).toEqual([]);
			expect(toasts()).toEqual([]);
		});

		it.each([
			['no open document', null],
			['PDF.js cannot copy it', { numPages: 2, extractPages: async () => null }]
		])(
			'%s: every page pictured whole at its own size, and the user told the text is not kept',
			async (_label, opened) => {
				const { locked } = await documents();
				const { viewer, whole } = annotatedViewer();
				const withSize = opened && {
					...opened,
					getPage: async () => ({ getViewport: () => ({ width: 612, height: 792 }) })
				};
				pdfState.update((s) => ({ ...s, totalPages: 2, document: withSize as never }));
				const file = new File([locked as BlobPart], 'locked.pdf');
				expect(
					await runEditorExport({ format: 'pdf', document: file, session, pages: viewer })
				).toBe(true);
				pdfState.update((s) => ({ ...s, document: null }));
				expect(whole).toEqual([1, 2]);
				const out = await PDFDocument.load(saved[0].bytes);
				expect(out.getPages().map((p) => [p.getWidth(), p.getHeight()])).toEqual(
					opened
						? [
								[612, 792],
								[612, 792]
							]
						: [
								[918, 1188],
								[918, 1188]
							]
				);
				expect(toasts()).toEqual([
					'warning:Text not kept:This PDF could not be written with its text: every page was saved as a picture, so its text cannot be selected or searched in the exported file.'
				]);
			}
		);
	});

	it('names documents as the routes show them', () => {
		expect(documentFileName(null)).toBe('document.pdf');
		expect(documentFileName('https://example.org/d/paper')).toBe('paper.pdf');
		expect(documentFileName(new File([], 'x.pdf'))).toBe('x.pdf');
	});
});
