// @vitest-environment node
// The private display the desktop tests run in: when its X server takes
// connections and never answers, the wait for the window manager ends within
// its limit, saying so, and the test command is never started.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';

const script = resolve('tests/desktop/with-display.sh');
let bin: string;

beforeAll(() => {
	bin = mkdtempSync(join(tmpdir(), 'vantir-stuck-display-'));
	const tool = (name: string, body: string) => {
		writeFileSync(join(bin, name), `#!/bin/bash\n${body}\n`);
		chmodSync(join(bin, name), 0o755);
	};
	// A server that says it is ready and then never answers.
	tool('Xvfb', 'echo "${1#:}" >&3; exec sleep 600');
	tool('openbox', 'exec sleep 600');
	// Connected to that server, a client waits for its reply.
	tool('xprop', 'exec sleep 600');
});
afterAll(() => rmSync(bin, { recursive: true, force: true }));

it('a display whose server never answers fails within the wait, naming it', async () => {
	const marker = join(bin, 'command-ran');
	const started = Date.now();
	const child = spawn(script, ['touch', marker], {
		env: { ...process.env, PATH: `${bin}:${process.env.PATH}`, VANTIR_DISPLAY_WAIT: '3' },
		stdio: ['ignore', 'pipe', 'pipe'],
		// A group of its own, so a hang is ended with everything it started.
		detached: true
	});
	let stderr = '';
	child.stderr.on('data', (d) => (stderr += d));
	const code = await new Promise<number | null>((done) => {
		const timer = setTimeout(() => {
			process.kill(-child.pid!, 'SIGKILL');
			done(null);
		}, 60_000);
		child.once('exit', (c) => {
			clearTimeout(timer);
			done(c);
		});
	});
	expect(code).toBe(1);
	expect(stderr).toMatch(/with-display: no window manager on display :\d{3} /);
	expect(existsSync(marker)).toBe(false);
	// the 3 s wait, and the margin a loaded machine needs to start and end it
	expect(Date.now() - started).toBeLessThan(30_000);
});
