// Large bodies over the bulk route, in the real window: the host reads them
// in pieces between other work, and every byte reaches the handler in order.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFile, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { startProgram, tempDir, TESTHOST, test } from './support/host.mjs';

let program;
let dir;
before(async () => {
	dir = await tempDir();
	program = await startProgram({
		binary: TESTHOST,
		env: { VANTIR_TEST_SAVE_PATH: join(dir, 'big.pdf'), VANTIR_TEST_SERVICES_LOG: join(dir, 'log') }
	});
});
after(async () => {
	await program?.stop();
	if (dir) await rm(dir, { recursive: true, force: true });
});

test('an export of many pieces is written whole and in order', async () => {
	// 24 MiB and 5 bytes: many whole pieces and a short last one; each
	// position's byte depends on its place, so a lost, doubled or reordered
	// piece changes the digest.
	const size = 24 * 1024 * 1024 + 5;
	const { value, error } = await program.session.evaluate(
		`const body = new Uint8Array(arguments[0]);
		 for (let i = 0; i < body.length; i++) body[i] = (i * 31 + (i >>> 20)) & 0xff;
		 return window.__VANTIR_INTERNALS__.invoke('export_file', {
		   content: body, defaultFilename: 'big.pdf', filterName: 'PDF', extension: 'pdf' });`,
		size
	);
	assert.equal(error, undefined);
	assert.equal(value, join(dir, 'big.pdf'));
	const expected = Buffer.alloc(size);
	for (let i = 0; i < size; i++) expected[i] = (i * 31 + (i >>> 20)) & 0xff;
	const written = await readFile(join(dir, 'big.pdf'));
	assert.equal(written.length, size);
	assert.equal(
		createHash('sha256').update(written).digest('hex'),
		createHash('sha256').update(expected).digest('hex')
	);
});
