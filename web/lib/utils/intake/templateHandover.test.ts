import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { toastStore } from '$lib/stores/toastStore';
import { fileFromHandover } from './documentRoutes';
import { readBlobBytes } from '../blobBytes';
import { FileStorageError } from './fileStorage';
import { handOverToUploadRoute } from './templateHandover';

const pdf = () =>
	new File([new Uint8Array([37, 80, 68, 70, 45, 0, 255])], 'Notes.pdf', {
		type: 'application/pdf'
	});

/** Session storage that keeps what it takes, or refuses like a full one. */
function sessionStore(full: boolean) {
	const items = new Map<string, string>();
	return {
		items,
		setItem: vi.fn((key: string, value: string) => {
			if (full) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
			items.set(key, value);
		})
	};
}

describe('handOverToUploadRoute', () => {
	beforeEach(() => toastStore.clearAll());

	it('writes the byte-list record that /pdf-upload reads back', async () => {
		const storage = sessionStore(false);
		const store = vi.fn();
		const navigate = vi.fn();
		expect(await handOverToUploadRoute(pdf(), navigate, { storage, store })).toBe(true);
		expect(navigate.mock.calls).toEqual([['/pdf-upload']]);
		expect(store).not.toHaveBeenCalled();
		const record = storage.items.get('tempPdfFile')!;
		expect(JSON.parse(record)).toEqual({
			name: 'Notes.pdf',
			size: 7,
			type: 'application/pdf',
			data: [37, 80, 68, 70, 45, 0, 255]
		});
		const back = fileFromHandover(record);
		expect(new Uint8Array(await readBlobBytes(back))).toEqual(
			new Uint8Array([37, 80, 68, 70, 45, 0, 255])
		);
	});

	it('goes through the temporary file store when session storage is full', async () => {
		const storage = sessionStore(true);
		const store = vi.fn(async () => ({ success: true as const, id: 'id 7' }));
		const navigate = vi.fn();
		expect(await handOverToUploadRoute(pdf(), navigate, { storage, store })).toBe(true);
		expect(store).toHaveBeenCalledTimes(1);
		expect(navigate.mock.calls).toEqual([['/pdf-upload?fileId=id%207']]);
	});

	it.each([
		[
			'the store refuses too',
			async () => ({ success: false as const, error: new FileStorageError('x', 'QUOTA_EXCEEDED') }),
			'Failed to store the PDF file.'
		],
		[
			'the store throws',
			async () => {
				throw new Error('broken database');
			},
			'Failed to process the PDF file. Please try again.'
		]
	])('stays on the page with a toast when %s', async (_name, store, message) => {
		const navigate = vi.fn();
		const ok = await handOverToUploadRoute(pdf(), navigate, {
			storage: sessionStore(true),
			store: store as never
		});
		expect(ok).toBe(false);
		expect(navigate).not.toHaveBeenCalled();
		expect(get(toastStore).some((t) => t.title === 'Storage Error' && t.message === message)).toBe(
			true
		);
	});
});
