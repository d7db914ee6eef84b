// Temporary file store between routes: a file picked on one route is stored
// here and taken out (once) on another. IndexedDB holds the bytes; session
// storage is the fallback when no database can be opened. Every outcome of
// storing is also shown as a toast.
import { toastStore } from '$lib/stores/toastStore';
import {
	MAX_FILE_SIZE,
	MAX_STORAGE_TIME,
	SESSION_MAX_FILE_SIZE,
	WARNING_FILE_SIZE,
	formatFileSize
} from '../limits';
import { randomId } from '../randomId';
import { readBlobBytes } from '$lib/utils/blobBytes';

export const DB_NAME = 'VantirPDFStorage';
export const DB_VERSION = 1;
export const STORE_NAME = 'tempFiles';
export const SESSION_PREFIX = 'session_file_';
/** Session-storage key of the file id this tab shows (kept across reloads). */
export const TAB_DOCUMENT_KEY = 'vantirpdf_tab_document';
const DEFAULT_CLEANUP_PERIOD = 30 * 60 * 1000;

export type FileStorageErrorCode =
	| 'STORAGE_UNAVAILABLE'
	| 'FILE_TOO_LARGE'
	| 'QUOTA_EXCEEDED'
	| 'NOT_FOUND'
	| 'UNKNOWN';

export class FileStorageError extends Error {
	readonly code: FileStorageErrorCode;
	readonly originalError?: unknown;

	constructor(message: string, code: FileStorageErrorCode, originalError?: unknown) {
		super(message);
		this.name = 'FileStorageError';
		this.code = code;
		this.originalError = originalError;
	}
}

export type StoreResult =
	| { success: true; id: string }
	| { success: false; error: FileStorageError; id?: string };

export type RetrieveResult =
	/** `inMemory`: handed over within this page (handOverUploadedFile), not yet stored. */
	{ success: true; file: File; inMemory?: boolean } | { success: false; error: FileStorageError };

export interface StoredFileRecord {
	id: string;
	name: string;
	size: number;
	type: string;
	data: ArrayBuffer;
	timestamp: number;
}

type Admission =
	| { ok: true; warning?: string }
	| { ok: false; code: 'FILE_TOO_LARGE' | 'QUOTA_EXCEEDED'; message: string };

/** Errors that mean the storage quota ran out, however the browser reports it. */
export function isQuotaError(error: unknown): boolean {
	if (!error || typeof error !== 'object') return false;
	const e = error as { name?: unknown; code?: unknown; message?: unknown };
	if (e.name === 'QuotaExceededError') return true;
	if (typeof DOMException !== 'undefined' && error instanceof DOMException && e.code === 22) {
		return true;
	}
	return typeof e.message === 'string' && e.message.toLowerCase().includes('quota');
}

// Chunks keep String.fromCharCode's argument list small (a whole file at once
// overflows the call stack) and stay a multiple of 3 bytes / 4 characters so
// the Base64 pieces join without padding in between.
const ENCODE_CHUNK = 3 * 8192;
const DECODE_CHUNK = 4 * 8192;

/** Standard padded Base64 of `bytes`. */
export function bytesToBase64(bytes: Uint8Array): string {
	const parts: string[] = [];
	for (let i = 0; i < bytes.length; i += ENCODE_CHUNK) {
		const chunk = bytes.subarray(i, i + ENCODE_CHUNK);
		parts.push(btoa(String.fromCharCode.apply(null, chunk as unknown as number[])));
	}
	return parts.join('');
}

/** Bytes of a standard Base64 text; throws on text that is not Base64. */
export function base64ToBytes(text: string): Uint8Array {
	if (typeof text !== 'string' || text.length % 4 !== 0) throw new Error('Invalid Base64 text');
	const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
	const out = new Uint8Array((text.length / 4) * 3 - padding);
	let o = 0;
	for (let i = 0; i < text.length; i += DECODE_CHUNK) {
		const binary = atob(text.slice(i, i + DECODE_CHUNK));
		for (let j = 0; j < binary.length; j++) out[o++] = binary.charCodeAt(j);
	}
	if (o !== out.length) throw new Error('Invalid Base64 text');
	return out;
}

function toFile(record: { name: string; type: string; timestamp: number }, data: BlobPart): File {
	return new File([data], record.name, { type: record.type, lastModified: record.timestamp });
}

function sessionKey(id: string): string {
	return SESSION_PREFIX + id;
}

export class FileStorage {
	readonly maxFileSize = MAX_FILE_SIZE;
	readonly warningFileSize = WARNING_FILE_SIZE;
	readonly sessionMaxFileSize = SESSION_MAX_FILE_SIZE;
	readonly maxStorageTime = MAX_STORAGE_TIME;

	private db: IDBDatabase | null = null;
	private opening: Promise<IDBDatabase> | null = null;

	/** The held connection, opened (and the store created) on first use. */
	openDB(): Promise<IDBDatabase> {
		if (this.db) return Promise.resolve(this.db);
		this.opening ??= new Promise<IDBDatabase>((resolve, reject) => {
			const fail = (error: unknown) =>
				reject(new FileStorageError('Failed to open database', 'STORAGE_UNAVAILABLE', error));
			let request: IDBOpenDBRequest;
			try {
				if (typeof indexedDB === 'undefined' || !indexedDB) throw new Error('No IndexedDB');
				request = indexedDB.open(DB_NAME, DB_VERSION);
			} catch (e) {
				fail(e);
				return;
			}
			request.onupgradeneeded = () => {
				const db = request.result;
				if (!db.objectStoreNames.contains(STORE_NAME)) {
					const store = db.createObjectStore(STORE_NAME, { keyPath: 'id' });
					store.createIndex('timestamp', 'timestamp', { unique: false });
					store.createIndex('name', 'name', { unique: false });
				}
			};
			request.onsuccess = () => {
				const db = request.result;
				// Let a newer page version upgrade the database; reopen next time.
				db.onversionchange = () => {
					db.close();
					if (this.db === db) this.db = null;
				};
				db.onclose = () => {
					if (this.db === db) this.db = null;
				};
				this.db = db;
				resolve(db);
			};
			request.onerror = () => fail(request.error);
			request.onblocked = () => fail(new Error('Database open blocked'));
		}).finally(() => {
			this.opening = null;
		});
		return this.opening;
	}

	private async checkAdmission(size: number): Promise<Admission> {
		if (size > this.maxFileSize) {
			return {
				ok: false,
				code: 'FILE_TOO_LARGE',
				message: `File size (${formatFileSize(size)}) exceeds maximum limit of ${formatFileSize(this.maxFileSize)}`
			};
		}
		let estimate: StorageEstimate | undefined;
		try {
			estimate = await navigator.storage?.estimate?.();
		} catch {
			estimate = undefined;
		}
		if (estimate && typeof estimate.quota === 'number' && typeof estimate.usage === 'number') {
			const available = estimate.quota - estimate.usage;
			if (size > 0.9 * available) {
				return {
					ok: false,
					code: 'QUOTA_EXCEEDED',
					message: `Not enough storage space. File needs ${formatFileSize(size)} but only ${formatFileSize(available)} is available`
				};
			}
		}
		if (size > this.warningFileSize) {
			return {
				ok: true,
				warning: `Large file (${formatFileSize(size)}) will use significant storage space`
			};
		}
		return { ok: true };
	}

	// Files handed from one route to the next within this page: the next
	// route shows them without a round trip through the database, and stores
	// them itself once the first page is drawn.
	private handedOver = new Map<string, File>();

	/** Keeps `file` in memory for the next route; the id is taken once, like a stored one. */
	handOver(file: File): string {
		const id = randomId();
		this.handedOver.set(id, file);
		return id;
	}

	/** Stores `file` under a new id (or the given one). Never rejects. */
	async storeFile(file: File, id: string = randomId()): Promise<StoreResult> {
		try {
			const admission = await this.checkAdmission(file.size);
			if (!admission.ok) {
				toastStore.error(
					admission.code === 'QUOTA_EXCEEDED' ? 'Quota Exceeded' : 'File Too Large',
					admission.message
				);
				return {
					success: false,
					error: new FileStorageError(admission.message, admission.code)
				};
			}
			if (admission.warning) toastStore.warning('Large File', admission.warning);

			const data = await readBlobBytes(file);
			let db: IDBDatabase;
			try {
				db = await this.openDB();
			} catch {
				return this.storeInSession(file, new Uint8Array(data), id);
			}
			const record: StoredFileRecord = {
				id,
				name: file.name,
				size: file.size,
				type: file.type,
				data,
				timestamp: Date.now()
			};
			return await this.writeAttempt(db, record, 1);
		} catch (e) {
			toastStore.error('Storage Error', 'An unexpected error occurred. Please try again.');
			return {
				success: false,
				error: new FileStorageError('Unexpected error while storing file', 'UNKNOWN', e)
			};
		}
	}

	/**
	 * One write of the record. The browser may report a failure through the
	 * request, the transaction's error or its abort (or throw at once); the
	 * first report decides and later ones are ignored.
	 */
	private writeAttempt(db: IDBDatabase, record: StoredFileRecord, attempt: 1 | 2) {
		return new Promise<StoreResult>((resolve) => {
			let decided = false;
			let putDone = false;
			let tx: IDBTransaction | undefined;

			const finish = (result: StoreResult | Promise<StoreResult>) => resolve(result);
			const quotaFull = (message: string): StoreResult => {
				toastStore.error(
					'Storage Full',
					'Not enough storage space available. Please free up browser storage or use smaller files.'
				);
				return { success: false, error: new FileStorageError(message, 'QUOTA_EXCEEDED') };
			};
			const abort = () => {
				try {
					tx?.abort();
				} catch {
					// Already finished or aborted.
				}
			};
			const fail = (error: unknown, source: 'request' | 'transaction') => {
				if (decided) return;
				decided = true;
				if (isQuotaError(error)) {
					abort();
					if (attempt === 2) {
						finish(quotaFull('Storage quota exceeded after cleanup attempt'));
						return;
					}
					finish(
						this.cleanupOldFiles().then((deleted) =>
							deleted > 0
								? this.writeAttempt(db, record, 2)
								: quotaFull('Storage quota exceeded and no files available for cleanup')
						)
					);
					return;
				}
				if (source === 'request') {
					abort();
					toastStore.error('Storage Failed', 'Could not store file. Please try again.');
					finish({
						success: false,
						error: new FileStorageError('Failed to store file in database', 'UNKNOWN', error)
					});
				} else {
					toastStore.error('Storage Failed', 'Database error occurred. Please try again.');
					finish({
						success: false,
						error: new FileStorageError('Database transaction failed', 'UNKNOWN', error)
					});
				}
			};

			try {
				tx = db.transaction(STORE_NAME, 'readwrite');
			} catch (e) {
				fail(e, 'transaction');
				return;
			}
			tx.oncomplete = () => {
				if (decided || !putDone) return;
				decided = true;
				toastStore.success(
					'File Uploaded',
					`${record.name} (${formatFileSize(record.size)}) ready for processing`
				);
				finish({ success: true, id: record.id });
			};
			tx.onerror = () => fail(tx!.error, 'transaction');
			tx.onabort = () => fail(tx!.error ?? new Error('Transaction aborted'), 'transaction');
			try {
				const request = tx.objectStore(STORE_NAME).put(record);
				request.onsuccess = () => {
					putDone = true;
				};
				request.onerror = (event) => {
					// Handled here; keep it from bubbling as a second report.
					event.stopPropagation();
					fail(request.error, 'request');
				};
			} catch (e) {
				fail(e, 'request');
			}
		});
	}

	private storeInSession(file: File, bytes: Uint8Array, id: string): StoreResult {
		if (file.size > this.sessionMaxFileSize) {
			const message = `File size (${formatFileSize(file.size)}) exceeds sessionStorage limit of ${formatFileSize(this.sessionMaxFileSize)}`;
			toastStore.error('File Too Large', message);
			return { success: false, id, error: new FileStorageError(message, 'FILE_TOO_LARGE') };
		}
		try {
			const record = {
				id,
				name: file.name,
				size: file.size,
				type: file.type,
				data: bytesToBase64(bytes),
				timestamp: Date.now()
			};
			sessionStorage.setItem(sessionKey(id), JSON.stringify(record));
		} catch (e) {
			toastStore.error('Storage Failed', 'Could not store file temporarily. Please try again.');
			return {
				success: false,
				id,
				error: new FileStorageError(
					'Failed to store file in sessionStorage',
					'STORAGE_UNAVAILABLE',
					e
				)
			};
		}
		toastStore.warning(
			'Limited Storage',
			`${file.name} stored temporarily. File will be lost when tab is closed.`
		);
		return { success: true, id };
	}

	/**
	 * Takes the file out of the store. Never rejects. The file stays stored as
	 * this tab's document, so a reload of the route finds it again, until the
	 * tab takes out another file (which replaces it: the earlier one is
	 * removed) or the clean-up ends it.
	 */
	async retrieveFile(id: string): Promise<RetrieveResult> {
		const inMemory = this.handedOver.get(id);
		if (inMemory) {
			this.handedOver.delete(id);
			await this.keepAsTabDocument(id);
			return { success: true, file: inMemory, inMemory: true };
		}
		let result: RetrieveResult | null = null;
		try {
			const db = await this.openDB();
			const file = await new Promise<File | null>((resolve) => {
				try {
					const request = db.transaction(STORE_NAME, 'readonly').objectStore(STORE_NAME).get(id);
					request.onsuccess = () => {
						const record = request.result as StoredFileRecord | undefined;
						resolve(record ? toFile(record, record.data) : null);
					};
					request.onerror = () => resolve(null);
				} catch {
					resolve(null);
				}
			});
			if (file) result = { success: true, file };
		} catch {
			// No database: the file can only be in session storage.
		}
		result ??= this.retrieveFromSession(id);
		if (result.success) await this.keepAsTabDocument(id);
		return result;
	}

	/** Records `id` as this tab's document and removes the file it replaces. */
	private async keepAsTabDocument(id: string): Promise<void> {
		let previous: string | null = null;
		try {
			previous = sessionStorage.getItem(TAB_DOCUMENT_KEY);
			sessionStorage.setItem(TAB_DOCUMENT_KEY, id);
		} catch {
			return; // no session storage: the file stays until the clean-up
		}
		if (previous && previous !== id) await this.removeFile(previous);
	}

	/** Removes a stored file from the database and from session storage. */
	private async removeFile(id: string): Promise<void> {
		try {
			sessionStorage.removeItem(sessionKey(id));
		} catch {
			// nothing stored there
		}
		try {
			const db = await this.openDB();
			await new Promise<void>((resolve) => {
				try {
					const tx = db.transaction(STORE_NAME, 'readwrite');
					tx.objectStore(STORE_NAME).delete(id);
					tx.oncomplete = tx.onerror = tx.onabort = () => resolve();
				} catch {
					resolve();
				}
			});
		} catch {
			// no database: nothing to remove there
		}
	}

	private retrieveFromSession(id: string): RetrieveResult {
		let text: string | null;
		try {
			text = sessionStorage.getItem(sessionKey(id));
		} catch {
			text = null;
		}
		if (text === null) {
			return {
				success: false,
				error: new FileStorageError('File not found in storage', 'NOT_FOUND')
			};
		}
		try {
			const record = JSON.parse(text);
			const bytes = base64ToBytes(record.data);
			return { success: true, file: toFile(record, bytes as BlobPart) };
		} catch (e) {
			return {
				success: false,
				error: new FileStorageError('Failed to retrieve file from sessionStorage', 'UNKNOWN', e)
			};
		}
	}

	/** Deletes stored files at least `maxAge` ms old; resolves with how many. */
	async cleanupOldFiles(maxAge: number = this.maxStorageTime): Promise<number> {
		let db: IDBDatabase;
		try {
			db = await this.openDB();
		} catch {
			return 0;
		}
		return new Promise<number>((resolve) => {
			let count = 0;
			try {
				const tx = db.transaction(STORE_NAME, 'readwrite');
				const range = IDBKeyRange.upperBound(Date.now() - maxAge);
				const cursorRequest = tx.objectStore(STORE_NAME).index('timestamp').openCursor(range);
				cursorRequest.onsuccess = () => {
					const cursor = cursorRequest.result;
					if (!cursor) return;
					cursor.delete();
					count++;
					cursor.continue();
				};
				tx.oncomplete = () => resolve(count);
				tx.onerror = () => resolve(0);
				tx.onabort = () => resolve(0);
			} catch {
				resolve(0);
			}
		});
	}

	/** One clean-up now, then one every `period` ms; returns the stop function. */
	startAutoCleanup(period: number = DEFAULT_CLEANUP_PERIOD): () => void {
		void this.cleanupOldFiles();
		const timer = setInterval(() => void this.cleanupOldFiles(), period);
		return () => clearInterval(timer);
	}
}

export const fileStorage = new FileStorage();

export const storeUploadedFile = (file: File, id?: string): Promise<StoreResult> =>
	fileStorage.storeFile(file, id);
export const handOverUploadedFile = (file: File): string => fileStorage.handOver(file);
export const retrieveUploadedFile = (id: string): Promise<RetrieveResult> =>
	fileStorage.retrieveFile(id);
export const startAutoCleanup = (period?: number): (() => void) =>
	fileStorage.startAutoCleanup(period);
