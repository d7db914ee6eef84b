// Downloads the page starts (Modify PDF's "Merge & Download PDF" hands its
// file to the browser as a download), in the real window: as a browser does,
// the program saves them into the Downloads folder without a dialog, each
// under a free name, so no file is replaced and every download is kept. The
// test host records any save dialog it is asked for; HOME is a folder of the
// test's own.
import assert from 'node:assert/strict';
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { PDFDocument } from 'pdf-lib';
import {
	atEnd,
	ORIGIN,
	pageCaughtUp,
	serviceLog,
	startProgram,
	TESTHOST,
	test,
	workDir
} from './support/host.mjs';
import { until } from './support/webdriver.mjs';
import { byText, clickWhenFree, ensureFixture, FIXTURE } from './support/editor.mjs';

/** The test host with its own home folder; `prepare(home)` runs before it starts. */
async function start(prepare = async () => {}) {
	await ensureFixture();
	const home = await workDir();
	await prepare(home);
	const log = join(await workDir(), 'services.jsonl');
	const program = await startProgram({
		binary: TESTHOST,
		env: {
			HOME: home,
			XDG_CONFIG_HOME: join(home, '.config'),
			VANTIR_TEST_SERVICES_LOG: log
		}
	});
	atEnd(() => program.stop());
	return { session: program.session, home, log };
}

/** Modify PDF with the fixture's three pages loaded; the blobs the page hands out are kept. */
async function loadPages(session) {
	await session.navigate(`${ORIGIN}/modify-pdf`);
	await session.waitFor(`return !!document.querySelector('[data-testid="modify-file-input"]')`, {
		what: 'the Modify PDF page'
	});
	await session.execute(`
		window.__handedOut = [];
		const make = URL.createObjectURL;
		URL.createObjectURL = (blob) => { window.__handedOut.push(blob); return make.call(URL, blob); };`);
	await session.sendKeys(await session.find('[data-testid="modify-file-input"]'), FIXTURE);
	await session.waitFor(
		`return [...document.querySelectorAll('h3')].some((h) => h.textContent.trim() === 'Pages (3)')`,
		{ timeout: 30000, what: 'the three pages listed' }
	);
}

/** Merges and gives the bytes the page handed to the browser for it. */
async function mergeAndDownload(session) {
	const before = await session.execute(`return window.__handedOut.length`);
	await clickWhenFree(session, await byText(session, 'button', 'Merge & Download PDF'));
	await session.waitFor(`return window.__handedOut.length > ${before}`, {
		timeout: 30000,
		what: 'the merged file handed out'
	});
	const base64 = await session.evaluate(`
		const bytes = new Uint8Array(await window.__handedOut.at(-1).arrayBuffer());
		let text = '';
		for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
		return btoa(text);`);
	assert.ok(base64.value, `the handed-out bytes: ${JSON.stringify(base64)}`);
	return Buffer.from(base64.value, 'base64');
}

/** The files under `dir`, its own configuration folders left out, sorted. */
async function filesIn(dir) {
	return (await readdir(dir, { recursive: true }))
		.filter((f) => !/^\.(cache|config|local)/.test(f))
		.sort();
}

/** Waits until the folder holds exactly `names` with exactly `bytes` each. */
async function waitForFiles(folder, expected, home) {
	let seen;
	const there = await until(async () => {
		seen = {};
		try {
			for (const name of await readdir(folder)) seen[name] = await readFile(join(folder, name));
		} catch {
			// not made yet
		}
		const names = Object.keys(seen).sort();
		const wanted = Object.keys(expected).sort();
		return {
			ok:
				names.length === wanted.length &&
				names.every((n, i) => n === wanted[i] && seen[n].equals(expected[n]))
		};
	}, `the downloads in ${folder}`).catch(() => null);
	if (there) return;
	assert.fail(
		`expected ${JSON.stringify(Object.keys(expected))} in ${folder}; found ${JSON.stringify(
			Object.fromEntries(Object.entries(seen ?? {}).map(([n, b]) => [n, b.length]))
		)}; the home folder holds ${JSON.stringify(await filesIn(home))}`
	);
}

const mergedName = () => `merged_${new Date().toISOString().slice(0, 10)}`;

test('each merged PDF lands in Downloads under a free name, byte for byte, without a dialog', async () => {
	const { session, home, log } = await start();
	await loadPages(session);
	const downloads = join(home, 'Downloads');
	const expected = {};
	for (const name of [`${mergedName()}.pdf`, `${mergedName()} (1).pdf`]) {
		const bytes = await mergeAndDownload(session);
		assert.equal((await PDFDocument.load(bytes)).getPageCount(), 3);
		expected[name] = bytes;
		await waitForFiles(downloads, expected, home);
	}
	assert.deepEqual(
		(await serviceLog(log)).filter((c) => c.call === 'save_dialog'),
		[],
		'no save dialog'
	);
	// Nothing beside the two downloads, and the page stays where it was.
	assert.deepEqual(await filesIn(home), [
		'Downloads',
		...Object.keys(expected)
			.map((n) => join('Downloads', n))
			.sort()
	]);
	assert.equal(await session.execute(`return location.pathname`), '/modify-pdf');
});

// Where one download lands, as a table: the folder the user's settings name
// (made when missing), and beside a file of the user's that has the name.
const ownFile = Buffer.from("%PDF-1.4 the user's own file\n");
const placements = [
	{
		what: "the user's Downloads folder, made when missing",
		dirsFile: 'XDG_DOWNLOAD_DIR="$HOME/My Files/Saved PDFs"\n',
		folder: join('My Files', 'Saved PDFs'),
		before: {},
		saved: () => `${mergedName()}.pdf`
	},
	{
		what: "a free name beside the user's own file of that name",
		folder: 'Downloads',
		before: { [`${mergedName()}.pdf`]: ownFile },
		saved: () => `${mergedName()} (1).pdf`
	}
];
for (const c of placements) {
	test(`a merged PDF is saved into ${c.what}`, async () => {
		const { session, home } = await start(async (home) => {
			if (c.dirsFile) {
				await mkdir(join(home, '.config'), { recursive: true });
				await writeFile(join(home, '.config', 'user-dirs.dirs'), c.dirsFile);
			}
			for (const [name, bytes] of Object.entries(c.before)) {
				await mkdir(join(home, c.folder), { recursive: true });
				await writeFile(join(home, c.folder, name), bytes);
			}
		});
		await loadPages(session);
		const bytes = await mergeAndDownload(session);
		await waitForFiles(join(home, c.folder), { ...c.before, [c.saved()]: bytes }, home);
		if (c.folder !== 'Downloads') assert.equal((await readdir(home)).includes('Downloads'), false);
	});
}

// A download that cannot be saved (here the Downloads folder's name is taken
// by a file) is told to the user, and leaves nothing behind.
test('a download that cannot be saved is told to the user', async () => {
	const { session, home, log } = await start(async (home) => {
		await writeFile(join(home, 'Downloads'), 'not a folder');
	});
	await loadPages(session);
	await mergeAndDownload(session);
	await until(async () => {
		const told = (await serviceLog(log)).filter((c) => c.call === 'message_dialog');
		return { ok: told.length > 0 };
	}, 'the failure told').catch(() => {
		// said by the check below, with everything the services recorded
	});
	// The download's answer taken in by the page: nothing more comes of it.
	await pageCaughtUp(session);
	const told = (await serviceLog(log)).filter((c) => c.call === 'message_dialog');
	assert.equal(told.length, 1, JSON.stringify(await serviceLog(log)));
	assert.match(
		told[0].message,
		new RegExp(`^Download failed: ${join(home, 'Downloads')}/${mergedName()}\\.pdf: `)
	);
	assert.equal(await readFile(join(home, 'Downloads'), 'utf8'), 'not a folder');
	assert.deepEqual(await filesIn(home), ['Downloads']);
});
