// Opening a document for the page view: from a file or a link (with the
// messages a failed link gets), the window's title from the document, and
// the notice a failed opening leaves.
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { toastStore } from '$lib/stores/toastStore';
import { openExternalUrl } from '$lib/utils/desktop/desktop';
import { toDirectDownloadLink } from '$lib/utils/intake/dropbox';
import type { DocumentSession } from '$lib/utils/pdf/documentSession.svelte';
import type { PDFManager } from '$lib/utils/pdf/pdfLoader';
import { PDFLoadError } from '$lib/utils/pdf/linkFetch';
import { launchWithoutAddress, linkDocumentName, viewerTitle } from './viewRules';

const HOST_RESTRICTION_MESSAGE =
	"Unable to load this PDF due to restrictions from the host website. The server doesn't allow loading PDFs through external tools like VantirPDF.";
const CORS_MESSAGE =
	"Failed to load PDF from URL: This might be a CORS issue. The PDF server doesn't allow cross-origin requests. Try using a PDF with CORS enabled or a direct download link.";

/**
 * Opens a picked file (taking over the session's early opening of it), or a
 * link through the relays (a sharing link as its direct download), with the
 * message a failed link shows.
 */
export async function openDocument(
	manager: PDFManager,
	source: File | string,
	session?: DocumentSession
): Promise<PDFDocumentProxy> {
	if (source instanceof File) {
		return session ? session.openFile(manager, source) : manager.loadFromFile(source);
	}
	try {
		return await manager.loadFromUrl(toDirectDownloadLink(source), (attempt, count) => {
			toastStore.info('Retrying PDF Load', `Attempting to load PDF (${attempt}/${count})...`, {
				duration: 3000
			});
		});
	} catch (error) {
		if (error instanceof PDFLoadError) {
			throw new PDFLoadError(HOST_RESTRICTION_MESSAGE, error.attempts, error.originalUrl);
		}
		const message = error instanceof Error ? error.message : String(error);
		if (message.includes('CORS') || message.includes('fetch')) throw new Error(CORS_MESSAGE);
		throw error;
	}
}

/** Titles the window after the document's own title, else its file or link name. */
export async function setTitle(doc: PDFDocumentProxy, source: File | string): Promise<void> {
	const name = source instanceof File ? source.name : linkDocumentName(source);
	let metadataTitle: unknown = '';
	try {
		const meta = await doc.getMetadata();
		metadataTitle = (meta.info as Record<string, unknown> | undefined)?.Title;
	} catch {
		// fall back to the name
	}
	try {
		document.title = viewerTitle(metadataTitle, name);
	} catch {
		// leave the title as it was
	}
}

/** Replaces the notices with the failure; a failed link offers to open it without VantirPDF. */
export function reportLoadFailure(error: unknown): void {
	toastStore.clearAll();
	const message = error instanceof Error ? error.message : String(error);
	if (error instanceof PDFLoadError && error.originalUrl) {
		const address = error.originalUrl;
		toastStore.error('PDF Loading Failed', message, {
			duration: 0,
			actions: [
				{
					label: 'Launch Without VantirPDF',
					onClick: () => openExternalUrl(launchWithoutAddress(address))
				}
			]
		});
	} else {
		toastStore.error('PDF Loading Failed', message);
	}
}
