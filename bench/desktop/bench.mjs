// Desktop benchmarks, run inside a private X display (see run.sh):
// 1. cold start to the first painted page of the interface, our program beside
//    WebKitGTK's own MiniBrowser loading the same web build (served from disk
//    by the local services), with the memory of each (web processes included);
// 2. the start with a document on the command line (the 2,415-page R
//    reference manual) to its first page drawn, with a fresh and with a warm
//    profile, beside MiniBrowser showing the same file in PDF.js's viewer;
// 3. a 50 MiB file into the page through read_file_content beside a plain
//    fetch of the same bytes from our own scheme.
// Figures only; nothing here passes or fails.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { randomBytes } from 'node:crypto';
import { copyFile, mkdtemp, rm, symlink, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Driver } from '../../tests/desktop/support/webdriver.mjs';
import { startServer } from '../lib/server.mjs';
import { startServices as startLocalServices } from '../../tools/local-services.mjs';

const run = promisify(execFile);
const env = process.env;
const PROGRAM = resolve(env.VANTIR_BIN ?? 'out/cmake/src/vantirpdf');
const TESTHOST = resolve(env.VANTIR_TESTHOST ?? 'out/cmake/src/vantirpdf-testhost');
const WEB_ROOT = resolve(env.VANTIR_WEB_ROOT ?? 'build');
const FIRST_PAINT = resolve(env.VANTIR_FIRST_PAINT ?? 'out/bench/first-paint');
const MINIBROWSER = env.VANTIR_MINIBROWSER ?? '';
const RUNS = Number(env.VANTIR_BENCH_RUNS ?? 7);
// The home page is painted once its sage-green logo and main button show.
const PAINTED = ['--match', '87a96b', '--tolerance', '6', '--min-pixels', '4000'];

const median = (values) => {
	const sorted = [...values].sort((a, b) => a - b);
	const mid = sorted.length >> 1;
	return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const mib = (kib) => (kib / 1024).toFixed(1);
const pad = (text, width) => String(text).padEnd(width);

// The local services as `make run-web` starts them (the one starter), over a
// data folder of their own, serving the web build MiniBrowser loads.
async function startServices() {
	const dataDir = await mkdtemp(join(tmpdir(), 'vantir-bench-services-'));
	const services = await startLocalServices({ dataDir, port: 0, webRoot: WEB_ROOT });
	return {
		base: services.url,
		stop: async () => {
			await services.stop();
			await rm(dataDir, { recursive: true, force: true });
		}
	};
}

async function firstPaint(command, dataHome, painted = PAINTED, profile = {}) {
	const { stdout } = await run(FIRST_PAINT, [...painted, '--settle', '3000', '--', ...command], {
		env: { ...env, XDG_DATA_HOME: dataHome, ...profile },
		maxBuffer: 1 << 20
	}).catch((error) => error);
	const line = String(stdout ?? '')
		.split('\n')
		.find((l) => l.startsWith('{'));
	if (!line) throw new Error(`no measurement from ${command[0]}`);
	return JSON.parse(line);
}

function summarize(name, samples) {
	const painted = samples.map((s) => s.paintedMs).filter((ms) => ms >= 0);
	const pss = samples.map((s) => s.pssKiB);
	const web = samples.map((s) =>
		s.processes.filter((p) => /^WebKit/.test(p.name)).reduce((sum, p) => sum + p.pssKiB, 0)
	);
	return {
		name,
		paintedMs: painted.length ? median(painted) : NaN,
		min: Math.min(...painted),
		max: Math.max(...painted),
		failed: samples.length - painted.length,
		pssKiB: median(pss),
		webKiB: median(web)
	};
}

async function coldStart() {
	console.log('\n== Cold start to the first painted page (median of %d runs) ==', RUNS);
	const peers = [{ name: 'vantirpdf', command: () => [PROGRAM] }];
	let services;
	if (MINIBROWSER && existsSync(MINIBROWSER)) {
		services = await startServices();
		peers.push({ name: 'MiniBrowser', command: () => [MINIBROWSER, `${services.base}/`] });
		console.log(`MiniBrowser: ${MINIBROWSER}, web build ${WEB_ROOT} served at ${services.base}`);
	} else {
		console.log('MiniBrowser is not installed here: only our program is measured.');
	}
	const dataHome = await mkdtemp(join(tmpdir(), 'vantir-bench-'));
	const samples = Object.fromEntries(peers.map((p) => [p.name, []]));
	try {
		// One unmeasured start each (files into the page cache, data folders made),
		// then alternate so that changes in machine load hit both alike.
		for (const peer of peers) await firstPaint(peer.command(), dataHome);
		for (let i = 0; i < RUNS; i++) {
			for (const peer of peers) samples[peer.name].push(await firstPaint(peer.command(), dataHome));
		}
	} finally {
		await services?.stop();
		await rm(dataHome, { recursive: true, force: true });
	}
	const rows = peers.map((p) => summarize(p.name, samples[p.name]));
	console.log(
		`${pad('program', 13)}${pad('first paint', 14)}${pad('range', 16)}${pad('memory (PSS)', 15)}web+network processes`
	);
	for (const r of rows) {
		console.log(
			`${pad(r.name, 13)}${pad(`${r.paintedMs} ms`, 14)}${pad(`${r.min}-${r.max} ms`, 16)}${pad(`${mib(r.pssKiB)} MiB`, 15)}${mib(r.webKiB)} MiB` +
				(r.failed ? `  (${r.failed} runs never painted)` : '')
		);
	}
	if (rows.length === 2) {
		console.log(
			`ratio vantirpdf / MiniBrowser: first paint ${(rows[0].paintedMs / rows[1].paintedMs).toFixed(2)}, memory ${(rows[0].pssKiB / rows[1].pssKiB).toFixed(2)}`
		);
	}
}

// The document of the start bench: the R reference manual (Debian package
// r-doc-pdf), or VANTIR_BENCH_DOC.
const START_DOC =
	env.VANTIR_BENCH_DOC ??
	['/usr/share/doc/r-doc-pdf/manual/refman.pdf', '/usr/share/R/doc/manual/refman.pdf'].find((p) =>
		existsSync(p)
	);
// Page 1 counts as drawn once the band across the page's upper middle (where
// the manual's title stands) is mostly white with the title's dark pixels in
// it. Both windows fill the 1280 × 800 screen and centre the page across.
const PAGE_DRAWN = ['--region', '440,140,400,380', '--dark', '100', '--min-pixels', '1200'];
// The CSS width our page view draws the first page at in that window (80 %
// of the manual's Letter width, fit to the window): the peer draws it at
// the same width, so both draw the same pixels.
const PAGE_CSS_WIDTH = Number(env.VANTIR_BENCH_PAGE_WIDTH ?? 487);

async function documentStart() {
	console.log(
		'\n== Start with a document on the command line to page 1 drawn (median of %d runs) ==',
		RUNS
	);
	if (!START_DOC) {
		console.log('No document (install r-doc-pdf or set VANTIR_BENCH_DOC): skipped.');
		return;
	}
	console.log(`document: ${START_DOC}`);
	console.log(
		'How the two sides do the same work: each is a new process started with the document named\n' +
			"(our program: its path on the command line; MiniBrowser: a page of PDF.js's viewer\n" +
			'component naming it in its address, served from 127.0.0.1), each reads the whole file,\n' +
			`opens it with the same PDF.js and draws page 1 at ${PAGE_CSS_WIDTH} CSS px in a 1280×800\n` +
			'window (MiniBrowser full screen, ours maximised); neither builds a text layer. Timed from\n' +
			'the process start until the title of page 1 is on the X screen. Fresh profile: new data\n' +
			'and cache folders (XDG_DATA_HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME) for every run, so\n' +
			'WebKit and Mesa start with empty caches; warm: one profile per side, used once before.'
	);
	const peers = [{ name: 'vantirpdf', command: () => [PROGRAM, START_DOC] }];
	let server;
	const served = await mkdtemp(join(tmpdir(), 'vantir-bench-start-'));
	if (MINIBROWSER && existsSync(MINIBROWSER)) {
		await copyFile(resolve('bench/desktop/peer-start.html'), join(served, 'peer-start.html'));
		await symlink(START_DOC, join(served, 'document.pdf'));
		server = await startServer({ root: resolve('.'), webRoot: WEB_ROOT, docsDir: served });
		const address = `${server.url}/bench-docs/peer-start.html?file=/bench-docs/document.pdf&width=${PAGE_CSS_WIDTH}`;
		peers.push({ name: 'MiniBrowser', command: () => [MINIBROWSER, '--full-screen', address] });
	} else {
		console.log('MiniBrowser is not installed here: only our program is measured.');
	}
	const profiles = [];
	const newProfile = async () => {
		const root = await mkdtemp(join(tmpdir(), 'vantir-bench-profile-'));
		profiles.push(root);
		return {
			data: join(root, 'data'),
			env: { XDG_CACHE_HOME: join(root, 'cache'), XDG_CONFIG_HOME: join(root, 'config') }
		};
	};
	const samples = { fresh: {}, warm: {} };
	try {
		const warm = {};
		for (const peer of peers) {
			samples.fresh[peer.name] = [];
			samples.warm[peer.name] = [];
			warm[peer.name] = await newProfile();
			// The unmeasured start that makes the warm profile (and files into the page cache).
			const w = warm[peer.name];
			await firstPaint(peer.command(), w.data, PAGE_DRAWN, w.env);
		}
		// Interleaved: fresh and warm, ours and the peer's, in turn.
		for (let i = 0; i < RUNS; i++) {
			for (const peer of peers) {
				const fresh = await newProfile();
				samples.fresh[peer.name].push(
					await firstPaint(peer.command(), fresh.data, PAGE_DRAWN, fresh.env)
				);
				const w = warm[peer.name];
				samples.warm[peer.name].push(await firstPaint(peer.command(), w.data, PAGE_DRAWN, w.env));
			}
		}
	} finally {
		await server?.close();
		for (const root of profiles) await rm(root, { recursive: true, force: true });
		await rm(served, { recursive: true, force: true });
	}
	console.log(
		`${pad('profile', 9)}${pad('program', 13)}${pad('page 1 drawn', 15)}${pad('range', 16)}memory (PSS)`
	);
	for (const kind of ['warm', 'fresh']) {
		const rows = peers.map((p) => summarize(p.name, samples[kind][p.name]));
		for (const r of rows) {
			console.log(
				`${pad(kind, 9)}${pad(r.name, 13)}${pad(`${r.paintedMs} ms`, 15)}${pad(`${r.min}-${r.max} ms`, 16)}${mib(r.pssKiB)} MiB` +
					(r.failed ? `  (${r.failed} runs never drew page 1)` : '')
			);
		}
		if (rows.length === 2) {
			console.log(
				`${pad('', 9)}ratio vantirpdf / MiniBrowser (${kind}): ${(rows[0].paintedMs / rows[1].paintedMs).toFixed(2)}`
			);
		}
	}
}

async function bulkTransfer() {
	console.log('\n== 50 MiB into the page (median of %d runs) ==', RUNS);
	const home = await mkdtemp(join(tmpdir(), 'vantir-bench-home-'));
	const name = 'fifty.pdf';
	const size = 50 * 1024 * 1024;
	await writeFile(join(home, name), randomBytes(size));
	const driver = await Driver.start({
		HOME: home,
		XDG_DATA_HOME: join(home, 'data'),
		VANTIR_TEST_FILES_DIR: home
	});
	try {
		const session = await driver.session(TESTHOST, ['--automation']);
		// All runs happen inside one script: the driver's limit for it and the
		// client's wait for the driver's answer both cover them, the latter a
		// little longer so the driver's own timeout error arrives first.
		await session.setTimeouts(120000);
		driver.callTimeout = 130000;
		await session.waitFor(`return typeof window.__VANTIR_INTERNALS__ === 'object'`);
		const { value, error } = await session.evaluate(
			`const [path, url, runs, size] = arguments;
			 const command = [], plain = [];
			 for (let i = 0; i < runs; i++) {
				 let t = performance.now();
				 const a = await window.__VANTIR_INTERNALS__.invoke('read_file_content', { filePath: path });
				 command.push(performance.now() - t);
				 t = performance.now();
				 const b = new Uint8Array(await (await fetch(url)).arrayBuffer());
				 plain.push(performance.now() - t);
				 if (a.length !== size || b.length !== size) throw 'wrong sizes ' + a.length + ' ' + b.length;
			 }
			 return { command, plain };`,
			join(home, name),
			`vantir-app://localhost/__test-files/${name}`,
			RUNS,
			size
		);
		if (error) throw new Error(error);
		const c = median(value.command);
		const p = median(value.plain);
		const rate = (ms) => `${((size / 1048576) * (1000 / ms)).toFixed(0)} MiB/s`;
		console.log(`${pad('route', 34)}${pad('median', 12)}throughput`);
		console.log(
			`${pad('read_file_content (bulk route)', 34)}${pad(`${c.toFixed(0)} ms`, 12)}${rate(c)}`
		);
		console.log(
			`${pad('plain fetch from vantir-app://', 34)}${pad(`${p.toFixed(0)} ms`, 12)}${rate(p)}`
		);
		console.log(`ratio read_file_content / plain fetch: ${(c / p).toFixed(2)}`);
		await session.close();
	} finally {
		await driver.stop();
		await rm(home, { recursive: true, force: true });
	}
}

const { stdout: load } = await run('cat', ['/proc/loadavg']);
console.log(`Desktop benchmarks (load average at start: ${load.split(' ').slice(0, 3).join(' ')})`);
const only = env.VANTIR_BENCH_ONLY;
if (!only || only === 'cold') await coldStart();
if (!only || only === 'document') await documentStart();
if (!only || only === 'bulk') await bulkTransfer();
