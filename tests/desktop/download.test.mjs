// Downloads the page starts (Modify PDF's "Merge & Download PDF" hands its
// file to the browser as a download), in the real window: the program asks
// where to save through its save dialog, as an export does, writes the file
// there each time, and nothing lands unasked in the home folder. The test
// host answers the dialog (VANTIR_TEST_SAVE_PATH) and records what it was
// asked; HOME is a folder of the test's own.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, readdir, readFile, rm, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { PDFDocument } from 'pdf-lib';
import {
	atEnd,
	ORIGIN,
	serviceLog,
	startProgram,
	TESTHOST,
	test,
	workDir
} from './support/host.mjs';
import { byText, clickWhenFree, ensureFixture, FIXTURE } from './support/editor.mjs';

/** The test host with its own home folder and scripted save dialog. */
async function start(savePath) {
	await ensureFixture();
	const home = await workDir();
	const log = join(await workDir(), 'services.jsonl');
	const program = await startProgram({
		binary: TESTHOST,
		env: {
			HOME: home,
			XDG_CONFIG_HOME: join(home, '.config'),
			VANTIR_TEST_SAVE_PATH: savePath,
			VANTIR_TEST_SERVICES_LOG: log
		}
	});
	atEnd(() => program.stop());
	return { session: program.session, home, log };
}

/** Modify PDF with the fixture's three pages loaded. */
async function loadPages(session) {
	await session.navigate(`${ORIGIN}/modify-pdf`);
	await session.waitFor(`return !!document.querySelector('[data-testid="modify-file-input"]')`, {
		what: 'the Modify PDF page'
	});
	await session.sendKeys(await session.find('[data-testid="modify-file-input"]'), FIXTURE);
	await session.waitFor(
		`return [...document.querySelectorAll('h3')].some((h) => h.textContent.trim() === 'Pages (3)')`,
		{ timeout: 30000, what: 'the three pages listed' }
	);
}

async function clickMerge(session) {
	await clickWhenFree(session, await byText(session, 'button', 'Merge & Download PDF'));
}

/** Waits until `path` exists and its size stays put; its bytes. */
async function savedFile(path) {
	const end = Date.now() + 30000;
	let size = -1;
	while (Date.now() < end) {
		const now = existsSync(path) ? (await stat(path)).size : -1;
		if (now > 0 && now === size) return readFile(path);
		size = now;
		await sleep(200);
	}
	assert.fail(`nothing was saved at ${path}`);
}

/** The files under `dir`, its own configuration folders left out. */
async function filesIn(dir) {
	return (await readdir(dir, { recursive: true })).filter(
		(f) => !/^\.(cache|config|local)/.test(f)
	);
}

const mergedName = () => `merged_${new Date().toISOString().slice(0, 10)}.pdf`;

test('a merged PDF is saved where the save dialog says, each time it is downloaded', async () => {
	const chosen = join(await workDir(), 'chosen folder', 'my merge.pdf');
	await mkdir(join(chosen, '..'));
	const { session, home, log } = await start(chosen);
	await loadPages(session);

	// Twice: the second download of the same name is saved too.
	for (const round of [1, 2]) {
		await rm(chosen, { force: true });
		await clickMerge(session);
		const saved = await PDFDocument.load(await savedFile(chosen));
		assert.equal(saved.getPageCount(), 3, `round ${round}`);
		const dialogs = (await serviceLog(log)).filter((c) => c.call === 'save_dialog');
		assert.equal(dialogs.length, round);
		assert.deepEqual(dialogs.at(-1), {
			call: 'save_dialog',
			defaultFilename: mergedName(),
			filterName: 'PDF Documents',
			extension: 'pdf',
			pattern: '*.[pP][dD][fF]'
		});
	}
	assert.deepEqual(await filesIn(home), []);
	// The page still answers, on the page it was on.
	assert.equal(await session.execute(`return location.pathname`), '/modify-pdf');
});

test('a download whose save dialog is cancelled writes nothing', async () => {
	const { session, home, log } = await start('');
	await loadPages(session);
	await clickMerge(session);
	const end = Date.now() + 30000;
	while (!(await serviceLog(log)).some((c) => c.call === 'save_dialog') && Date.now() < end) {
		await sleep(200);
	}
	assert.ok(
		(await serviceLog(log)).some((c) => c.call === 'save_dialog'),
		'no save dialog'
	);
	// A download written anyway would show up within this time.
	await sleep(2000);
	assert.deepEqual(await filesIn(home), []);
	assert.equal(await session.execute(`return location.pathname`), '/modify-pdf');
});
