// The native bridge inside the real window: the page's secure origin and its
// storage, the injected globals, commands through the script-message handler
// and the bulk route, events from the host, the dialogs plugin's
// replacements of alert and confirm answered in the native dialog, and the
// files and watches a page opened, closed when it reloads.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile, rm, readdir, readlink, readFile, truncate } from 'node:fs/promises';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startProgram, tempDir, ORIGIN, TITLE, test } from './support/host.mjs';
import { WAIT_LIMIT, findWindow, xdotool } from './support/webdriver.mjs';

const LINK = 'vantirpdf://example.org/doc.pdf';
let program;
let home;
let session;

before(async () => {
	// read_file_content admits files below HOME only.
	home = await tempDir('vantir-home-');
	program = await startProgram({ env: { HOME: home }, args: [LINK] });
	session = program.session;
});
after(async () => {
	await program?.stop();
	if (home) await rm(home, { recursive: true, force: true });
});

const invoke = (cmd, args) =>
	session.evaluate(
		`return window.__VANTIR_INTERNALS__.invoke(arguments[0], arguments[1])`,
		cmd,
		args
	);

test('the page is a secure context of our own origin with working storage', async () => {
	const result = await session.evaluate(`
		const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'));
		const hex = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
		localStorage.setItem('vantirpdf-desktop-test', 'kept');
		const stored = await new Promise((resolve, reject) => {
			const open = indexedDB.open('vantir-desktop-test', 1);
			open.onupgradeneeded = () => open.result.createObjectStore('s');
			open.onerror = () => reject(String(open.error));
			open.onsuccess = () => {
				const tx = open.result.transaction('s', 'readwrite');
				tx.objectStore('s').put(new Uint8Array([1, 2, 3]), 'k');
				tx.oncomplete = () => {
					const get = open.result.transaction('s').objectStore('s').get('k');
					get.onsuccess = () => resolve(Array.from(get.result));
				};
			};
		});
		return { origin: location.origin, secure: isSecureContext, hex, stored,
		         local: localStorage.getItem('vantirpdf-desktop-test') };`);
	assert.deepEqual(result.value, {
		origin: ORIGIN,
		secure: true,
		hex: 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad',
		stored: [1, 2, 3],
		local: 'kept'
	});
});

test('the shell injects its three IPC globals and no global API object', async () => {
	const { value } = await session.evaluate(`return {
		internals: typeof window.__VANTIR_INTERNALS__?.invoke,
		ipc: typeof window.__VANTIR_IPC__,
		events: typeof window.__VANTIR_EVENT_PLUGIN_INTERNALS__?.unregisterListener,
		shell: typeof window.__VANTIR_SHELL__,
		label: window.__VANTIR_INTERNALS__.metadata.currentWindow.label };`);
	assert.deepEqual(value, {
		internals: 'function',
		ipc: 'function',
		events: 'function',
		shell: 'undefined',
		label: 'main'
	});
});

test('commands resolve with their JSON reply and reject with a plain string', async () => {
	const probe = await invoke('test_backend_detection', {});
	assert.equal(typeof probe.value, 'string');

	for (const name of ['no_such_command', 'Test_Backend_Detection', 'exit_app ']) {
		assert.deepEqual(await invoke(name, {}), {
			error: `Command ${name} not found`,
			type: 'string',
			isError: false
		});
	}
	const refused = await invoke('read_file_content', { filePath: 'relative/doc.pdf' });
	assert.deepEqual(refused, {
		error: 'File path must be absolute',
		type: 'string',
		isError: false
	});
	const missing = await invoke('read_file_content', {});
	assert.equal(missing.type, 'string');
	assert.match(missing.error, /filePath/);
});

test('read_file_content carries every byte value through the bulk route', async () => {
	const bytes = Buffer.alloc(3 * 1024 * 1024 + 7);
	for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 11)) & 0xff;
	await mkdir(join(home, 'Documents'), { recursive: true });
	const path = join(home, 'Documents', 'every byte.pdf');
	await writeFile(path, bytes);
	const { value } = await session.evaluate(
		`const data = await window.__VANTIR_INTERNALS__.invoke('read_file_content', { filePath: arguments[0] });
		 let sum = 0;
		 for (let i = 0; i < data.length; i++) sum = (sum * 31 + data[i]) >>> 0;
		 return { length: data.length, sum, first: Array.from(data.slice(0, 4)), array: data instanceof Uint8Array };`,
		path
	);
	let sum = 0;
	for (const b of bytes) sum = (sum * 31 + b) >>> 0;
	assert.deepEqual(value, {
		length: bytes.length,
		sum,
		first: [...bytes.subarray(0, 4)],
		array: true
	});
});

test('the message handler answers anything but JSON text with an error envelope', async () => {
	const { value } = await session.evaluate(`
		const handler = window.webkit.messageHandlers.vantir;
		const replies = [];
		for (const message of [{ cmd: 'test_backend_detection' }, new Uint8Array([1]), 'not json', '[]'])
			replies.push(JSON.parse(await handler.postMessage(message)));
		return replies;`);
	assert.equal(value.length, 4);
	for (const reply of value) {
		assert.equal(reply.ok, false);
		assert.equal(typeof reply.error, 'string');
		assert.ok(reply.error.length > 0);
	}
});

test('events from the host reach listeners, which can be removed', async () => {
	// check_file_associations emits "deep-link" again for every link argument.
	// A second listener, kept, shows when the second emission has arrived: by
	// then the removed one would have had it too.
	const { value } = await session.evaluate(`
		const api = window.__VANTIR_INTERNALS__;
		const seen = [];
		const kept = [];
		const arrived = (list, count) => new Promise((resolve) => {
			const check = () => (list.length >= count ? resolve() : setTimeout(check, 50));
			check();
		});
		const handler = api.transformCallback((event) => seen.push(event));
		const keptHandler = api.transformCallback((event) => kept.push(event));
		const eventId = await api.invoke('plugin:event|listen', { event: 'deep-link', target: { kind: 'Any' }, handler });
		await api.invoke('plugin:event|listen', { event: 'deep-link', target: { kind: 'Any' }, handler: keptHandler });
		await api.invoke('check_file_associations', {});
		await arrived(seen, 1);
		await arrived(kept, 1);
		await api.invoke('plugin:event|unlisten', { event: 'deep-link', eventId });
		window.__VANTIR_EVENT_PLUGIN_INTERNALS__.unregisterListener('deep-link', eventId);
		const before = seen.length;
		const keptBefore = kept.length;
		await api.invoke('check_file_associations', {});
		await arrived(kept, keptBefore + 1);
		return { first: seen[0], before, after: seen.length, eventId: typeof eventId };`);
	assert.equal(value.first.event, 'deep-link');
	// The payload is the link without the program's scheme.
	assert.equal(value.first.payload, LINK.replace('vantirpdf://', ''));
	assert.equal(typeof value.first.id, 'number');
	assert.ok(value.before >= 1);
	assert.equal(value.after, value.before, 'a removed listener was still called');
});

// The native dialog is a window of its own above the main one; it is answered
// with the keyboard like a user would.
async function answerDialog(key) {
	const end = Date.now() + WAIT_LIMIT;
	while (Date.now() < end) {
		const active = (await xdotool('getactivewindow', 'getwindowname').catch(() => '')).trim();
		if (active && active !== TITLE) {
			await xdotool('key', '--clearmodifiers', key);
			return active;
		}
		await sleep(100);
	}
	throw new Error('no dialog appeared');
}

test('window.confirm returns a promise answered in the native dialog', async () => {
	for (const [key, answer] of [
		['Return', true],
		['Escape', false]
	]) {
		const pending = session.evaluate(`
			const result = window.confirm('Delete all annotations?');
			return { promise: result instanceof Promise, answer: await result };`);
		await answerDialog(key);
		assert.deepEqual((await pending).value, { promise: true, answer });
	}
});

test('window.alert returns at once without waiting for anyone', async () => {
	const { value } = await session.evaluate(`
		const started = performance.now();
		const result = window.alert('Saved');
		return { result: result === undefined, ms: performance.now() - started };`);
	assert.equal(value.result, true);
	// One waiting for its dialog to be answered would not return at all; the
	// margin is for a loaded machine.
	assert.ok(value.ms < 3000, `alert blocked for ${value.ms} ms`);
});

// What the program process keeps open: its descriptors' targets.
async function openTargets(pid) {
	const dir = `/proc/${pid}/fd`;
	const targets = [];
	for (const fd of await readdir(dir)) {
		targets.push(await readlink(join(dir, fd)).catch(() => ''));
	}
	return targets;
}

// A reload takes what the page opened with it: the file's descriptor and the
// watch are closed, and a watch of the new page works as before.
test('a reload closes the files and watches the page opened', async () => {
	const pid = Number((await xdotool('getwindowpid', await findWindow(TITLE))).trim());
	const folder = join(home, 'Documents', 'watched');
	await mkdir(folder, { recursive: true });
	const file = join(folder, 'kept open.pdf');
	await writeFile(file, '%PDF-1.4');
	const watchesBefore = (await openTargets(pid)).filter((t) => t.includes('inotify')).length;

	// Opens the file and watches the folder; changes are counted in the page.
	const openAndWatch = `
		const api = window.__VANTIR_INTERNALS__;
		window.seenChanges = [];
		const channel = new api.Channel((change) => window.seenChanges.push(change));
		const file = await api.invoke('plugin:fs|open', { path: arguments[0], options: { read: true } });
		const watch = await api.invoke('plugin:fs|watch', { paths: [arguments[1]], options: {}, onEvent: channel });
		return { file: typeof file, watch: typeof watch };`;
	assert.deepEqual((await session.evaluate(openAndWatch, file, folder)).value, {
		file: 'number',
		watch: 'number'
	});
	let targets = await openTargets(pid);
	assert.ok(targets.includes(file), 'the opened file has no descriptor');
	assert.equal(targets.filter((t) => t.includes('inotify')).length, watchesBefore + 1);
	await writeFile(join(folder, 'first.pdf'), '%PDF');
	await session.waitFor(`return window.seenChanges.some((c) => c.paths[0].endsWith('first.pdf'))`, {
		what: 'the watch reports a new file'
	});

	await session.execute('location.reload()');
	await session.waitFor(`return typeof window.__VANTIR_INTERNALS__ === 'object' &&
		document.readyState === 'complete' && window.seenChanges === undefined`);
	targets = await openTargets(pid);
	assert.ok(!targets.includes(file), 'the file is still open after the reload');
	assert.equal(targets.filter((t) => t.includes('inotify')).length, watchesBefore);

	// The new page's own watch reports changes; the old one is gone.
	await session.evaluate(openAndWatch, file, folder);
	await writeFile(join(folder, 'second.pdf'), '%PDF');
	await session.waitFor(
		`return window.seenChanges.some((c) => c.paths[0].endsWith('second.pdf'))`,
		{ what: "the new page's watch reports a new file" }
	);
});

// Resident memory of a process, in MiB.
async function residentMiB(pid) {
	const status = await readFile(`/proc/${pid}/status`, 'utf8');
	return Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
}

// A file far above the read limit, read through an opened handle 64 MiB at a
// time as a page would: each answer holds at most the limit and comes as
// bytes, the pieces add up to the file, and the program does not grow with
// the number of pieces read.
test('reading a large file piece by piece keeps every answer and the program small', async () => {
	const pid = Number((await xdotool('getwindowpid', await findWindow(TITLE))).trim());
	const file = join(home, 'Documents', 'large.bin');
	await mkdir(join(home, 'Documents'), { recursive: true });
	await writeFile(file, 'start');
	await truncate(file, 172 * 1000 * 1000);
	// The pieces are read in the background (each takes seconds on a busy
	// machine); the test waits for the end.
	const readAll = async () => {
		await session.evaluate(
			`const api = window.__VANTIR_INTERNALS__;
			window.__readAll = { sizes: [], bytes: true, done: false };
			(async () => {
				try {
					const rid = await api.invoke('plugin:fs|open', { path: arguments[0], options: { read: true } });
					for (let i = 0; i < 10; i++) {
						const piece = await api.invoke('plugin:fs|read', { rid, len: 64 * 1024 * 1024 });
						window.__readAll.bytes &&= piece instanceof Uint8Array;
						if (piece.length === 0) break;
						window.__readAll.sizes.push(piece.length);
					}
					await api.invoke('plugin:resources|close', { rid });
				} catch (e) {
					window.__readAll.error = String(e);
				}
				window.__readAll.done = true;
			})();`,
			file
		);
		await session.waitFor('return window.__readAll.done', {
			timeout: 120000,
			what: 'the file read to its end'
		});
		return (await session.evaluate('return window.__readAll')).value;
	};
	const before = await residentMiB(pid);
	const first = await readAll();
	assert.equal(first.error, undefined);
	assert.equal(first.bytes, true);
	assert.ok(Math.max(...first.sizes) <= 52428800, JSON.stringify(first.sizes));
	assert.equal(
		first.sizes.reduce((a, b) => a + b, 0),
		172 * 1000 * 1000
	);
	const afterOnce = await residentMiB(pid);
	await readAll();
	const afterTwice = await residentMiB(pid);
	// One read holds at most a piece or two of 50 MiB; reading again adds nothing.
	assert.ok(afterOnce - before < 160, `${before} -> ${afterOnce} MiB after one read`);
	assert.ok(afterTwice - afterOnce < 60, `${afterOnce} -> ${afterTwice} MiB after another`);
});
