// Opening a share on the shared-document page: the lookup, the password
// prompt, the fetch and import of the share's project file, and the texts
// the page shows about it.
import type { LookupResult } from '$lib/utils/share/pdfSharing';
import { ShareErrorType, VPDF_MIME_TYPE, type SharedPDF } from '$lib/utils/share/shareRecord';
import { VPDFExporter, type AnnotationData } from '$lib/utils/project-file/vpdf';
import { documentKey, sharedDocumentKey } from '$lib/stores/document';
import { copyStoredAnnotations, hasStoredAnnotations } from '$lib/stores/autosave';
import { documentSession } from '$lib/utils/pdf/documentSession.svelte';

export type OpenOutcome =
	/** Ask for the password; `invalid` when the one given was wrong. */
	| { kind: 'password'; invalid: boolean }
	| { kind: 'error'; message: string }
	| { kind: 'document'; share: SharedPDF; document: File };

export interface OpenDeps {
	lookup: (token: string, password?: string) => Promise<LookupResult>;
	fetchImpl?: typeof fetch;
	importProject?: typeof VPDFExporter.importFromVPDF;
	loadAnnotations?: typeof VPDFExporter.loadAnnotationsIntoStores;
}

export const LOOKUP_CALL_FAILED = 'Failed to load shared PDF. Please try again.';
export const PROCESS_FAILED = 'Failed to process shared PDF. Please try again.';

/** Name and size the share's document is recorded under (its key is the share's own). */
export function annotationKeyFor(
	metadata: Partial<AnnotationData['metadata']> | undefined,
	share: Pick<SharedPDF, 'originalFileName'>,
	pdfFile: File
): { name: string; size: number } {
	return {
		name: metadata?.originalFilename || share.originalFileName || pdfFile.name,
		size: metadata?.originalSize || pdfFile.size
	};
}

/**
 * One opening of a share: look it up, then fetch, import and load its
 * project file. By the time the file is fetched the opening has been counted.
 * The share's annotations go under the share's own key, never the file's: the
 * user's own work on the same file stays as it is. The first opening in this
 * browser copies them there; later openings show that copy with whatever the
 * recipient added to it. A file the user has no annotations of in this
 * browser also gets the share's, so it shows them when opened on its own.
 */
export async function openShare(
	token: string,
	password: string | undefined,
	deps: OpenDeps
): Promise<OpenOutcome> {
	let result: LookupResult;
	try {
		result = await deps.lookup(token, password);
	} catch {
		return { kind: 'error', message: LOOKUP_CALL_FAILED };
	}
	if (!result.success) {
		if (
			result.errorType === ShareErrorType.PASSWORD_REQUIRED ||
			result.errorType === ShareErrorType.INVALID_PASSWORD
		) {
			return { kind: 'password', invalid: result.errorType === ShareErrorType.INVALID_PASSWORD };
		}
		return { kind: 'error', message: result.error || 'Failed to load shared PDF' };
	}

	const share = result.sharedPDF;
	const fetchImpl = deps.fetchImpl ?? fetch;
	const importProject = deps.importProject ?? VPDFExporter.importFromVPDF;
	const loadAnnotations = deps.loadAnnotations ?? VPDFExporter.loadAnnotationsIntoStores;
	try {
		const response = await fetchImpl(result.vpdfUrl);
		if (!response.ok) throw new Error(`project file answered ${response.status}`);
		const body = await response.arrayBuffer();
		const project = new File([body], share.originalFileName || 'shared.vpdf', {
			type: VPDF_MIME_TYPE
		});
		const { pdfFile, annotations } = await importProject(project);
		if (!pdfFile || !annotations) throw new Error('project file without a PDF or annotations');
		const { name, size } = annotationKeyFor(annotations.metadata, share, pdfFile);
		const key = sharedDocumentKey(token);
		if (hasStoredAnnotations(key)) documentSession.makeCurrent(name, size, key);
		else {
			await loadAnnotations(annotations, name, size, key);
			copyStoredAnnotations(key, documentKey(name, size));
		}
		return { kind: 'document', share, document: pdfFile };
	} catch (err) {
		console.error('Shared PDF could not be opened:', err);
		return { kind: 'error', message: PROCESS_FAILED };
	}
}

/** What the recipient may do: view-only, and whether exports are offered. */
export function sharePermissions(share: SharedPDF | null): {
	viewOnly: boolean;
	downloadsAllowed: boolean;
} {
	return {
		viewOnly: share?.viewOnly ?? false,
		downloadsAllowed: share?.allowDownloading !== false
	};
}

/** The badge's second line. */
export function shareBadgeLine(share: SharedPDF): string {
	const { viewOnly, downloadsAllowed } = sharePermissions(share);
	const parts = [`Shared PDF • ${share.metadata?.pageCount ?? 0} pages`];
	if (share.metadata?.hasAnnotations) parts.push('• With annotations');
	if (viewOnly) parts.push('• View Only');
	if (!downloadsAllowed) parts.push('• No Downloads');
	return parts.join(' ');
}

/** Base name of the share's exports. */
export function exportBaseName(originalFileName: string | undefined): string {
	return (originalFileName ?? '').replace(/\.pdf$/i, '') || 'shared-document';
}
