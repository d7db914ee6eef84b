// A small W3C WebDriver client for WebKitWebDriver, enough to drive the real
// desktop program: start the driver, open a session on our binary, run
// scripts in the page, find and click elements, read the window's X11 state.
import { spawn, execFile } from 'node:child_process';
import { appendFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { resolve } from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

const runFile = promisify(execFile);
// X11 helpers answer at once; a stuck one must not stall the test.
const run = (command, args) => runFile(command, args, { timeout: 10_000 });
const DRIVER = process.env.VANTIR_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

// Every WebDriver call answers within CALL_TIMEOUT or fails, naming the call
// and the window's state: a hang fails within a minute, well before CTest's
// limit, and says where. Scripts and page loads get a shorter limit inside
// the driver, so their own timeout error arrives first.
export const CALL_TIMEOUT = 40_000;
export const SCRIPT_TIMEOUT = 25_000;
// How long a test waits for a state it expects (a window mapped, a dialog
// shown, a process gone): what takes a second when idle took ten and more at
// a load of ten times the cores, so the limit only ends a wait that is stuck.
export const WAIT_LIMIT = 60_000;
// Where screenshots of a window that stopped answering are kept.
const FAILURES = resolve(process.env.VANTIR_FAILURE_DIR ?? 'out/desktop-failures');
// When set, every call's start, duration and outcome is appended to this file
// (one JSON object a line), to find where a slow run spent its time.
const TRACE = process.env.VANTIR_WEBDRIVER_TRACE;

export function freePort() {
	return new Promise((resolve, reject) => {
		const server = createServer();
		server.unref();
		server.on('error', reject);
		server.listen(0, '127.0.0.1', () => {
			const { port } = server.address();
			server.close(() => resolve(port));
		});
	});
}

export class WebDriverError extends Error {
	constructor(status, value) {
		super(`${value?.error ?? status}: ${value?.message ?? ''}`);
		this.status = status;
		this.value = value;
	}
}

/** A WebDriver call that gave no answer in time. */
export class WebDriverHang extends Error {}

/** A call in words, for a failure message: the command and the start of its script. */
function describeCall(method, path, body) {
	const what = `${method} ${path.replace(/^\/session\/[^/]+/, '') || '/'}`;
	// A script run through evaluate() is named by its own body, not the wrapper.
	const script =
		typeof body?.script === 'string' ? body.script.split('(async function () {').pop() : undefined;
	const detail = script ?? body?.url ?? body?.value ?? body?.text;
	return detail === undefined
		? what
		: `${what} ${JSON.stringify(String(detail).replace(/\s+/g, ' ').slice(0, 160))}`;
}

// One WebKitWebDriver process. `env` is handed on to the program it starts.
export class Driver {
	/**
	 * Starts the driver and waits until it answers, `readyTimeout` ms at most
	 * for each of `attempts` tries (a port taken between choosing and binding
	 * it costs one): a driver that never answers fails the start, with its
	 * output, instead of holding it in silence.
	 */
	static async start(env = {}, { binary = DRIVER, readyTimeout = 20_000, attempts = 3 } = {}) {
		const logs = [];
		for (let attempt = 0; attempt < attempts; attempt++) {
			const port = await freePort();
			const child = spawn(binary, [`--port=${port}`, '--host=127.0.0.1'], {
				env: { ...process.env, ...env },
				stdio: ['ignore', 'pipe', 'pipe']
			});
			const log = [];
			child.stdout.on('data', (d) => log.push(String(d)));
			child.stderr.on('data', (d) => log.push(String(d)));
			const driver = new Driver(`http://127.0.0.1:${port}`, child, log);
			if (await driver.#waitReady(readyTimeout)) return driver;
			await driver.stop();
			logs.push(log.join(''));
		}
		throw new Error(
			`${binary} did not answer within ${readyTimeout} ms in ${attempts} tries; its output:\n${logs.join('\n---\n')}`
		);
	}

	constructor(base, child, log) {
		this.base = base;
		this.child = child;
		this.log = log;
		this.callTimeout = CALL_TIMEOUT;
	}

	async #waitReady(limit) {
		const end = Date.now() + limit;
		while (Date.now() < end) {
			if (this.child.exitCode !== null || this.child.signalCode !== null) return false;
			try {
				const wait = Math.max(1, Math.min(2000, end - Date.now()));
				const res = await fetch(`${this.base}/status`, { signal: AbortSignal.timeout(wait) });
				if (res.ok) return true;
			} catch {
				// not listening yet
			}
			await sleep(50);
		}
		return false;
	}

	async request(method, path, body, { timeout = this.callTimeout } = {}) {
		const call = describeCall(method, path, body);
		this.current = { call, since: Date.now() };
		let res, text;
		let outcome = 'answered';
		try {
			res = await fetch(`${this.base}${path}`, {
				method,
				headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
				body: body === undefined ? undefined : JSON.stringify(body),
				signal: AbortSignal.timeout(timeout)
			});
			text = await res.text();
		} catch (error) {
			outcome = error?.name ?? 'error';
			if (error?.name !== 'TimeoutError') throw error;
			throw new WebDriverHang(`WebDriver gave no answer within ${timeout} ms to: ${call}`);
		} finally {
			if (TRACE) {
				const { since } = this.current;
				appendFileSync(
					TRACE,
					`${JSON.stringify({ at: new Date(since).toISOString(), ms: Date.now() - since, call, outcome, status: res?.status })}\n`
				);
			}
			this.current = undefined;
		}
		const json = text ? JSON.parse(text) : {};
		if (!res.ok) throw new WebDriverError(res.status, json.value);
		return json.value;
	}

	// Starts `binary` with `args` under automation and returns the session.
	async session(binary, args = ['--automation']) {
		// Starting the program takes longer than any other call on a busy machine.
		const value = await this.request(
			'POST',
			'/session',
			{ capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } },
			{ timeout: 60_000 }
		);
		return new Session(this, value.sessionId);
	}

	async stop() {
		if (this.child.exitCode === null) {
			this.child.kill('SIGTERM');
			await new Promise((resolve) => {
				const timer = setTimeout(() => {
					this.child.kill('SIGKILL');
					resolve();
				}, 3000);
				this.child.once('exit', () => {
					clearTimeout(timer);
					resolve();
				});
			});
		}
	}
}

export class Session {
	constructor(driver, id) {
		this.driver = driver;
		this.id = id;
	}

	async #call(method, path, body, options) {
		try {
			return await this.driver.request(method, `/session/${this.id}${path}`, body, options);
		} catch (error) {
			if (error instanceof WebDriverHang && !options?.quiet) {
				error.message += `\n${await this.describeWindow()}`;
			}
			throw error;
		}
	}

	/**
	 * The window's state in words, for a failure: its title and address as the
	 * driver tells them, the X11 window names, and a screenshot's path. Each
	 * part is asked for briefly and said to be missing when it gives no answer.
	 */
	async describeWindow() {
		const ask = (path) =>
			this.#call('GET', path, undefined, {
				timeout: Math.min(5000, this.driver.callTimeout),
				quiet: true
			}).catch((error) => `(no answer: ${error.message.split('\n')[0]})`);
		const lines = [`window title: ${await ask('/title')}`, `window URL: ${await ask('/url')}`];
		lines.push(`X11 windows: ${await windowNames().catch((e) => `(none: ${e.message})`)}`);
		const shot = await ask('/screenshot');
		if (/^[A-Za-z0-9+/=]{100,}$/.test(shot)) {
			mkdirSync(FAILURES, { recursive: true });
			const file = resolve(FAILURES, `window-${Date.now()}-${process.pid}.png`);
			writeFileSync(file, Buffer.from(shot, 'base64'));
			lines.push(`screenshot: ${file}`);
		} else {
			lines.push(`screenshot: ${shot}`);
		}
		return lines.join('\n');
	}

	url() {
		return this.#call('GET', '/url');
	}
	navigate(url) {
		return this.#call('POST', '/url', { url });
	}
	title() {
		return this.#call('GET', '/title');
	}
	// Runs `script` (a function body) synchronously in the page.
	execute(script, ...args) {
		return this.#call('POST', '/execute/sync', { script, args });
	}
	// Runs `script` (a function body); it answers by calling
	// arguments[arguments.length - 1].
	executeAsync(script, ...args) {
		return this.#call('POST', '/execute/async', { script, args });
	}
	// Awaits the promise that `body` (an async function body) returns, and
	// gives {value} or {error} back: a rejection keeps its type and text.
	async evaluate(body, ...args) {
		return this.executeAsync(
			`const done = arguments[arguments.length - 1];
			 const args = Array.prototype.slice.call(arguments, 0, -1);
			 (async function () { ${body} }).apply(null, args).then(
			   (value) => done({ value: value === undefined ? null : value }),
			   (error) => done({ error: typeof error === 'string' ? error : String(error), type: typeof error,
			                     isError: error instanceof Error }));`,
			...args
		);
	}
	async setTimeouts(ms = SCRIPT_TIMEOUT) {
		return this.#call('POST', '/timeouts', { script: ms, pageLoad: ms, implicit: 0 });
	}
	async find(css) {
		const value = await this.#call('POST', '/element', { using: 'css selector', value: css });
		return Object.values(value)[0];
	}
	async findAll(css) {
		const values = await this.#call('POST', '/elements', { using: 'css selector', value: css });
		return values.map((v) => Object.values(v)[0]);
	}
	click(element) {
		return this.#call('POST', `/element/${element}/click`, {});
	}
	sendKeys(element, text) {
		return this.#call('POST', `/element/${element}/value`, { text });
	}
	actions(actions) {
		return this.#call('POST', '/actions', { actions });
	}
	screenshot() {
		return this.#call('GET', '/screenshot');
	}
	async close() {
		try {
			await this.#call('DELETE', '', undefined, { timeout: 30_000, quiet: true });
		} catch {
			// the program may already be gone (or stuck: the driver is stopped next)
		}
	}

	// Polls `body` (an async function body) until it returns a truthy value.
	// A poll that hangs ends the wait at once: the window stopped answering.
	async waitFor(body, { timeout = WAIT_LIMIT, interval = 100, what = body } = {}) {
		const end = Date.now() + timeout;
		let last;
		while (Date.now() < end) {
			try {
				last = await this.evaluate(body);
				if (last.value) return last.value;
			} catch (error) {
				if (error instanceof WebDriverHang) {
					error.message = `while waiting for: ${what}\n${error.message}`;
					throw error;
				}
				last = { error: String(error) };
			}
			await sleep(interval);
		}
		throw new Error(
			`timed out waiting for: ${what}\nlast: ${JSON.stringify(last)}\n${await this.describeWindow()}`
		);
	}
}

// The X11 window whose title is `title`, with its state and geometry.
export async function findWindow(title, timeout = WAIT_LIMIT) {
	const end = Date.now() + timeout;
	while (Date.now() < end) {
		try {
			const { stdout } = await run('xdotool', ['search', '--name', `^${escapeRegex(title)}$`]);
			const id = stdout.trim().split('\n').filter(Boolean)[0];
			if (id) return id;
		} catch {
			// not mapped yet
		}
		await sleep(100);
	}
	throw new Error(`no window titled ${title}`);
}

/**
 * Calls `check` until it answers `{ ok: true, ... }` and answers that; fails
 * after `timeout` ms naming `what` and the last answer.
 */
export async function until(check, what, timeout = WAIT_LIMIT) {
	const end = Date.now() + timeout;
	let last;
	while (Date.now() < end) {
		last = await check();
		if (last.ok) return last;
		await sleep(100);
	}
	throw new Error(
		`timed out after ${timeout} ms waiting for: ${what}; last: ${JSON.stringify(last)}`
	);
}

/** The names of the mapped X11 windows, for a failure message. */
export async function windowNames() {
	const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '.']).catch(
		(error) => ({ stdout: error.stdout ?? '' })
	);
	const names = [];
	for (const id of stdout.split('\n').filter(Boolean)) {
		const { stdout: name } = await run('xdotool', ['getwindowname', id]).catch(() => ({
			stdout: '?'
		}));
		names.push(JSON.stringify(name.trim()));
	}
	return names.join(', ') || '(none mapped)';
}

export async function windowState(id) {
	const { stdout: props } = await run('xprop', ['-id', id, '_NET_WM_STATE', '_NET_WM_NAME']);
	const { stdout: info } = await run('xwininfo', ['-id', id]);
	const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1]);
	const name = /_NET_WM_NAME\(UTF8_STRING\) = "(.*)"/.exec(props)?.[1];
	return {
		name,
		maximized:
			props.includes('_NET_WM_STATE_MAXIMIZED_VERT') &&
			props.includes('_NET_WM_STATE_MAXIMIZED_HORZ'),
		width: number('Width'),
		height: number('Height'),
		x: number('Absolute upper-left X'),
		y: number('Absolute upper-left Y')
	};
}

export async function screenSize() {
	const { stdout } = await run('xwininfo', ['-root']);
	return {
		width: Number(/Width:\s+(\d+)/.exec(stdout)[1]),
		height: Number(/Height:\s+(\d+)/.exec(stdout)[1])
	};
}

export async function xdotool(...args) {
	const { stdout } = await run('xdotool', args);
	return stdout;
}

function escapeRegex(text) {
	return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}
