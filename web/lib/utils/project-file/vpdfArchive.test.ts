import { beforeAll, describe, expect, it, vi } from 'vitest';
import JSZip from 'jszip';
import {
	inflateEntry,
	readProjectArchive,
	type LoadedEntry
} from '$lib/utils/project-file/vpdfArchive';
import { hostileProjects, zipEntries } from '../../../../tests/fixtures/make-vpdf-fixtures.mjs';

interface HostileProject {
	file: string;
	bytes: Uint8Array;
	message?: string;
	prefix?: string;
}

const READ = 'Failed to read .vpdf file: ';
let hostile: HostileProject[];

beforeAll(async () => {
	hostile = await hostileProjects();
});

describe('the archive guard refuses hostile archives', () => {
	it('reports each archive check with its message, in order', async () => {
		// The archive-level part of the hostile set: everything before the JSON.
		const archiveLevel = hostile.filter(
			(p) => !(p.message ?? p.prefix ?? '').includes('annotations.json contains invalid JSON')
		);
		expect(archiveLevel.length).toBeGreaterThan(10);
		for (const p of archiveLevel) {
			const failure = await readProjectArchive(p.bytes.slice().buffer).then(
				() => null,
				(err: Error) => err.message
			);
			expect(failure, p.file).not.toBeNull();
			if (p.message !== undefined) expect(READ + failure, p.file).toBe(p.message);
		}
	});

	it('hands over both entries of a sound archive', async () => {
		const bytes = zipEntries([
			{ name: 'original.pdf', data: '%PDF-1.4 x' },
			{ name: 'annotations.json', data: '{"a":1}' }
		]);
		const read = await readProjectArchive(bytes.slice().buffer);
		expect(new TextDecoder().decode(read.pdfBytes)).toBe('%PDF-1.4 x');
		expect(read.annotationsText).toBe('{"a":1}');
	});
});

describe('inflating', () => {
	it('stops at the limit: a lying archive is never inflated to its full size', async () => {
		const MiB = 1024 * 1024;
		const bomb = zipEntries([
			{ name: 'original.pdf', data: new Uint8Array(96 * MiB), declaredSize: 100 }
		]);
		const zip = await JSZip.loadAsync(bomb);
		const object = zip.files['original.pdf'] as unknown as LoadedEntry['object'];
		let produced = 0;
		const stream = object.internalStream.bind(object);
		object.internalStream = (type: 'uint8array') => {
			const helper = stream(type);
			helper.on('data', (chunk: Uint8Array) => (produced += chunk.length));
			return helper;
		};
		const entry: LoadedEntry = {
			name: 'original.pdf',
			rawName: 'original.pdf',
			dir: false,
			object
		};
		await expect(inflateEntry(entry, 2 * MiB)).rejects.toThrow(
			'Invalid .vpdf file: original.pdf size (2MB) exceeds limit of 2MB.'
		);
		await new Promise((r) => setTimeout(r, 300));
		// Past the limit by at most what one 16 KiB block of input inflates to
		// (about 16 MiB at DEFLATE's largest ratio), far from the 96 MiB inside.
		expect(produced).toBeGreaterThan(2 * MiB);
		expect(produced).toBeLessThan(2 * MiB + 17 * MiB);
	});

	it('refuses a declared size over the limit before inflating anything', async () => {
		const zip = await JSZip.loadAsync(
			zipEntries([{ name: 'annotations.json', data: '{}', declaredSize: 11 * 1024 * 1024 }])
		);
		const object = zip.files['annotations.json'] as unknown as LoadedEntry['object'];
		const spy = vi.spyOn(object, 'internalStream');
		await expect(
			inflateEntry(
				{ name: 'annotations.json', rawName: 'annotations.json', dir: false, object },
				10 * 1024 * 1024
			)
		).rejects.toThrow('Invalid .vpdf file: annotations.json size (11MB) exceeds limit of 10MB.');
		expect(spy).not.toHaveBeenCalled();
	});
});
