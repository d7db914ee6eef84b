// The local services started the way `make run-web` starts them, for the
// benchmarks, the browser journeys and the desktop tests: from the
// repository folder, with run-web's own options (`make print-run-web-args`,
// paths relative to the repository) after the search index is built, on the
// port asked for (0 picks a free one; none, the port the build's backend
// address names) and over a data folder of the caller's.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { relative, resolve } from 'node:path';
import { buildSearchIndex } from './build-search-index.mjs';

export const root = resolve(import.meta.dirname, '..');
export const servicesBinary = resolve(
	root,
	process.env.VANTIR_SERVICES_BIN ?? 'out/cmake/services/vantir-services'
);
/** The web build served: `build`, or a build kept apart (VANTIR_WEB_OUT). */
export const webRoot = resolve(root, process.env.VANTIR_WEB_OUT ?? 'build');

/**
 * The options `make run-web` starts the services with, as it writes them;
 * `served` names another web build to serve in place of run-web's.
 * @param {{ dataDir: string, port?: number, served?: string }} where
 * @returns {string[]}
 */
export function runWebArgs({ dataDir, port, served }) {
	const overrides = [`SERVICES_DATA=${dataDir}`];
	if (port !== undefined) overrides.push(`PORT=${port}`);
	const args = execFileSync(
		'make',
		['-s', '--no-print-directory', 'print-run-web-args', ...overrides],
		// make only prints here; a stuck one must not hold the caller.
		{ cwd: root, encoding: 'utf8', timeout: 30_000 }
	)
		.trim()
		.split(/\s+/);
	const at = args.indexOf('--web-root');
	if (at >= 0 && (served || process.env.VANTIR_WEB_OUT)) {
		args[at + 1] = relative(root, served ? resolve(root, served) : webRoot);
	}
	return args;
}

/** The search index folder among run-web's options. */
function searchIndexOf(args) {
	const at = args.indexOf('--search-index');
	return at >= 0 ? resolve(root, args[at + 1]) : undefined;
}

/**
 * @typedef {object} RunningServices
 * @property {string} url where they answer (http://127.0.0.1:port)
 * @property {number} port
 * @property {import('node:child_process').ChildProcess} process
 * @property {() => Promise<void>} stop ends them and waits until they are gone
 */

/**
 * Starts the services and resolves once they print their address.
 * `webRoot` serves that web build in place of run-web's own.
 * @param {{ dataDir: string, port?: number, webRoot?: string, extraArgs?: string[],
 *           env?: Record<string, string>, timeout?: number }} options
 * @returns {Promise<RunningServices>}
 */
export async function startServices({
	dataDir,
	port,
	webRoot: served,
	extraArgs = [],
	env = {},
	timeout = 20_000
}) {
	if (!existsSync(servicesBinary)) {
		throw new Error(`${servicesBinary} is missing: run 'make native' first`);
	}
	const args = runWebArgs({ dataDir, port, served });
	const index = searchIndexOf(args);
	if (index) buildSearchIndex({ out: index });
	const child = spawn(servicesBinary, [...args, ...extraArgs], {
		cwd: root,
		env: { ...process.env, ...env },
		stdio: ['ignore', 'pipe', 'inherit']
	});
	let seen = '';
	// Read to the end: a full pipe would stall the services' next line.
	child.stdout.on('data', (chunk) => {
		if (seen.length < 10_000) seen += chunk;
	});
	const url = await new Promise((ok, fail) => {
		const timer = setTimeout(() => {
			child.kill('SIGKILL');
			fail(new Error(`the services printed no address within ${timeout} ms: ${seen}`));
		}, timeout);
		child.stdout.on('data', () => {
			const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(seen);
			if (m) {
				clearTimeout(timer);
				ok(m[1]);
			}
		});
		child.once('exit', (code, signal) => {
			clearTimeout(timer);
			fail(new Error(`the services ended (${signal ?? code}) before answering: ${seen}`));
		});
	});
	return {
		url,
		port: Number(new URL(url).port),
		process: child,
		stop: () =>
			new Promise((done) => {
				if (child.exitCode !== null || child.signalCode !== null) return done();
				const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
				child.once('exit', () => {
					clearTimeout(timer);
					done();
				});
				child.kill('SIGTERM');
			})
	};
}
