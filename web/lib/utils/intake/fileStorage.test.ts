import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { IDBFactory } from 'fake-indexeddb';
import { toastStore } from '$lib/stores/toastStore';
import {
	DB_NAME,
	FileStorage,
	STORE_NAME,
	base64ToBytes,
	bytesToBase64,
	type StoreResult
} from './fileStorage';
import {
	MAX_FILE_SIZE,
	MAX_STORAGE_TIME,
	SESSION_MAX_FILE_SIZE,
	WARNING_FILE_SIZE
} from '../limits';

const MiB = 1024 * 1024;

/** A real File with a recognisable byte pattern. */
function makeFile(size: number, name = 'doc.pdf', type = 'application/pdf'): File {
	const bytes = new Uint8Array(size);
	for (let i = 0; i < size; i++) bytes[i] = (i * 31 + 7) & 0xff;
	return new File([bytes], name, { type });
}

/** A File stand-in whose size is large but whose content is tiny (admission tests). */
function sizedFile(size: number, name = 'big.pdf') {
	return {
		name,
		size,
		type: 'application/pdf',
		arrayBuffer: vi.fn(async () => new Uint8Array([1, 2, 3]).buffer)
	} as unknown as File & { arrayBuffer: ReturnType<typeof vi.fn> };
}

/** jsdom's Blob has no arrayBuffer(); read it the old way. */
function bytesOf(blob: Blob): Promise<Uint8Array> {
	return new Promise((ok, fail) => {
		const reader = new FileReader();
		reader.onload = () => ok(new Uint8Array(reader.result as ArrayBuffer));
		reader.onerror = () => fail(reader.error);
		reader.readAsArrayBuffer(blob);
	});
}

const sameBytes = (a: Uint8Array, b: Uint8Array) =>
	Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;

const toasts = () => get(toastStore).map((t) => [t.type, t.title, t.message ?? '']);

async function rawRecords(): Promise<{ id: string; timestamp: number }[]> {
	const db = await new Promise<IDBDatabase>((ok, fail) => {
		const r = indexedDB.open(DB_NAME, 1);
		r.onsuccess = () => ok(r.result);
		r.onerror = () => fail(r.error);
	});
	return new Promise((ok) => {
		const req = db.transaction(STORE_NAME).objectStore(STORE_NAME).getAll();
		req.onsuccess = () => {
			db.close();
			ok(req.result);
		};
	});
}

function memoryStorage(): Storage {
	const m = new Map<string, string>();
	return {
		get length() {
			return m.size;
		},
		key: (i: number) => [...m.keys()][i] ?? null,
		getItem: (k: string) => (m.has(k) ? m.get(k)! : null),
		setItem: (k: string, v: string) => void m.set(k, String(v)),
		removeItem: (k: string) => void m.delete(k),
		clear: () => m.clear()
	};
}

let store: FileStorage;

beforeEach(() => {
	vi.stubGlobal('indexedDB', new IDBFactory());
	toastStore.clearAll();
	store = new FileStorage();
});

afterEach(() => {
	vi.restoreAllMocks();
	vi.unstubAllGlobals();
	vi.useRealTimers();
	sessionStorage.clear();
});

describe('store and take out', () => {
	it('stores in IndexedDB, announces it, and hands the file out exactly once', async () => {
		vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
		const file = makeFile(1536, 'notes.pdf');
		const stored = await store.storeFile(file);
		expect(stored.success).toBe(true);
		const id = (stored as { id: string }).id;
		expect(id).toMatch(/^[0-9a-f-]{36}$/);
		expect(toasts()).toEqual([
			['success', 'File Uploaded', 'notes.pdf (1.5 KB) ready for processing']
		]);

		const [record] = await rawRecords();
		expect(record).toMatchObject({ id, name: 'notes.pdf', size: 1536, type: 'application/pdf' });
		expect(record.timestamp).toBe(1_700_000_000_000);

		const out = await store.retrieveFile(id);
		expect(out.success).toBe(true);
		const got = (out as { file: File }).file;
		expect(got.name).toBe('notes.pdf');
		expect(got.type).toBe('application/pdf');
		expect(got.lastModified).toBe(1_700_000_000_000);
		expect(sameBytes(await bytesOf(got), await bytesOf(file))).toBe(true);

		// A reload of the tab's route finds its document again.
		const again = await store.retrieveFile(id);
		expect(again.success).toBe(true);
		expect((again as { file: File }).file.name).toBe('notes.pdf');
		expect(toasts()).toHaveLength(1); // taking out is silent

		// Another document taken out by the tab replaces it: the first is gone.
		const second = (await store.storeFile(makeFile(10, 'second.pdf'))) as { id: string };
		expect((await store.retrieveFile(second.id)).success).toBe(true);
		expect((await rawRecords()).map((r) => r.id)).toEqual([second.id]);
		expect(await store.retrieveFile(id)).toMatchObject({
			success: false,
			error: { name: 'FileStorageError', code: 'NOT_FOUND', message: 'File not found in storage' }
		});
	});

	it('an unknown id is NOT_FOUND and leaves the tab its document', async () => {
		const stored = (await store.storeFile(makeFile(10))) as { id: string };
		expect((await store.retrieveFile(stored.id)).success).toBe(true);
		expect((await store.retrieveFile('nope')).success).toBe(false);
		expect((await store.retrieveFile(stored.id)).success).toBe(true);
	});

	it('a file handed over in memory comes out once, then from the database under the same id once stored', async () => {
		const file = makeFile(2048, 'shown.pdf');
		const id = store.handOver(file);
		const first = await store.retrieveFile(id);
		expect(first).toEqual({ success: true, file, inMemory: true });
		expect((await store.retrieveFile(id)).success).toBe(false);

		// The uploaded-file route stores it under the address's id once shown.
		expect(await store.storeFile(file, id)).toEqual({ success: true, id });
		const reload = await store.retrieveFile(id);
		expect(reload.success && !reload.inMemory && reload.file.name).toBe('shown.pdf');
		expect(reload.success && sameBytes(await bytesOf(reload.file), await bytesOf(file))).toBe(true);
		// Every later reload of the tab finds it too.
		expect((await store.retrieveFile(id)).success).toBe(true);
	});

	it('admits exactly the limit and refuses one byte more without reading it', async () => {
		const atLimit = sizedFile(MAX_FILE_SIZE);
		expect((await store.storeFile(atLimit)).success).toBe(true);

		toastStore.clearAll();
		const over = sizedFile(MAX_FILE_SIZE + 1);
		const result = await store.storeFile(over);
		expect(result).toMatchObject({
			success: false,
			error: {
				code: 'FILE_TOO_LARGE',
				message: 'File size (50 MB) exceeds maximum limit of 50 MB'
			}
		});
		expect(over.arrayBuffer).not.toHaveBeenCalled();
		expect(toasts()).toEqual([
			['error', 'File Too Large', 'File size (50 MB) exceeds maximum limit of 50 MB']
		]);
	});

	it('warns above 15 MiB but not at it', async () => {
		await store.storeFile(sizedFile(WARNING_FILE_SIZE, 'edge.pdf'));
		expect(toasts().map((t) => t[1])).toEqual(['File Uploaded']);
		toastStore.clearAll();
		await store.storeFile(sizedFile(WARNING_FILE_SIZE + 1, 'over.pdf'));
		expect(toasts()).toEqual([
			['warning', 'Large File', 'Large file (15 MB) will use significant storage space'],
			['success', 'File Uploaded', 'over.pdf (15 MB) ready for processing']
		]);
	});

	it('refuses a file above 90 % of the space the browser reports', async () => {
		Object.defineProperty(navigator, 'storage', {
			configurable: true,
			value: { estimate: async () => ({ quota: 3000, usage: 2000 }) }
		});
		try {
			expect((await store.storeFile(sizedFile(900))).success).toBe(true);
			toastStore.clearAll();
			const result = await store.storeFile(sizedFile(901));
			const message = 'Not enough storage space. File needs 901 B but only 1000 B is available';
			expect(result).toMatchObject({ success: false, error: { code: 'QUOTA_EXCEEDED', message } });
			expect(toasts()).toEqual([['error', 'Quota Exceeded', message]]);
		} finally {
			delete (navigator as unknown as Record<string, unknown>).storage;
		}
	});

	it('treats a failing storage estimate as none', async () => {
		Object.defineProperty(navigator, 'storage', {
			configurable: true,
			value: { estimate: () => Promise.reject(new Error('denied')) }
		});
		try {
			expect((await store.storeFile(sizedFile(10))).success).toBe(true);
		} finally {
			delete (navigator as unknown as Record<string, unknown>).storage;
		}
	});
});

describe('clean-up', () => {
	async function seed(ages: Record<string, number>, now: number) {
		const db = await store.openDB();
		await new Promise<void>((ok) => {
			const tx = db.transaction(STORE_NAME, 'readwrite');
			for (const [id, age] of Object.entries(ages)) {
				tx.objectStore(STORE_NAME).put({
					id,
					name: id,
					size: 1,
					type: '',
					data: new ArrayBuffer(1),
					timestamp: now - age
				});
			}
			tx.oncomplete = () => ok();
		});
	}

	it('deletes records exactly two hours old or older and keeps younger ones', async () => {
		const now = 1_800_000_000_000;
		vi.spyOn(Date, 'now').mockReturnValue(now);
		await seed(
			{ old: MAX_STORAGE_TIME + 5000, edge: MAX_STORAGE_TIME, young: MAX_STORAGE_TIME - 1 },
			now
		);
		expect(await store.cleanupOldFiles()).toBe(2);
		expect((await rawRecords()).map((r) => r.id)).toEqual(['young']);
		expect(await store.cleanupOldFiles()).toBe(0);
	});

	it('returns 0 when no database can be opened', async () => {
		vi.stubGlobal('indexedDB', undefined);
		expect(await new FileStorage().cleanupOldFiles()).toBe(0);
	});

	it('startAutoCleanup runs once at once, then every period, until stopped', () => {
		vi.useFakeTimers();
		const spy = vi.spyOn(store, 'cleanupOldFiles').mockResolvedValue(0);
		const stop = store.startAutoCleanup(1000);
		expect(spy).toHaveBeenCalledTimes(1);
		vi.advanceTimersByTime(2500);
		expect(spy).toHaveBeenCalledTimes(3);
		stop();
		vi.advanceTimersByTime(10_000);
		expect(spy).toHaveBeenCalledTimes(3);
	});
});

describe('quota failure on write', () => {
	function failPuts(...errors: (Error | null)[]) {
		const original = IDBObjectStore.prototype.put;
		let call = 0;
		return vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (
			this: IDBObjectStore,
			...args: Parameters<IDBObjectStore['put']>
		) {
			const error = errors[call++];
			if (error) throw error;
			return original.apply(this, args);
		});
	}
	const quota = () => new DOMException('The quota has been exceeded.', 'QuotaExceededError');

	it('cleans up stale files and writes again: only "File Uploaded" is shown', async () => {
		const now = Date.now();
		const db = await store.openDB();
		await new Promise<void>((ok) => {
			const tx = db.transaction(STORE_NAME, 'readwrite');
			tx.objectStore(STORE_NAME).put({
				id: 'stale',
				name: 's',
				size: 1,
				type: '',
				data: new ArrayBuffer(1),
				timestamp: now - MAX_STORAGE_TIME - 1
			});
			tx.oncomplete = () => ok();
		});
		const put = failPuts(quota());
		const result = await store.storeFile(makeFile(10, 'retry.pdf'));
		expect(result.success).toBe(true);
		expect(put).toHaveBeenCalledTimes(2);
		expect(toasts()).toEqual([
			['success', 'File Uploaded', 'retry.pdf (10 B) ready for processing']
		]);
		expect((await rawRecords()).map((r) => r.id)).toEqual([(result as { id: string }).id]);
	});

	it.each([
		[
			'no stale files',
			false,
			[quota()],
			'Storage quota exceeded and no files available for cleanup'
		],
		[
			'the retry fails too',
			true,
			[quota(), quota()],
			'Storage quota exceeded after cleanup attempt'
		]
	])('with %s: one "Storage Full" and QUOTA_EXCEEDED', async (_label, stale, errors, message) => {
		if (stale) {
			const db = await store.openDB();
			await new Promise<void>((ok) => {
				const tx = db.transaction(STORE_NAME, 'readwrite');
				tx.objectStore(STORE_NAME).put({
					id: 'stale',
					name: 's',
					size: 1,
					type: '',
					data: new ArrayBuffer(1),
					timestamp: 0
				});
				tx.oncomplete = () => ok();
			});
		}
		failPuts(...errors);
		const result = await store.storeFile(makeFile(10));
		expect(result).toMatchObject({ success: false, error: { code: 'QUOTA_EXCEEDED', message } });
		expect(toasts()).toEqual([
			[
				'error',
				'Storage Full',
				'Not enough storage space available. Please free up browser storage or use smaller files.'
			]
		]);
	});

	it('recognises quota failures by name, legacy code 22 or message', async () => {
		const { isQuotaError } = await import('./fileStorage');
		expect(isQuotaError(new DOMException('x', 'QuotaExceededError'))).toBe(true);
		expect(isQuotaError({ name: 'Other', message: 'Disk QUOTA reached' })).toBe(true);
		expect(isQuotaError(new DOMException('x', 'DataError'))).toBe(false);
		expect(isQuotaError(null)).toBe(false);
	});

	it('a put that fails otherwise is "Storage Failed" and UNKNOWN', async () => {
		failPuts(new DOMException('bad key', 'DataError'));
		const result = await store.storeFile(makeFile(10));
		expect(result).toMatchObject({
			success: false,
			error: { code: 'UNKNOWN', message: 'Failed to store file in database' }
		});
		expect(toasts()).toEqual([
			['error', 'Storage Failed', 'Could not store file. Please try again.']
		]);
	});

	it('a transaction that cannot be created is a database error, reported once', async () => {
		await store.openDB();
		vi.spyOn(IDBDatabase.prototype, 'transaction').mockImplementation(() => {
			throw new DOMException('closing', 'InvalidStateError');
		});
		const result = await store.storeFile(makeFile(10));
		expect(result).toMatchObject({
			success: false,
			error: { code: 'UNKNOWN', message: 'Database transaction failed' }
		});
		expect(toasts()).toEqual([
			['error', 'Storage Failed', 'Database error occurred. Please try again.']
		]);
	});

	it('an exception before writing is "Storage Error"', async () => {
		const broken = {
			name: 'x.pdf',
			size: 10,
			type: '',
			arrayBuffer: () => Promise.reject(new Error('read failed'))
		} as unknown as File;
		const result = await store.storeFile(broken);
		expect(result).toMatchObject({
			success: false,
			error: { code: 'UNKNOWN', message: 'Unexpected error while storing file' }
		});
		expect(toasts()).toEqual([
			['error', 'Storage Error', 'An unexpected error occurred. Please try again.']
		]);
	});
});

describe('session-storage fallback (no database)', () => {
	beforeEach(() => {
		vi.stubGlobal('indexedDB', undefined);
	});

	it('keeps a 10 MiB file as chunked Base64 and hands it out until replaced', async () => {
		vi.stubGlobal('sessionStorage', memoryStorage());
		const file = makeFile(10 * MiB, 'ten.pdf');
		const result = (await store.storeFile(file)) as StoreResult & { id: string };
		expect(result.success).toBe(true);
		expect(toasts()).toEqual([
			[
				'warning',
				'Limited Storage',
				'ten.pdf stored temporarily. File will be lost when tab is closed.'
			]
		]);
		const raw = JSON.parse(sessionStorage.getItem(`session_file_${result.id}`)!);
		expect(raw).toMatchObject({
			id: result.id,
			name: 'ten.pdf',
			size: 10 * MiB,
			type: 'application/pdf'
		});
		const expected = await bytesOf(file);
		expect(raw.data).toBe(Buffer.from(expected).toString('base64'));

		const out = await store.retrieveFile(result.id);
		expect(out.success).toBe(true);
		const got = await bytesOf((out as { file: File }).file);
		expect(got.length).toBe(expected.length);
		expect(sameBytes(got, expected)).toBe(true);
		expect((await store.retrieveFile(result.id)).success).toBe(true); // a reload
		const next = (await store.storeFile(makeFile(10, 'next.pdf'))) as { id: string };
		expect((await store.retrieveFile(next.id)).success).toBe(true);
		expect(sessionStorage.getItem(`session_file_${result.id}`)).toBeNull();
		expect((await store.retrieveFile(result.id)).success).toBe(false);
	});

	it('refuses a 16 MiB file after the "Large File" warning', async () => {
		const result = await store.storeFile(sizedFile(16 * MiB, 'sixteen.pdf'));
		const message = 'File size (16 MB) exceeds sessionStorage limit of 15 MB';
		expect(result).toMatchObject({ success: false, error: { code: 'FILE_TOO_LARGE', message } });
		expect((result as { id?: string }).id).toBeTruthy();
		expect(toasts()).toEqual([
			['warning', 'Large File', 'Large file (16 MB) will use significant storage space'],
			['error', 'File Too Large', message]
		]);
		expect(SESSION_MAX_FILE_SIZE).toBe(15 * MiB);
	});

	it('reports a full session storage as STORAGE_UNAVAILABLE', async () => {
		const full = memoryStorage();
		full.setItem = () => {
			throw new DOMException('full', 'QuotaExceededError');
		};
		vi.stubGlobal('sessionStorage', full);
		const result = await store.storeFile(makeFile(100));
		expect(result).toMatchObject({
			success: false,
			error: { code: 'STORAGE_UNAVAILABLE', message: 'Failed to store file in sessionStorage' }
		});
		expect(toasts()).toEqual([
			['error', 'Storage Failed', 'Could not store file temporarily. Please try again.']
		]);
	});

	it('a damaged session record is UNKNOWN', async () => {
		sessionStorage.setItem('session_file_x', JSON.stringify({ name: 'a', data: 'not base64!' }));
		expect(await store.retrieveFile('x')).toMatchObject({
			success: false,
			error: { code: 'UNKNOWN', message: 'Failed to retrieve file from sessionStorage' }
		});
	});
});

describe('Base64 in chunks', () => {
	it.each([0, 1, 2, 3, 4, 24_575, 24_576, 24_577, 100_003])('round-trips %d bytes', (n) => {
		const bytes = new Uint8Array(n);
		for (let i = 0; i < n; i++) bytes[i] = (i * 131) & 0xff;
		const text = bytesToBase64(bytes);
		expect(text).toBe(Buffer.from(bytes).toString('base64'));
		expect(sameBytes(base64ToBytes(text), bytes)).toBe(true);
	});

	it('rejects text that is not Base64', () => {
		for (const bad of ['abc', 'a$cd', '====x']) expect(() => base64ToBytes(bad)).toThrow();
	});
});
