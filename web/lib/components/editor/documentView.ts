// The parts of the editor that show an open document: the page view with its
// overlays and the page navigator. The home page shows none of them until a
// file is picked, so they come in a chunk of their own, fetched when a
// document is on its way (a file picked, an editor route opened).
import type PDFViewer from '$lib/components/viewer/PDFViewer.svelte';
import type PageThumbnails from '$lib/components/viewer/PageThumbnails.svelte';

export interface DocumentViewParts {
	PDFViewer: typeof PDFViewer;
	PageThumbnails: typeof PageThumbnails;
}

let loading: Promise<DocumentViewParts> | null = null;

/** The document view's parts, fetched on the first call; a failed fetch is tried again on the next. */
export function loadDocumentView(): Promise<DocumentViewParts> {
	loading ??= Promise.all([
		import('$lib/components/viewer/PDFViewer.svelte'),
		import('$lib/components/viewer/PageThumbnails.svelte')
	]).then(
		([viewer, thumbnails]) => ({ PDFViewer: viewer.default, PageThumbnails: thumbnails.default }),
		(error: unknown) => {
			loading = null;
			throw error;
		}
	);
	return loading;
}
