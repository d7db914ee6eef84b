/**
 * Pieces of the two document routes that do not need the page: reading the
 * link out of `/pdf/<encoded link>`, the link test, the session-storage
 * hand-over from the template route, and making a document current without
 * throwing away what the stores already hold for it.
 */
import { documentKey, getPdfKey } from '$lib/stores/document';
import { documentSession } from '$lib/utils/pdf/documentSession.svelte';

/**
 * The link of `/pdf/[url]`. The router has already decoded the parameter
 * once, which is exactly the one decoding the link needs: decoding it again
 * would turn "%2B" into "+", "%26" into "&" and "%25" into a broken escape.
 */
export function linkFromRouteParam(param: string | undefined): string {
	return param ?? '';
}

export { isWebLink } from '$lib/utils/webLink';

export const TEMP_PDF_KEY = 'tempPdfFile';

/** The template route's hand-over record as a File; throws on anything malformed. */
export function fileFromHandover(text: string): File {
	const record: unknown = JSON.parse(text);
	if (record === null || typeof record !== 'object') throw new Error('not a record');
	const { name, type, data } = record as { name?: unknown; type?: unknown; data?: unknown };
	if (typeof name !== 'string' || !Array.isArray(data)) throw new Error('incomplete record');
	if (!data.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) {
		throw new Error('data is not a list of byte values');
	}
	return new File([Uint8Array.from(data as number[])], name, {
		type: typeof type === 'string' ? type : 'application/pdf'
	});
}

/**
 * Makes a document current. When it already is (a project file imported just
 * before, or the same file shown again), the stores already hold its
 * annotations; reloading them from local storage could only lose the ones a
 * failed storage write kept in memory.
 */
export function openDocumentKey(fileName: string, fileSize: number): void {
	if (getPdfKey() === documentKey(fileName, fileSize)) return;
	documentSession.makeCurrent(fileName, fileSize);
}
