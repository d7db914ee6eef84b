// What the command line hands the program: a PDF from a folder outside HOME,
// a project file and a vantirpdf:// link each open once; a file that cannot
// be read is reported once, never offered again and again.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdir, rm, truncate, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { pageCaughtUp, startProgram, tempDir, webProcessThreads, test } from './support/host.mjs';
import { until } from './support/webdriver.mjs';
import { tinyPdf, zipEntries } from '../fixtures/make-vpdf-fixtures.mjs';

let work;
let home;
let outside;
let server;
let linkBase;
const served = [];

before(async () => {
	work = await tempDir('vantir-startup-');
	home = join(work, 'home');
	outside = join(work, 'elsewhere');
	await mkdir(home, { recursive: true });
	await mkdir(outside, { recursive: true });
	// A web address for the link: any origin may read it (as a relay would).
	const linked = await tinyPdf('Linked document');
	server = createServer((req, res) => {
		served.push(req.url);
		res.setHeader('Access-Control-Allow-Origin', '*');
		res.setHeader('Content-Type', 'application/pdf');
		res.end(linked);
	});
	await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
	linkBase = `http://127.0.0.1:${server.address().port}`;
});
after(async () => {
	server?.close();
	if (work) await rm(work, { recursive: true, force: true });
});

// Runs the program with `args` (HOME is a folder that holds none of them).
async function withProgram(args, body) {
	const program = await startProgram({ args, env: { HOME: home } });
	try {
		await body(program.session, program.driver);
	} finally {
		await program.stop();
	}
}

const currentPdf = (session) =>
	session.execute(`return JSON.parse(localStorage.getItem('vantirpdf_current_pdf') || 'null')`);

// The host's offering of start-up files has ended (it stopped at the
// page's mark, or had nothing left to offer): nothing is announced after it.
const offeringEnded = (driver) =>
	until(
		() => ({
			ok: /File already processed, stopping attempts|File loading attempts completed/.test(
				driver.log.join('')
			)
		}),
		'the host to end its offering of start-up files'
	);

// The host writes one line per read of a start-up file.
const reads = (driver, path) =>
	driver.log
		.join('')
		.split('\n')
		.filter((l) => l === `Reading file content from: ${path}`).length;

test('a PDF from a folder outside HOME opens once, on the home page', async () => {
	const bytes = await tinyPdf('Outside the home folder');
	const path = join(outside, 'Report.PDF');
	await writeFile(path, bytes);
	await withProgram([path], async (session, driver) => {
		await session.waitFor(
			`const c = JSON.parse(localStorage.getItem('vantirpdf_current_pdf') || 'null');
			 return c && c.pdfKey === ${JSON.stringify(`Report.PDF_${bytes.length}`)} &&
			        !!document.querySelector('canvas.drawing-canvas')`,
			{ what: 'the start-up PDF shown' }
		);
		assert.equal(await session.execute('return location.pathname'), '/');
		// The host announces the file until the page marks it processed (how
		// often depends on how fast the page was); the page reads it once and
		// takes none of the announcements, and the host stops at the mark.
		const stop = 'File already processed, stopping attempts';
		await until(() => ({ ok: driver.log.join('').includes(stop) }), 'the host to stop');
		await pageCaughtUp(session);
		const log = driver.log.join('');
		assert.ok(log.includes(stop), log);
		assert.equal(reads(driver, path), 1, log);
		assert.ok(!log.slice(log.indexOf(stop)).includes('Successfully emitted file-opened'), log);
		assert.equal(await session.execute('return location.pathname'), '/');
		assert.deepEqual(
			await session.execute(`return document.querySelectorAll('[role="alert"]').length`),
			0
		);
		// The start-up document and the home page's idle warm-up share one
		// PDF.js worker (by now the page has long been idle).
		assert.equal(await webProcessThreads(driver, 'WebCore: Worker'), 1);
	});
});

// Launchers hand files over as file URLs (the menu entry's %u): the URL of a
// name with blanks and accents opens that file; one naming another
// computer's file is reported as such, not as a missing name in the working
// folder.
test('a file URL from a launcher opens the file it names', async () => {
	const bytes = await tinyPdf('Handed over by a launcher');
	const name = 'R intro été #2.pdf';
	await writeFile(join(outside, name), bytes);
	const url = `file://${outside.split('/').map(encodeURIComponent).join('/')}/${encodeURIComponent(name)}`;
	const remote = 'file://fileserver.example/share/manual.pdf';
	await withProgram([url, remote], async (session, driver) => {
		await session.waitFor(
			`const c = JSON.parse(localStorage.getItem('vantirpdf_current_pdf') || 'null');
			 return c && c.pdfKey === ${JSON.stringify(`${name}_${bytes.length}`)} &&
			        !!document.querySelector('canvas.drawing-canvas')`,
			{ what: 'the PDF named by the file URL shown' }
		);
		assert.equal(reads(driver, join(outside, name)), 1, driver.log.join(''));
		const alerts = `[...document.querySelectorAll('[role="alert"]')]
			.map((a) => a.textContent.replace(/\\s+/g, ' ').trim())
			.filter((t) => t.includes('Cannot Open File'))`;
		await session.waitFor(`return ${alerts}.length > 0`, {
			what: 'the notice for the remote file'
		});
		const shown = await session.execute(`return ${alerts}`);
		assert.deepEqual(shown.length, 1, JSON.stringify(shown));
		assert.ok(
			shown[0].includes(`"${remote}" could not be opened: it is not a file on this computer.`),
			shown[0]
		);
		assert.ok(!driver.log.join('').includes(`${process.cwd()}/file:`), driver.log.join(''));
	});
});

test('a project file opens its PDF on the uploaded-file page', async () => {
	const pdf = await tinyPdf('Project document');
	const annotations = JSON.stringify({
		drawings: {},
		textAnnotations: {},
		stickyNotes: {},
		stamps: {},
		arrows: {},
		metadata: {
			version: '1.0',
			created: 1761313500000,
			appVersion: '2.19.3',
			totalPages: 1,
			stamps: [],
			originalFilename: 'inside.pdf',
			originalSize: pdf.length
		}
	});
	const path = join(outside, 'work.vpdf');
	await writeFile(
		path,
		zipEntries([
			{ name: 'original.pdf', data: pdf },
			{ name: 'annotations.json', data: annotations }
		])
	);
	await withProgram([path], async (session, driver) => {
		await session.waitFor(
			`return location.pathname === '/pdf-upload' &&
			        !!document.querySelector('canvas.drawing-canvas')`,
			{ what: 'the project opened on /pdf-upload' }
		);
		const current = await currentPdf(session);
		assert.ok(current?.pdfKey.endsWith(`_${pdf.length}`), JSON.stringify(current));
		// Every announcement made, and taken in by the page.
		await offeringEnded(driver);
		await pageCaughtUp(session);
		assert.equal(await session.execute('return location.pathname'), '/pdf-upload');
		assert.equal(reads(driver, path), 1, driver.log.join(''));
	});
});

test('a vantirpdf:// link opens the linked document once', async () => {
	const link = `${linkBase}/shared/doc.pdf`;
	await withProgram([`vantirpdf://${link}`], async (session, driver) => {
		await session.waitFor(
			`return location.pathname.startsWith('/pdf/') &&
			        !!document.querySelector('canvas.drawing-canvas')`,
			{ what: 'the link route with its document' }
		);
		assert.equal(
			decodeURIComponent((await session.execute('return location.pathname')).slice(5)),
			link
		);
		const fetched = served.length;
		assert.ok(fetched >= 1);
		// Going home (the page's own button) does not bounce back to the link.
		// The home page asks the host for the start-up arguments, and the host
		// emits the link again: once that is done and the page has taken the
		// event in, it would have left.
		const emitted = 'Successfully emitted deep-link event';
		const emissions = () => driver.log.join('').split(emitted).length - 1;
		const before = emissions();
		await session.click(await session.find('button[aria-label="Go back to home"]'));
		await until(() => ({ ok: emissions() > before }), 'the link emitted again at home');
		await pageCaughtUp(session);
		assert.equal(await session.execute('return location.pathname'), '/');
		assert.equal(served.length, fetched);
	});
});

test('a missing start-up file is reported once and never offered', async () => {
	const path = join(outside, 'gone.pdf');
	await withProgram([path], async (session, driver) => {
		const alerts = `[...document.querySelectorAll('[role="alert"]')]
			.map((a) => a.textContent.replace(/\\s+/g, ' ').trim())
			.filter((t) => t.includes('Cannot Open File'))`;
		await session.waitFor(`return ${alerts}.length > 0`, { what: 'the toast' });
		const first = await session.execute(`return ${alerts}`);
		assert.equal(first.length, 1, JSON.stringify(first));
		assert.ok(first[0].includes(path), first[0]);
		// From now on, count every further toast of that kind.
		await session.execute(`window.__moreAlerts = 0;
			new MutationObserver((records) => {
				for (const r of records) for (const n of r.addedNodes)
					if (n.nodeType === 1 && (n.matches?.('[role="alert"]') || n.querySelector?.('[role="alert"]')) &&
					    n.textContent.includes('Cannot Open File')) window.__moreAlerts++;
			}).observe(document.body, { childList: true, subtree: true });`);
		// Once the host has ended its offering: nothing more is announced or shown.
		await offeringEnded(driver);
		await pageCaughtUp(session);
		assert.equal(await session.execute('return window.__moreAlerts'), 0);
		const log = driver.log.join('');
		assert.ok(log.includes(`Not announcing ${path}:`), log);
		assert.ok(!log.includes('Successfully emitted file-opened'), log);
	});
});

// Start-up files that exist but cannot be opened: each gets one toast
// naming it and saying why, and the file over the limit is never read whole
// by another way (the program stays small).
test('files that cannot be opened are each reported once with the reason', async () => {
	const notPdf = join(outside, 'page.pdf');
	await writeFile(notPdf, '<html>not a PDF</html>');
	const folder = join(outside, 'folder.pdf');
	await mkdir(folder, { recursive: true });
	const big = join(outside, 'huge.pdf');
	await writeFile(big, '%PDF-1.7\n');
	await truncate(big, 172 * 1024 * 1024);
	const expected = [
		[notPdf, 'it is not a PDF file'],
		[folder, 'it is a folder or a device, not a file'],
		[big, 'its size (172.0MB) exceeds the maximum limit of 50MB']
	];
	await withProgram(
		expected.map(([path]) => path),
		async (session, driver) => {
			const alerts = `[...document.querySelectorAll('[role="alert"]')]
				.map((a) => a.textContent.replace(/\\s+/g, ' ').trim())
				.filter((t) => t.includes('Cannot Open File'))`;
			await session.waitFor(`return ${alerts}.length >= ${expected.length}`, {
				what: 'a toast per file'
			});
			await offeringEnded(driver);
			await pageCaughtUp(session);
			const shown = await session.execute(`return ${alerts}`);
			assert.equal(shown.length, expected.length, JSON.stringify(shown));
			for (const [path, reason] of expected) {
				assert.equal(
					shown.filter((t) => t.includes(`"${path}" could not be opened: ${reason}.`)).length,
					1,
					`${path}: ${JSON.stringify(shown)}`
				);
			}
			assert.equal(await session.execute('return location.pathname'), '/');
		}
	);
});
