// Starting the desktop program under WebKitWebDriver for one test: a private
// data folder, the driver, the session, and cleanup.
import { mkdtemp, rm, readFile, readdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, test as nodeTest } from 'node:test';
import { Driver, until } from './webdriver.mjs';

export const TITLE = process.env.VANTIR_TITLE ?? 'VantirPDF - Draw and Annotate on PDFs';
export const ORIGIN = 'vantir-app://localhost';
// The shipped program, and the same program with scripted save dialog and
// link handler (vantirpdf-testhost).
export const PROGRAM = process.env.VANTIR_BIN ?? 'out/cmake/src/vantirpdf';
export const TESTHOST = process.env.VANTIR_TESTHOST ?? 'out/cmake/src/vantirpdf-testhost';

// Each case has three minutes (each WebDriver call far less: a hang fails
// there first, naming the call); the limit ends a case whose own waits add up
// too far on a busy machine, with the step it was at, before CTest's limit.
export const CASE_TIMEOUT = 180_000;

/** node:test's `test`, with the case's time limit. */
export function test(name, options, fn) {
	if (typeof options === 'function') [options, fn] = [{}, options];
	return nodeTest(name, { timeout: CASE_TIMEOUT, ...options }, fn);
}

// The programs started and not yet stopped. When a test fails (or runs out
// of time, which stops nothing), the WebDriver call each one is in and its
// window's state are printed.
const running = new Set();
afterEach(async (t) => {
	if (t.passed) return;
	for (const { driver, session } of running) {
		const step = driver.current
			? `${driver.current.call} (for ${Math.round((Date.now() - driver.current.since) / 1000)} s)`
			: 'no WebDriver call';
		console.error(
			`--- after "${t.name}" the program was at: ${step}\n${await session.describeWindow()}`
		);
	}
});

export async function tempDir(prefix = 'vantir-desktop-') {
	return mkdtemp(join(tmpdir(), prefix));
}

// What a test file made and leaves running to its end, undone in reverse
// order once its tests are over.
const cleanups = [];
after(async () => {
	for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
});

/** Runs `cleanup` once the file's tests are over. */
export function atEnd(cleanup) {
	cleanups.push(cleanup);
}

/** A temporary folder removed once the file's tests are over. */
export async function workDir() {
	const dir = await tempDir();
	atEnd(() => rm(dir, { recursive: true, force: true }));
	return dir;
}

// Starts the program; `env` reaches it through the driver. Returns
// {driver, session, stop}. `dataHome` keeps website data between starts.
export async function startProgram({ binary = PROGRAM, args = [], env = {}, dataHome } = {}) {
	const home = dataHome ?? (await tempDir());
	const driver = await Driver.start({ XDG_DATA_HOME: home, ...env });
	let session;
	try {
		session = await driver.session(resolveBinary(binary), ['--automation', ...args]);
		await session.setTimeouts();
		await session.waitFor(`return typeof window.__VANTIR_INTERNALS__ === 'object' &&
			document.readyState === 'complete'`);
	} catch (error) {
		await driver.stop();
		throw new Error(`${error.message}\n--- driver and program output ---\n${driver.log.join('')}`);
	}
	const program = {
		driver,
		session,
		dataHome: home,
		async stop() {
			running.delete(program);
			// The program and its web processes, which write the site data
			// out as they end: a loaded machine ends them seconds after the
			// driver, and a next start over the same folder, or a look at
			// what they wrote, waits until they are gone.
			const processes = await descendants(driver.child.pid);
			await session.close();
			await driver.stop();
			await until(async () => {
				const left = [];
				for (const pid of processes) if (await alive(pid)) left.push(pid);
				return { ok: left.length === 0, left };
			}, 'the program and its web processes ended').catch((error) => {
				// Said, and ended here so that nothing outlives the test.
				console.error(error.message);
				for (const pid of processes) {
					try {
						process.kill(pid, 'SIGKILL');
					} catch {
						// already gone
					}
				}
			});
			if (!dataHome) await rm(home, { recursive: true, force: true });
		}
	};
	running.add(program);
	return program;
}

function resolveBinary(binary) {
	return binary.startsWith('/') ? binary : join(process.cwd(), binary);
}

// The calls the scripted services recorded, one object per line.
export async function serviceLog(path) {
	try {
		const text = await readFile(path, 'utf8');
		return text
			.split('\n')
			.filter(Boolean)
			.map((line) => JSON.parse(line));
	} catch {
		return [];
	}
}

// Whether process `pid` still runs (an ended one not yet collected counts as
// ended).
async function alive(pid) {
	const stat = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => '');
	return stat !== '' && !stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
}

// The processes below `pid` (the driver's program, its web processes).
async function descendants(pid) {
	const parents = new Map();
	for (const entry of await readdir('/proc')) {
		if (!/^\d+$/.test(entry)) continue;
		const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
		// The fields after the name, which may hold spaces and brackets.
		const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
		if (ppid) parents.set(Number(entry), ppid);
	}
	const found = [];
	const below = (p) => {
		for (const [child, parent] of parents) {
			if (parent === p) {
				found.push(child);
				below(child);
			}
		}
	};
	below(pid);
	return found;
}

// The number of threads named `name` in the program's web processes (the
// engine names each web worker's thread "WebCore: Worker").
export async function webProcessThreads(driver, name) {
	let count = 0;
	for (const pid of await descendants(driver.child.pid)) {
		const command = await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '');
		if (!command.includes('WebKitWebProcess')) continue;
		for (const task of await readdir(`/proc/${pid}/task`).catch(() => [])) {
			const comm = await readFile(`/proc/${pid}/task/${task}/comm`, 'utf8').catch(() => '');
			if (comm.trim() === name) count++;
		}
	}
	return count;
}

/**
 * A round trip through the page's command channel, then one turn of the
 * page's event loop: what the host sent the page before (events, answers)
 * has been handled, and what the page asked of the host before has been
 * taken up.
 */
export async function pageCaughtUp(session) {
	const { value, error } = await session.evaluate(
		`await window.__VANTIR_INTERNALS__.invoke('test_backend_detection', {});
		 await new Promise((r) => setTimeout(r, 0));
		 return true;`
	);
	if (value !== true) throw new Error(`the page did not answer: ${error}`);
}

/** A PDF's last bytes (its %%EOF) and a zip's end record: the writer has finished. */
export const pdfEnded = (bytes) => bytes.subarray(-32).toString('latin1').includes('%%EOF');
export const zipEnded = (bytes) =>
	bytes.length >= 22 && bytes.subarray(-64).includes(Buffer.from([0x50, 0x4b, 0x05, 0x06]));

/** Waits until `path` holds a whole file by `whole`, and gives its bytes. */
export async function wholeFile(path, whole, what = `${path} written whole`, limit = undefined) {
	let bytes = null;
	await until(
		async () => {
			bytes = await readFile(path).catch(() => null);
			return { ok: bytes !== null && whole(bytes), size: bytes?.length ?? null };
		},
		what,
		limit
	);
	return bytes;
}
