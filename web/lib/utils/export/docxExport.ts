// The Word export: the annotated PDF goes to the conversion function, and the
// Word document that comes back is saved through the editor's save path.
import { toastStore } from '$lib/stores/toastStore';
import { DOCX_CONVERSION_URL } from '$lib/config';
import { FileSave } from '$lib/utils/desktop/fileSave';

export const DOCX_MIME_TYPE =
	'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

const messageOf = (err: unknown, fallback: string) =>
	err instanceof Error ? err.message : fallback;

/** "<name without a final .pdf>.docx". */
export function docxFileName(fileName: string): string {
	return `${fileName.replace(/\.pdf$/i, '')}.docx`;
}

/** The function's root path: the setting names the function itself. */
export function conversionAddress(setting = DOCX_CONVERSION_URL): string {
	return setting.endsWith('/') ? setting : `${setting}/`;
}

/** Standard base64 of the bytes, read through a data address of a blob. */
export async function pdfBytesToBase64(bytes: Uint8Array): Promise<string> {
	let blob: Blob;
	try {
		blob = new Blob([bytes as BlobPart], { type: 'application/octet-stream' });
	} catch (err) {
		throw new Error(
			`Failed to create blob for base64 conversion: ${messageOf(err, 'Unknown error')}`
		);
	}
	const dataUrl = await new Promise<string>((resolve, reject) => {
		const reader = new FileReader();
		reader.onload = () => resolve(String(reader.result ?? ''));
		reader.onerror = () => reject(new Error('Failed to read PDF data for base64 conversion'));
		reader.readAsDataURL(blob);
	});
	try {
		const comma = dataUrl.indexOf(',');
		if (comma < 0) throw new Error('no data in the address');
		return dataUrl.slice(comma + 1);
	} catch (err) {
		throw new Error(`Failed to extract base64 data: ${messageOf(err, 'Unknown error')}`);
	}
}

/** A Word document is a ZIP package: it starts with a local file header. */
export function looksLikeDocx(bytes: Uint8Array): boolean {
	return (
		bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b && bytes[2] === 3 && bytes[3] === 4
	);
}

/** Sends the request and answers the Word document's bytes. */
export async function requestDocx(
	bytes: Uint8Array,
	fetchImpl: typeof fetch = fetch
): Promise<Uint8Array> {
	const body = JSON.stringify({ pdf_data: await pdfBytesToBase64(bytes) });
	let response: Response;
	try {
		response = await fetchImpl(conversionAddress(), {
			method: 'POST',
			headers: { 'Content-Type': 'application/json' },
			body
		});
	} catch (err) {
		throw new Error(`Network error: ${messageOf(err, 'Failed to connect to server')}`);
	}
	if (!response.ok) {
		let text = '';
		try {
			text = await response.text();
		} catch {
			text = '';
		}
		const status = `Server error: ${response.status} ${response.statusText}`;
		throw new Error(text ? `${status} - ${text}` : status);
	}
	const docx = new Uint8Array(await response.arrayBuffer());
	// A 2xx reply that is not a Word document (an error page, an empty body)
	// must not be saved as one and reported as done.
	if (!looksLikeDocx(docx)) throw new Error('The conversion service did not return a DOCX file');
	return docx;
}

/** Converts and saves; true when the Word document was saved. */
export async function exportPDFToDocx(
	bytes: Uint8Array,
	fileName = 'document',
	fetchImpl: typeof fetch = fetch
): Promise<boolean> {
	// A long document converts for minutes: the toast stays for as long as
	// the conversion runs and goes when it ends, whatever the outcome.
	const running = toastStore.info(
		'Converting PDF to DOCX',
		'Please wait while we convert your annotated PDF...',
		{ duration: 0, dismissible: false }
	);
	try {
		const docx = await requestDocx(bytes, fetchImpl);
		toastStore.removeToast(running);
		const name = docxFileName(fileName);
		const saved = await FileSave.exportFile(docx, name, DOCX_MIME_TYPE);
		if (saved) toastStore.success('DOCX Export Complete', `Successfully exported ${name}`);
		return saved;
	} catch (err) {
		toastStore.removeToast(running);
		toastStore.error(
			'DOCX Export Failed',
			`Failed to convert PDF to DOCX: ${messageOf(err, 'Unknown error occurred')}`
		);
		return false;
	}
}

/** The editor pages' entry: annotated bytes and "<base name>.pdf". */
export function exportCurrentPDFAsDocx(
	bytes: Uint8Array,
	fileName = 'document.pdf',
	fetchImpl?: typeof fetch
): Promise<boolean> {
	return exportPDFToDocx(bytes, fileName, fetchImpl);
}
