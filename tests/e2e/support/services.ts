import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { relative, resolve } from 'node:path';

export interface RunningServices {
	baseURL: string;
	process: ChildProcess;
	stop: () => Promise<void>;
}

const root = resolve(import.meta.dirname, '../../..');
export const servicesBinary = resolve(
	root,
	process.env.VANTIR_SERVICES_BIN ?? 'out/cmake/services/vantir-services'
);
export const webRoot = resolve(root, process.env.VANTIR_WEB_OUT ?? 'build');
export const searchIndexDir = resolve(root, 'out/search-index');

/**
 * The options `make run-web` starts the services with, as it writes them
 * (paths relative to the repository), for a free port and a data folder of
 * this run.
 */
export function runWebArgs(dataDir: string): string[] {
	const args = execFileSync(
		'make',
		['-s', '--no-print-directory', 'print-run-web-args', 'PORT=0', `SERVICES_DATA=${dataDir}`],
		{ cwd: root, encoding: 'utf8' }
	)
		.trim()
		.split(/\s+/);
	// A build kept apart (VANTIR_WEB_OUT) is served in place of `build`.
	const at = args.indexOf('--web-root');
	if (process.env.VANTIR_WEB_OUT && at >= 0) args[at + 1] = relative(root, webRoot);
	return args;
}

/**
 * Starts the local services program from the repository folder as
 * `make run-web` does (same options, relative paths), on a free loopback
 * port with a data folder of its own, and waits for its address line.
 */
export async function startServices(extraArgs: string[] = []): Promise<RunningServices> {
	if (!existsSync(servicesBinary)) {
		throw new Error(`${servicesBinary} is missing: run 'make native' first`);
	}
	mkdirSync(resolve(root, 'out/e2e'), { recursive: true });
	const dataDir = relative(root, mkdtempSync(resolve(root, 'out/e2e/services-data-')));
	const child = spawn(servicesBinary, [...runWebArgs(dataDir), ...extraArgs], {
		cwd: root,
		stdio: ['ignore', 'pipe', 'inherit']
	});
	child.once('exit', () => rmSync(resolve(root, dataDir), { recursive: true, force: true }));
	const baseURL = await new Promise<string>((ok, fail) => {
		let seen = '';
		const timer = setTimeout(() => fail(new Error('services did not start: ' + seen)), 15_000);
		child.stdout!.on('data', (chunk: Buffer) => {
			seen += chunk.toString();
			const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(seen);
			if (m) {
				clearTimeout(timer);
				ok(m[1]);
			}
		});
		child.on('exit', (code) => fail(new Error(`services exited with ${code}: ${seen}`)));
	});
	return {
		baseURL,
		process: child,
		stop: () =>
			new Promise((done) => {
				if (child.exitCode !== null) return done();
				child.once('exit', () => done());
				child.kill('SIGTERM');
			})
	};
}
