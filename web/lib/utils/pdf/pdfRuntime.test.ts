import { beforeEach, describe, expect, it } from 'vitest';
import { installReadableStreamIterator, pdfWorkerUrl } from './pdfRuntime';

describe('pdfWorkerUrl', () => {
	it.each([
		// the emitted worker beside the module, on the desktop's own scheme and on the web
		[
			'/_app/immutable/assets/pdf.worker.Ab1.mjs',
			'vantir-app://localhost/_app/immutable/chunks/loader.js',
			'vantir-app://localhost/_app/immutable/assets/pdf.worker.Ab1.mjs'
		],
		[
			'../assets/pdf.worker.Ab1.mjs',
			'https://example.test/app/_app/immutable/chunks/loader.js',
			'https://example.test/app/_app/immutable/assets/pdf.worker.Ab1.mjs'
		],
		// an address that cannot be formed falls back to the static copy
		['../assets/pdf.worker.Ab1.mjs', 'not an address', '/pdfjs/pdf.worker.mjs']
	])('%s from %s is %s', (asset, base, want) => {
		expect(pdfWorkerUrl(asset, base)).toBe(want);
	});

	it('names the worker the build emits', () => {
		expect(pdfWorkerUrl()).toMatch(/\/pdf\.worker(\.[\w-]+)?\.mjs$/);
	});
});

describe('ReadableStream async iteration', () => {
	let target: { ReadableStream: typeof ReadableStream };
	let cancelled: boolean;

	beforeEach(() => {
		cancelled = false;
		// A stream class like WebKitGTK's: readable, but without the iterator.
		class BareStream<T> {
			private chunks: T[];
			constructor(chunks: T[]) {
				this.chunks = [...chunks];
			}
			getReader() {
				return {
					read: async () =>
						this.chunks.length
							? { done: false, value: this.chunks.shift() }
							: { done: true, value: undefined },
					cancel: async () => {
						cancelled = true;
					},
					releaseLock: () => {}
				};
			}
		}
		target = { ReadableStream: BareStream as unknown as typeof ReadableStream };
	});

	it('adds for-await iteration that yields every chunk in order', async () => {
		installReadableStreamIterator(target as unknown as typeof globalThis);
		const stream = new (target.ReadableStream as unknown as new (
			c: number[]
		) => AsyncIterable<number>)([1, 2, 3]);
		const seen: number[] = [];
		for await (const chunk of stream) seen.push(chunk);
		expect(seen).toEqual([1, 2, 3]);
		expect(cancelled).toBe(false);
	});

	it('cancels the stream when the loop is left early', async () => {
		installReadableStreamIterator(target as unknown as typeof globalThis);
		const stream = new (target.ReadableStream as unknown as new (
			c: number[]
		) => AsyncIterable<number>)([1, 2, 3]);
		for await (const chunk of stream) if (chunk === 1) break;
		expect(cancelled).toBe(true);
	});
});
