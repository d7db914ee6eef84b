import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';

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

/** Starts the local services program on a free loopback port and waits for its address line. */
export async function startServices(extraArgs: string[] = []): Promise<RunningServices> {
	if (!existsSync(servicesBinary)) {
		throw new Error(`${servicesBinary} is missing: run 'make native' first`);
	}
	const child = spawn(servicesBinary, ['--web-root', webRoot, '--port', '0', ...extraArgs], {
		stdio: ['ignore', 'pipe', 'inherit']
	});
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
