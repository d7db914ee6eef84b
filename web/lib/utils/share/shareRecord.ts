// The share record, its options and the lookup's answers, and the pure steps
// of sharing (token, names, expiry, the record itself, the user's messages).
// The sharing service does the talking to the backend; nothing here does.

/** The options the share dialog hands in. */
export interface ShareOptions {
	isPublic: boolean;
	password?: string;
	expiresInDays?: number;
	maxDownloads?: number;
	viewOnly: boolean;
	allowDownloading?: boolean;
}

/** One document of the share-record collection; optional fields are left out when unset. */
export interface ShareRecord {
	filename: string;
	file_id: string;
	original_filename: string;
	file_size: number;
	mime_type: string;
	page_count: number;
	share_token: string;
	uploaded_at: string;
	uploaded_by: string;
	is_public: boolean;
	description: string;
	tags: string[];
	password_hash?: string;
	password_salt?: string;
	expires_at?: string;
	max_downloads?: number;
	view_only: boolean;
	allow_downloading: boolean;
	download_count: number;
}

/** What a successful lookup hands to the shared-document page; never a hash or salt. */
export interface SharedPDF {
	$id: string;
	shareId: string;
	originalFileName: string;
	pdfStorageId: string;
	createdAt: string;
	expiresAt?: string;
	isPublic: boolean;
	downloadCount: number;
	maxDownloads?: number;
	viewOnly: boolean;
	allowDownloading: boolean;
	metadata: { fileSize: number; pageCount: number; hasAnnotations: boolean };
}

export const ShareErrorType = {
	NOT_FOUND: 'SHARE_NOT_FOUND',
	EXPIRED: 'SHARE_EXPIRED',
	PASSWORD_REQUIRED: 'PASSWORD_REQUIRED',
	INVALID_PASSWORD: 'INVALID_PASSWORD',
	DOWNLOAD_LIMIT_EXCEEDED: 'DOWNLOAD_LIMIT_EXCEEDED'
} as const;
export type ShareErrorType = (typeof ShareErrorType)[keyof typeof ShareErrorType];

export const VPDF_MIME_TYPE = 'application/x-vpdf';

const hex = (n: number, width: number) => n.toString(16).padStart(width, '0');

/**
 * A share token: the SDK's unique-id form (seconds and milliseconds of now
 * in hexadecimal, then 7 random hexadecimal digits), 20 lowercase characters.
 * The random part comes from the cryptographic source: the token is what
 * opens a share, so it must not be guessable from the time it was made.
 */
export function shareToken(now: Date = new Date()): string {
	const ms = now.getTime();
	const random = crypto.getRandomValues(new Uint32Array(1))[0] & 0x0fffffff;
	return hex(Math.floor(ms / 1000), 8) + hex(ms % 1000, 5) + hex(random, 7);
}

export const SHARE_TOKEN_PATTERN = /^[0-9a-f]{20}$/;

/** The uploaded project file's name: a trailing ".pdf" (any case) becomes ".vpdf". */
export function uploadFileName(shareName: string): string {
	return /\.pdf$/i.test(shareName) ? shareName.replace(/\.pdf$/i, '.vpdf') : shareName;
}

/**
 * The expiry of a share made at `now`: that many calendar days later in
 * local time (the time of day kept across a daylight-saving change), written
 * in UTC. None for absent, zero or negative days.
 */
export function expiryFor(expiresInDays: number | undefined, now: Date): string | undefined {
	if (!(typeof expiresInDays === 'number' && expiresInDays > 0)) return undefined;
	const at = new Date(now.getTime());
	at.setDate(at.getDate() + expiresInDays);
	return at.toISOString();
}

export interface ShareRecordInput {
	shareName: string;
	token: string;
	fileId: string;
	fileSize: number;
	/** `totalPages` of the open document. */
	pageCount: number;
	annotationCount: number;
	options: ShareOptions;
	password?: { hash: string; salt: string };
	now: Date;
}

/** The record exactly as it is written; optional fields only when set. */
export function buildShareRecord(input: ShareRecordInput): ShareRecord {
	const { options } = input;
	const annotated = input.annotationCount > 0;
	const record: ShareRecord = {
		filename: input.shareName,
		file_id: input.fileId,
		original_filename: input.shareName,
		file_size: input.fileSize,
		mime_type: VPDF_MIME_TYPE,
		page_count: input.pageCount || 1,
		share_token: input.token,
		uploaded_at: input.now.toISOString(),
		uploaded_by: input.token,
		is_public: options.isPublic,
		description: annotated ? `VPDF with ${input.annotationCount} annotations` : 'Shared VPDF',
		tags: annotated ? ['annotated', 'vpdf'] : ['shared', 'vpdf'],
		view_only: options.viewOnly ?? false,
		allow_downloading: options.allowDownloading ?? true,
		download_count: 0
	};
	if (input.password) {
		record.password_hash = input.password.hash;
		record.password_salt = input.password.salt;
	}
	const expiresAt = expiryFor(options.expiresInDays, input.now);
	if (expiresAt) record.expires_at = expiresAt;
	if (typeof options.maxDownloads === 'number' && options.maxDownloads > 0) {
		record.max_downloads = options.maxDownloads;
	}
	return record;
}

/** The trimmed password, or null when there is none to set. */
export function effectivePassword(password: string | undefined): string | null {
	const trimmed = (password ?? '').trim();
	return trimmed === '' ? null : trimmed;
}

// ------------------------------------------------------------ the messages

export interface LookupRefusal {
	errorType: ShareErrorType;
	expiresAt?: string;
	downloadCount?: number;
	maxDownloads?: number;
}

/** The user's message for a refused lookup; the expiry as a local date. */
export function shareErrorMessage(refusal: LookupRefusal): string {
	switch (refusal.errorType) {
		case ShareErrorType.NOT_FOUND:
			return 'Share not found. The link may be invalid or the shared PDF may have been deleted.';
		case ShareErrorType.EXPIRED: {
			const date = refusal.expiresAt ? new Date(refusal.expiresAt) : null;
			const shown = date && !isNaN(date.getTime()) ? date.toLocaleDateString() : '';
			return `This shared PDF expired on ${shown}. Please request a new share link.`;
		}
		case ShareErrorType.PASSWORD_REQUIRED:
			return 'This shared PDF is password protected. Please provide the password.';
		case ShareErrorType.INVALID_PASSWORD:
			return 'Invalid password. Please check your password and try again.';
		case ShareErrorType.DOWNLOAD_LIMIT_EXCEEDED:
			return `Download limit reached. This PDF has been accessed ${refusal.downloadCount ?? 0} time(s) out of ${refusal.maxDownloads ?? 0} allowed.`;
	}
}

export const LINK_FETCH_MESSAGES = {
	cors: 'Unable to access the PDF from the external URL due to CORS restrictions. The server may not allow cross-origin requests. Try downloading the PDF first and then uploading it to VantirPDF for sharing.',
	notResponding:
		'The PDF server is not responding or the PDF file cannot be accessed. Please check if the URL is correct and accessible.',
	timeout:
		'The PDF server is taking too long to respond. Please try again later or download the PDF and upload it instead.',
	other:
		'Unable to access the PDF from the external URL. This may be due to server restrictions, network issues, or the PDF being password-protected. Try downloading the PDF first and then uploading it to VantirPDF for sharing.'
} as const;

/** How the two attempts at a linked PDF failed. */
export interface LinkFetchFailure {
	/** The direct request failed at the network level (no answer at all). */
	directNetworkError: boolean;
	/** The relay's status when it answered outside 200–299. */
	relayStatus?: number;
	/** The relay's failure text. */
	relayError: string;
}

/** The first message that matches how both attempts failed. */
export function linkFetchMessage(failure: LinkFetchFailure): string {
	if (failure.directNetworkError) return LINK_FETCH_MESSAGES.cors;
	if (failure.relayStatus === 502) return LINK_FETCH_MESSAGES.notResponding;
	if (failure.relayError.includes('timeout')) return LINK_FETCH_MESSAGES.timeout;
	return LINK_FETCH_MESSAGES.other;
}
