// The local services from the desktop window. The settings name them by
// relative addresses (the relays "/relay/a/?url=", the Word conversion
// "/functions/pdf-to-docx"); the window's pages come from the program's own
// bundle, so those addresses must still reach the services: a link to a PDF on
// a host without CORS headers opens through the relay, and the Word export
// converts and saves. The services run on the port the build names; CTest runs
// this file in a network namespace of its own, where that port is free.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, rm, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startProgram, tempDir, TESTHOST, test, wholeFile, zipEnded } from './support/host.mjs';
import { servicesPort, startServices } from './support/services.mjs';
import {
	byText,
	clickButton,
	clickWhenFree,
	ensureFixture,
	openAndDraw
} from './support/editor.mjs';
import { tinyPdf } from '../fixtures/make-vpdf-fixtures.mjs';

const port = servicesPort;
let services;
let work;

before(async () => {
	await ensureFixture();
	work = await tempDir('vantir-services-');
	await mkdir(join(work, 'docs'));
	await mkdir(join(work, 'data'));
	await writeFile(join(work, 'docs', 'linked.pdf'), await tinyPdf('Relayed document'));
	services = await startServices(join(work, 'data'), [
		'--test-docs',
		join(work, 'docs'),
		// The relay fetches the test document from this machine.
		'--allow-test-host',
		'127.0.0.1'
	]);
});
after(async () => {
	await services?.stop();
	if (work) await rm(work, { recursive: true, force: true });
});

test('a link to a PDF on a host without CORS headers opens through the relay', async () => {
	const link = `http://127.0.0.1:${port}/docs/nocors/linked.pdf`;
	const program = await startProgram({ args: [`vantirpdf://${link}`] });
	try {
		const { session } = program;
		await session.waitFor(
			`return location.pathname.startsWith('/pdf/') &&
			        !!document.querySelector('canvas.drawing-canvas')`,
			{ timeout: 60000, what: 'the linked document, relayed' }
		);
		const failed = await session.execute(
			`return document.body.textContent.includes('PDF Loading Failed')`
		);
		assert.equal(failed, false);
	} finally {
		await program.stop();
	}
});

test('the Word export converts through the services and saves a Word document', async () => {
	const savePath = join(work, 'three-pages.docx');
	const program = await startProgram({
		binary: TESTHOST,
		env: { VANTIR_TEST_SAVE_PATH: savePath }
	});
	try {
		const { session } = program;
		await openAndDraw(session);
		await clickButton(session, 'Export options');
		await clickWhenFree(session, await byText(session, '[role="menuitem"]', 'Export as DOCX'));
		// The conversion takes minutes on a loaded machine.
		const bytes = await wholeFile(savePath, zipEnded, 'a Word document saved whole', 240_000);
		assert.ok((await stat(savePath)).size > 1000);
		// A Word document is a zip holding word/document.xml.
		assert.equal(bytes.subarray(0, 2).toString('latin1'), 'PK');
		assert.ok(bytes.includes(Buffer.from('word/document.xml')));
	} finally {
		await program.stop();
	}
});
