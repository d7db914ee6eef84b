import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { toastStore } from '$lib/stores/toastStore';
import { FileSave } from '$lib/utils/desktop/fileSave';
import {
	DOCX_MIME_TYPE,
	docxFileName,
	exportCurrentPDFAsDocx,
	pdfBytesToBase64
} from './docxExport';

const PDF = new TextEncoder().encode('%PDF-1.4 fake bytes \u00ff');
const DOCX = new Uint8Array([0x50, 0x4b, 3, 4, 20, 0, 6, 0]);

const toasts = () => get(toastStore).map((t) => `${t.type}:${t.title}:${t.message}`);

function reply(body: BodyInit | null, init?: ResponseInit) {
	return vi.fn(async (..._args: Parameters<typeof fetch>) => new Response(body, init));
}

describe('Word export', () => {
	let saved: { data: unknown; name: string; type: string }[];
	beforeEach(() => {
		toastStore.clearAll();
		saved = [];
		vi.spyOn(FileSave, 'exportFile').mockImplementation(async (data, name, type) => {
			saved.push({ data, name, type });
			return true;
		});
	});
	afterEach(() => vi.restoreAllMocks());

	it('posts the PDF as standard base64 JSON to the function root and saves the reply', async () => {
		const fetchImpl = reply(DOCX, { status: 200 });
		expect(await exportCurrentPDFAsDocx(PDF, 'report.PDF', fetchImpl)).toBe(true);
		const [address, init] = fetchImpl.mock.calls[0];
		expect(address).toBe('/functions/pdf-to-docx/');
		expect(init).toMatchObject({
			method: 'POST',
			headers: { 'Content-Type': 'application/json' }
		});
		const body = JSON.parse(String(init?.body));
		expect(Object.keys(body)).toEqual(['pdf_data']);
		expect(Buffer.from(body.pdf_data, 'base64')).toEqual(Buffer.from(PDF));
		expect(saved).toHaveLength(1);
		expect(saved[0].name).toBe('report.docx');
		expect(saved[0].type).toBe(DOCX_MIME_TYPE);
		expect(Array.from(saved[0].data as Uint8Array)).toEqual(Array.from(DOCX));
		// The running toast went when the conversion ended.
		expect(toasts()).toEqual(['success:DOCX Export Complete:Successfully exported report.docx']);
	});

	it.each([
		['succeeds', () => new Response(DOCX, { status: 200 }), 'success:DOCX Export Complete'],
		['fails', () => new Response('timed out', { status: 504 }), 'error:DOCX Export Failed']
	])('shows that a long conversion is running until it %s', async (_name, answer, outcome) => {
		vi.useFakeTimers();
		try {
			let finish: (r: Response) => void = () => {};
			const fetchImpl = vi.fn(() => new Promise<Response>((done) => (finish = done)));
			const exporting = exportCurrentPDFAsDocx(PDF, 'long.pdf', fetchImpl as typeof fetch);
			const running =
				'info:Converting PDF to DOCX:Please wait while we convert your annotated PDF...';
			await vi.advanceTimersByTimeAsync(10);
			expect(toasts()).toEqual([running]);
			// Ninety seconds and more into the conversion, it still shows.
			await vi.advanceTimersByTimeAsync(150_000);
			expect(fetchImpl).toHaveBeenCalledTimes(1);
			expect(toasts()).toEqual([running]);
			finish(answer());
			await exporting;
			expect(toasts()).toHaveLength(1);
			expect(toasts()[0].startsWith(outcome)).toBe(true);
		} finally {
			vi.useRealTimers();
		}
	});

	it.each([
		[
			'a 500 with a short text',
			reply('boom', { status: 500, statusText: 'Internal Server Error' }),
			'Failed to convert PDF to DOCX: Server error: 500 Internal Server Error - boom'
		],
		[
			'a 502 without text',
			reply('', { status: 502, statusText: 'Bad Gateway' }),
			'Failed to convert PDF to DOCX: Server error: 502 Bad Gateway'
		],
		[
			'a 200 that is not a Word document',
			reply('<html>error page</html>', { status: 200 }),
			'Failed to convert PDF to DOCX: The conversion service did not return a DOCX file'
		],
		[
			'an empty 200',
			reply(null, { status: 200 }),
			'Failed to convert PDF to DOCX: The conversion service did not return a DOCX file'
		],
		[
			'a request that cannot be sent',
			vi.fn(async () => {
				throw new TypeError('Failed to fetch');
			}),
			'Failed to convert PDF to DOCX: Network error: Failed to fetch'
		]
	])('%s fails the export without saving', async (_name, fetchImpl, message) => {
		expect(await exportCurrentPDFAsDocx(PDF, 'a.pdf', fetchImpl as typeof fetch)).toBe(false);
		expect(saved).toHaveLength(0);
		expect(toasts().at(-1)).toBe(`error:DOCX Export Failed:${message}`);
		expect(toasts().some((t) => t.startsWith('success:'))).toBe(false);
	});

	it('a cancelled save answers false and shows no success', async () => {
		vi.mocked(FileSave.exportFile).mockResolvedValue(false);
		expect(await exportCurrentPDFAsDocx(PDF, 'a.pdf', reply(DOCX))).toBe(false);
		expect(toasts().some((t) => t.startsWith('success:'))).toBe(false);
	});

	it.each([
		['report.pdf', 'report.docx'],
		['REPORT.Pdf', 'REPORT.docx'],
		['notes', 'notes.docx'],
		['a.pdf.pdf', 'a.pdf.docx']
	])('names %s as %s', (input, output) => {
		expect(docxFileName(input)).toBe(output);
	});

	it('encodes every byte value', async () => {
		const all = Uint8Array.from({ length: 256 }, (_, i) => i);
		expect(Buffer.from(await pdfBytesToBase64(all), 'base64')).toEqual(Buffer.from(all));
	});
});
