// Folder share/: sharing a document (upload, share records, passwords, the dialog's rules, opening a share).
// The sharing service: packs the open document as a project file, uploads it
// to the backend's bucket and creates its share record (the sharer's side),
// and asks the backend's share lookup for a share (the viewer's side). The
// lookup's checks, the count and the release of the file happen on the
// backend, out of a viewer's reach; a viewer never sees a hash or a salt.
import { Client, Databases, Functions, ID, Storage, type Models } from 'appwrite';
import { get } from 'svelte/store';
import { APPWRITE, SITE_ORIGIN } from '$lib/config';
import { KINDS, type PerKind } from '$lib/annotations';
import { collectionOf } from '$lib/stores/annotations';
import { pdfState } from '$lib/stores/document';
import { toastStore } from '$lib/stores/toastStore';
import { PasswordUtils } from '$lib/utils/share/passwordUtils';
import {
	buildShareRecord,
	effectivePassword,
	linkFetchMessage,
	shareErrorMessage,
	shareToken,
	ShareErrorType,
	uploadFileName,
	VPDF_MIME_TYPE,
	type LookupRefusal,
	type ShareOptions,
	type SharedPDF
} from '$lib/utils/share/shareRecord';
import { exportCurrentPDFAsVPDF } from '$lib/utils/project-file/vpdf';
import { readBlobBytes } from '$lib/utils/blobBytes';

export { PasswordUtils };

// ------------------------------------------------------- configuration check

export const DESKTOP_PROTOCOL = 'vantir-app:';

/** The six backend settings by name, as this build has them. */
export const BACKEND_SETTINGS: ReadonlyArray<readonly [string, string]> = [
	['PUBLIC_APPWRITE_ENDPOINT', APPWRITE.endpoint],
	['PUBLIC_APPWRITE_PROJECT_ID', APPWRITE.projectId],
	['PUBLIC_APPWRITE_DATABASE_ID', APPWRITE.databaseId],
	['PUBLIC_APPWRITE_STORAGE_BUCKET_ID', APPWRITE.storageBucketId],
	['PUBLIC_APPWRITE_SHARED_PDFS_COLLECTION_ID', APPWRITE.sharedPdfsCollectionId],
	['PUBLIC_APPWRITE_PDF_ANNOTATIONS_COLLECTION_ID', APPWRITE.pdfAnnotationsCollectionId]
];

function hostOf(origin: string): string | null {
	try {
		return new URL(origin).host;
	} catch {
		return null;
	}
}

/**
 * The error that keeps the service from loading, or null. Missing settings
 * are fatal only on the public site and in the desktop program; a
 * development host loads anyway and its backend calls fail on their own.
 */
export function configurationError(
	settings: ReadonlyArray<readonly [string, string]>,
	page: { host: string; protocol: string } | undefined,
	siteOrigin: string
): string | null {
	const missing = settings.filter(([, value]) => !value).map(([name]) => name);
	if (missing.length === 0 || !page) return null;
	const strict = page.protocol === DESKTOP_PROTOCOL || page.host === hostOf(siteOrigin);
	if (!strict) return null;
	return `Missing required Appwrite environment variables: ${missing.join(', ')}. Application cannot start without proper Appwrite configuration.`;
}

const loadError = configurationError(
	BACKEND_SETTINGS,
	typeof window === 'undefined' ? undefined : window.location,
	SITE_ORIGIN
);
if (loadError) throw new Error(loadError);

// ------------------------------------------------------------ the client

const client = new Client();
// An endpoint the SDK refuses (an empty setting on a development host) makes
// every call fail with the SDK's own text, rather than reaching the SDK's
// built-in default address.
let clientProblem: Error | null = null;
try {
	client.setEndpoint(APPWRITE.endpoint);
} catch (err) {
	clientProblem = err instanceof Error ? err : new Error(String(err));
}
client.setProject(APPWRITE.projectId);
const databases = new Databases(client);
const storage = new Storage(client);
const functions = new Functions(client);

function backend(): void {
	if (clientProblem) throw clientProblem;
}

// ------------------------------------------------------------ annotations

export interface AnnotationListEntry {
	type: 'drawing' | 'text' | 'sticky' | 'stamp' | 'arrow';
	pageNumber: number;
	id: string;
	data: unknown;
}

const ENTRY_TYPES: PerKind<AnnotationListEntry['type']> = {
	drawings: 'drawing',
	textAnnotations: 'text',
	stickyNotes: 'sticky',
	stamps: 'stamp',
	arrows: 'arrow'
};

/**
 * Every annotation of the open document, kind by kind in registry order
 * (strokes, text boxes, notes, stamps, arrows), then by page in map order.
 * Strokes carry no id of their own; their entry is named by page and index.
 */
export function collectAllAnnotations(): AnnotationListEntry[] {
	const out: AnnotationListEntry[] = [];
	for (const kind of KINDS) {
		for (const [page, list] of Object.entries(get(collectionOf(kind)))) {
			const pageNumber = Number(page);
			list.forEach((record, index) =>
				out.push({
					type: ENTRY_TYPES[kind.member],
					pageNumber,
					id:
						kind.idPrefix === null
							? `path_${pageNumber}_${index}`
							: String((record as { id?: unknown }).id),
					data: record
				})
			);
		}
	}
	return out;
}

// ------------------------------------------------------- a linked document

const PROXY_PATH = '/api/proxy-pdf';
const PDF_SIGNATURE = [0x25, 0x50, 0x44, 0x46]; // "%PDF"

function base64Bytes(text: string): Uint8Array {
	const binary = atob(text);
	const out = new Uint8Array(binary.length);
	for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
	return out;
}

/**
 * The bytes of a PDF held as a link: straight from its server, else through
 * the web deployment's relay. Throws the user's message when both fail.
 */
export async function fetchLinkedPDF(
	link: string,
	fetchImpl: typeof fetch = fetch
): Promise<Uint8Array> {
	let directNetworkError = false;
	try {
		const response = await fetchImpl(link, {
			method: 'GET',
			headers: { Accept: 'application/pdf,*/*', 'Cache-Control': 'no-cache' },
			mode: 'cors',
			credentials: 'omit'
		});
		if (response.ok) {
			const bytes = new Uint8Array(await response.arrayBuffer());
			if (bytes.length > 0) return bytes;
		}
	} catch (err) {
		// No answer at all: the browser refused it (CORS) or the network failed.
		directNetworkError = err instanceof TypeError;
	}

	let relayStatus: number | undefined;
	let relayError = '';
	try {
		const response = await fetchImpl(PROXY_PATH, {
			method: 'POST',
			headers: { 'Content-Type': 'application/json' },
			body: JSON.stringify({ url: link })
		});
		if (!response.ok) {
			relayStatus = response.status;
			throw new Error(`Proxy failed: ${response.status} ${await response.text()}`);
		}
		const answer = (await response.json()) as { success?: unknown; data?: unknown } | null;
		if (answer?.success !== true || typeof answer.data !== 'string' || answer.data === '') {
			throw new Error('Proxy returned no PDF data');
		}
		const bytes = base64Bytes(answer.data);
		if (bytes.length < 4 || PDF_SIGNATURE.some((b, i) => bytes[i] !== b)) {
			throw new Error('Proxy returned data that is not a PDF');
		}
		return bytes;
	} catch (err) {
		relayError = err instanceof Error ? err.message : String(err);
	}
	throw new Error(linkFetchMessage({ directNetworkError, relayStatus, relayError }));
}

// ------------------------------------------------------------ the lookup

export type ShareResult =
	| { success: true; shareUrl: string; shareId: string }
	| { success: false; error: string };

export type LookupResult =
	| { success: true; sharedPDF: SharedPDF; vpdfUrl: string }
	| { success: false; error: string; errorType?: ShareErrorType };

const ERROR_TYPES = new Set<string>(Object.values(ShareErrorType));

const isRecord = (v: unknown): v is Record<string, unknown> =>
	v !== null && typeof v === 'object' && !Array.isArray(v);

/** The page's outcome of one lookup execution; throws on anything malformed. */
export function interpretLookup(execution: Pick<Models.Execution, 'status' | 'responseBody'>) {
	if (execution.status !== 'completed') {
		throw new Error(`the share lookup ended as ${execution.status || 'unknown'}`);
	}
	let answer: unknown;
	try {
		answer = JSON.parse(execution.responseBody);
	} catch {
		throw new Error('the share lookup answered something other than JSON');
	}
	if (!isRecord(answer)) throw new Error('the share lookup answered no record');
	if (answer.success === true) {
		const { sharedPDF, vpdfUrl } = answer;
		if (!isRecord(sharedPDF) || typeof vpdfUrl !== 'string' || vpdfUrl === '') {
			throw new Error('the share lookup answered an incomplete share');
		}
		return { success: true, sharedPDF: sharedPDF as unknown as SharedPDF, vpdfUrl } as const;
	}
	if (answer.success === false && typeof answer.errorType === 'string') {
		if (!ERROR_TYPES.has(answer.errorType)) {
			throw new Error(`the share lookup answered an unknown refusal ${answer.errorType}`);
		}
		const refusal = answer as unknown as LookupRefusal;
		return {
			success: false,
			error: shareErrorMessage(refusal),
			errorType: refusal.errorType
		} as const;
	}
	if (typeof answer.error === 'string' && answer.error !== '') throw new Error(answer.error);
	throw new Error('the share lookup answered neither a share nor a refusal');
}

// ------------------------------------------------------------ the service

export class PDFSharingService {
	static collectAllAnnotations = collectAllAnnotations;

	/**
	 * Publishes the open document under a new link. Never throws: failures are
	 * shown as "Sharing Failed" and answered with `success` false. Nothing
	 * already uploaded is taken back.
	 */
	static async sharePDF(
		pdf: File | string,
		fileName: string,
		options: ShareOptions
	): Promise<ShareResult> {
		const token = shareToken();
		toastStore.info('Sharing PDF', 'Uploading PDF and annotations...');
		try {
			const pdfBytes =
				typeof pdf === 'string'
					? await fetchLinkedPDF(pdf)
					: new Uint8Array(await readBlobBytes(pdf));

			const vpdf = await exportCurrentPDFAsVPDF(pdfBytes, fileName, true);
			if (!(vpdf instanceof Uint8Array) || vpdf.length === 0) {
				throw new Error('Failed to generate VPDF data');
			}

			backend();
			const upload = new File([vpdf as BlobPart], uploadFileName(fileName), {
				type: VPDF_MIME_TYPE
			});
			const stored = await storage.createFile({
				bucketId: APPWRITE.storageBucketId,
				fileId: ID.unique(),
				file: upload
			});

			const annotationCount = collectAllAnnotations().length;

			const password = effectivePassword(options.password);
			let protection: { hash: string; salt: string } | undefined;
			if (password !== null) {
				const salt = PasswordUtils.generateSalt();
				protection = { salt, hash: await PasswordUtils.hashPassword(password, salt) };
			}

			const record = buildShareRecord({
				shareName: fileName,
				token,
				fileId: stored.$id,
				fileSize: upload.size,
				pageCount: get(pdfState).totalPages,
				annotationCount,
				options,
				password: protection,
				now: new Date()
			});
			await databases.createDocument({
				databaseId: APPWRITE.databaseId,
				collectionId: APPWRITE.sharedPdfsCollectionId,
				documentId: ID.unique(),
				data: { ...record }
			});

			const shareUrl = `${SITE_ORIGIN}/shared/${token}`;
			toastStore.success('PDF Shared', 'Your PDF has been shared successfully!');
			return { success: true, shareUrl, shareId: token };
		} catch (err) {
			const message = (err instanceof Error && err.message) || 'Unknown error occurred';
			toastStore.error('Sharing Failed', message);
			return { success: false, error: message };
		}
	}

	/**
	 * Asks the backend's share lookup for a share. Never throws and shows no
	 * toast: the shared-document page shows the outcome in place.
	 */
	static async getSharedPDF(token: string, password?: string): Promise<LookupResult> {
		try {
			backend();
			const request: { shareToken: string; password?: string } = { shareToken: token };
			if (password !== undefined && password !== '') request.password = password;
			const execution = await functions.createExecution({
				functionId: APPWRITE.shareLookupFunctionId,
				body: JSON.stringify(request),
				async: false
			});
			return interpretLookup(execution);
		} catch (err) {
			const text = err instanceof Error ? err.message : '';
			return {
				success: false,
				error: `Unable to load shared PDF: ${text || 'Failed to load shared PDF'}`
			};
		}
	}
}

export const sharePDF = PDFSharingService.sharePDF;
export const getSharedPDF = PDFSharingService.getSharedPDF;
