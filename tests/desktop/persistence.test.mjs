// Local storage and IndexedDB of the window survive a restart of the program:
// two starts over the same data folder, the second reading what the first
// wrote (and closed at once, as a user closing the window would).
import assert from 'node:assert/strict';
import { readdir, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { startProgram, tempDir, test } from './support/host.mjs';

async function filesBelow(dir) {
	const entries = await readdir(dir, { recursive: true, withFileTypes: true });
	return entries.filter((e) => e.isFile()).map((e) => join(e.parentPath ?? e.path, e.name));
}

test('local storage and IndexedDB survive a restart', async () => {
	const dataHome = await tempDir('vantir-data-');
	try {
		const first = await startProgram({ dataHome });
		const written = await first.session.evaluate(`
			localStorage.setItem('vantirpdf_restart_check', 'kept across starts');
			return await new Promise((resolve, reject) => {
				const open = indexedDB.open('VantirRestartCheck', 1);
				open.onupgradeneeded = () => open.result.createObjectStore('files', { keyPath: 'id' });
				open.onerror = () => reject(String(open.error));
				open.onsuccess = () => {
					const tx = open.result.transaction('files', 'readwrite');
					tx.objectStore('files').put({ id: 'a', bytes: new Uint8Array([37, 80, 68, 70]) });
					tx.oncomplete = () => resolve('stored');
					tx.onerror = () => reject(String(tx.error));
				};
			});`);
		assert.deepEqual(written, { value: 'stored' });
		await first.stop();

		// The data lives in the folder named by XDG_DATA_HOME.
		const files = await filesBelow(dataHome);
		assert.ok(
			files.some((f) => /localstorage/i.test(f)),
			files.join('\n')
		);
		assert.ok(
			files.some((f) => /indexeddb/i.test(f)),
			files.join('\n')
		);

		const second = await startProgram({ dataHome });
		const read = await second.session.evaluate(`
			const record = await new Promise((resolve, reject) => {
				const open = indexedDB.open('VantirRestartCheck', 1);
				open.onerror = () => reject(String(open.error));
				open.onsuccess = () => {
					const get = open.result.transaction('files').objectStore('files').get('a');
					get.onsuccess = () => resolve(get.result);
					get.onerror = () => reject(String(get.error));
				};
			});
			return { local: localStorage.getItem('vantirpdf_restart_check'),
			         bytes: record ? Array.from(record.bytes) : null };`);
		await second.stop();
		assert.deepEqual(read.value, { local: 'kept across starts', bytes: [37, 80, 68, 70] });
	} finally {
		await rm(dataHome, { recursive: true, force: true });
	}
});

test('another data folder starts empty', async () => {
	const program = await startProgram();
	try {
		const { value } = await program.session.evaluate(
			`return localStorage.getItem('vantirpdf_restart_check')`
		);
		assert.equal(value, null);
	} finally {
		await program.stop();
	}
});
