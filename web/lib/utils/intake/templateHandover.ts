// The template route hands a picked or dropped file to /pdf-upload in the
// session record "tempPdfFile". Its byte-list form takes about four times
// the file's size, so session storage refuses all but small files: those go
// through the temporary file store instead (as the other routes do).
import { toastStore } from '$lib/stores/toastStore';
import { TEMP_PDF_KEY } from '$lib/utils/intake/documentRoutes';
import { readBlobBytes } from '$lib/utils/blobBytes';
import { storeUploadedFile, type StoreResult } from '$lib/utils/intake/fileStorage';
import { uploadRoute } from '$lib/utils/intake/fileIntake';

export interface HandoverDeps {
	storage?: Pick<Storage, 'setItem'>;
	store?: (file: File) => Promise<StoreResult>;
}

/** Hands `file` over and navigates; gives false when neither way took it. */
export async function handOverToUploadRoute(
	file: File,
	navigate: (path: string) => unknown,
	{ storage = globalThis.sessionStorage, store = storeUploadedFile }: HandoverDeps = {}
): Promise<boolean> {
	const bytes = new Uint8Array(await readBlobBytes(file));
	const record = JSON.stringify({
		name: file.name,
		size: file.size,
		type: file.type,
		data: Array.from(bytes)
	});
	try {
		storage.setItem(TEMP_PDF_KEY, record);
		navigate('/pdf-upload');
		return true;
	} catch {
		// Refused (quota): fall through to the temporary file store.
	}
	try {
		const stored = await store(file);
		if (stored.success && stored.id) {
			navigate(uploadRoute(stored.id));
			return true;
		}
		toastStore.error('Storage Error', 'Failed to store the PDF file.');
	} catch {
		toastStore.error('Storage Error', 'Failed to process the PDF file. Please try again.');
	}
	return false;
}
