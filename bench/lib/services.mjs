// The local services for a benchmark, started the way `make run-web` starts
// them: its own options (`make print-run-web-args`, paths relative to the
// repository), on a free port and with a scratch data folder, after the
// search index is built. `extraArgs` are added to that command line.
import { execFileSync, spawn } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const servicesBinary = resolve(
	root,
	process.env.VANTIR_SERVICES_BIN ?? 'out/cmake/services/vantir-services'
);

/** Answers `{ url, port, close }` once the services listen. */
export async function startServices(dataDir, extraArgs = []) {
	const args = execFileSync(
		'make',
		['-s', '--no-print-directory', 'print-run-web-args', 'PORT=0', `SERVICES_DATA=${dataDir}`],
		{ cwd: root, encoding: 'utf8' }
	)
		.trim()
		.split(/\s+/);
	execFileSync('node', ['tools/build-search-index.mjs'], { cwd: root, stdio: 'ignore' });
	const child = spawn(servicesBinary, [...args, ...extraArgs], {
		cwd: root,
		stdio: ['ignore', 'pipe', 'inherit']
	});
	const url = await new Promise((ok, fail) => {
		let seen = '';
		child.stdout.on('data', (d) => {
			seen += d;
			const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(seen);
			if (m) ok(m[1]);
		});
		child.once('exit', () => fail(new Error('the services did not start: ' + seen)));
	});
	return { url, port: Number(new URL(url).port), close: () => child.kill('SIGTERM') };
}
