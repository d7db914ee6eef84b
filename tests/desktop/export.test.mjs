// End to end in the real window: open a PDF from the home page, draw a stroke,
// export the annotated PDF through export_file, and check the written file
// with qpdf and poppler. Once with the save dialog answered by the test host's
// scripted services (which also records what the dialog was asked), once in the
// shipped program's own GTK dialog, answered from the keyboard.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync } from 'node:fs';
import { mkdir, readdir, readFile } from 'node:fs/promises';
import { PDFArray, PDFDocument, PDFName } from 'pdf-lib';
import { join } from 'node:path';
import {
	atEnd,
	pageCaughtUp,
	pdfEnded,
	startProgram,
	serviceLog,
	TESTHOST,
	TITLE,
	test,
	wholeFile,
	workDir
} from './support/host.mjs';
import { until, xdotool } from './support/webdriver.mjs';
import { byText, clickButton, clickWhenFree, FIXTURE, openAndDraw } from './support/editor.mjs';

const run = promisify(execFile);
async function start(options) {
	if (!existsSync(FIXTURE)) await run('node', ['tests/fixtures/make-fixtures.mjs']);
	const program = await startProgram(options);
	atEnd(() => program.stop());
	return program.session;
}

async function chooseExportAsPdf(session) {
	await clickButton(session, 'Export options');
	await clickWhenFree(session, await byText(session, '[role="menuitem"]', 'Export as PDF'));
}

// Until the PDF is there, written to its end.
const waitForFile = (path) => wholeFile(path, pdfEnded);

// Content streams of a page: one, or the entries of its array.
function contentStreams(doc, index) {
	const contents = doc.getPage(index).node.get(PDFName.of('Contents'));
	const value = contents && doc.context.lookup(contents);
	return value instanceof PDFArray ? value.size() : value ? 1 : 0;
}

// Three pages, sound, and only the annotated first page is drawn on: the
// stroke is written as a path over the page's own content, so no page
// carries a picture.
async function checkAnnotatedPdf(path) {
	const check = await run('qpdf', ['--check', path]);
	assert.match(check.stdout, /No syntax or stream encoding errors found/);
	const info = await run('pdfinfo', [path]);
	assert.match(info.stdout, /^Pages:\s+3$/m);
	const images = await run('pdfimages', ['-list', path]);
	assert.deepEqual(images.stdout.split('\n').slice(2).filter(Boolean), []);
	const saved = await PDFDocument.load(await readFile(path));
	const original = await PDFDocument.load(await readFile(FIXTURE));
	assert.deepEqual(
		[0, 1, 2].map((i) => contentStreams(saved, i) > contentStreams(original, i)),
		[true, false, false]
	);
}

test('a drawn stroke is exported through the save dialog (scripted answer)', async () => {
	const work = await workDir();
	const savePath = join(work, 'saved', 'three-pages_annotated.pdf');
	await mkdir(join(work, 'saved'));
	const logPath = join(work, 'services.jsonl');
	const session = await start({
		binary: TESTHOST,
		env: { VANTIR_TEST_SAVE_PATH: savePath, VANTIR_TEST_SERVICES_LOG: logPath }
	});
	await openAndDraw(session);

	// PDF.js rendered in its module worker, loaded from our own scheme: had the
	// worker failed, PDF.js would have evaluated the worker module on the page
	// itself (its "fake worker"), which defines window.pdfjsWorker.
	assert.equal(await session.execute(`return typeof window.pdfjsWorker`), 'undefined');
	// The worker the build emits beside the loader, and its static copy.
	const emitted = (await readdir('build/_app/immutable/assets')).find((f) =>
		/^pdf\.worker\..+\.mjs$/.test(f)
	);
	for (const path of [`/_app/immutable/assets/${emitted}`, '/pdfjs/pdf.worker.mjs']) {
		const worker = await session.evaluate(`
			const url = new URL(${JSON.stringify(path)}, location.href).href;
			const answer = await new Promise((resolve) => {
				const w = new Worker(url, { type: 'module' });
				w.onmessage = () => resolve('message');
				w.onerror = () => resolve('error');
				setTimeout(() => resolve('silent'), 10000);
			});
			return { url, answer };`);
		assert.deepEqual(worker.value, { url: `vantir-app://localhost${path}`, answer: 'message' });
	}

	await chooseExportAsPdf(session);
	await waitForFile(savePath);

	const dialogs = (await serviceLog(logPath)).filter((c) => c.call === 'save_dialog');
	assert.deepEqual(dialogs, [
		{
			call: 'save_dialog',
			defaultFilename: 'three-pages_annotated.pdf',
			filterName: 'PDF Documents',
			extension: 'pdf',
			pattern: '*.[pP][dD][fF]'
		}
	]);
	await checkAnnotatedPdf(savePath);
	// The editor is still open on the same document.
	assert.equal(
		await session.execute(
			`return document.querySelector('[data-testid="total-pages"]')?.textContent ?? null`
		),
		'3'
	);
});

// The GTK dialog is a window of its own; it is answered like a user would.
// The keys go to it once it is the active window and holds the keyboard focus.
async function inSaveDialog(keys) {
	await until(async () => {
		const active = (await xdotool('getactivewindow').catch(() => '')).trim();
		const focus = (await xdotool('getwindowfocus').catch(() => '')).trim();
		const name = active && (await xdotool('getwindowname', active).catch(() => '')).trim();
		return { ok: !!name && name !== TITLE && focus === active, name, active, focus };
	}, 'the save dialog, active and focused');
	await keys();
}

// The dialog has closed: the program's window is active again.
const dialogClosed = () =>
	until(async () => {
		const name = (await xdotool('getactivewindow', 'getwindowname').catch(() => '')).trim();
		return { ok: name === TITLE, name };
	}, 'the save dialog closed');

test('the shipped program saves through its own GTK save dialog', async () => {
	const work = await workDir();
	const session = await start({});
	await openAndDraw(session);

	// Cancelled: nothing is written.
	await chooseExportAsPdf(session);
	await inSaveDialog(() => xdotool('key', '--clearmodifiers', 'Escape'));
	// Closed, and the export's answer taken in by the page: any file it
	// would write is written by then.
	await dialogClosed();
	await pageCaughtUp(session);
	assert.deepEqual(await readdir(work), []);

	// A path typed into the dialog's name field.
	const savePath = join(work, 'typed name.pdf');
	await chooseExportAsPdf(session);
	await inSaveDialog(async () => {
		await xdotool('key', '--clearmodifiers', 'ctrl+a');
		await xdotool('type', '--delay', '20', savePath);
		await xdotool('key', '--clearmodifiers', 'Return');
	});
	await waitForFile(savePath);
	await checkAnnotatedPdf(savePath);
});
