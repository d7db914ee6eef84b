// @vitest-environment node
// The private display the desktop tests run in: when its X server takes
// connections and never answers, the wait for the window manager ends within
// its limit, saying so, and the test command is never started; a window
// manager that ends at once is started again.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';

const script = resolve('tests/desktop/with-display.sh');
let bin: string;
let flakyBin: string;

function tools(prefix: string, scripts: Record<string, string>) {
	const dir = mkdtempSync(join(tmpdir(), prefix));
	for (const [name, body] of Object.entries(scripts)) {
		writeFileSync(join(dir, name), `#!/bin/bash\nDIR=${dir}\n${body}\n`);
		chmodSync(join(dir, name), 0o755);
	}
	return dir;
}

beforeAll(() => {
	bin = tools('vantir-stuck-display-', {
		// A server that says it is ready and then never answers.
		Xvfb: 'echo "${1#:}" >&3; exec sleep 600',
		openbox: 'exec sleep 600',
		// Connected to that server, a client waits for its reply.
		xprop: 'exec sleep 600'
	});
	flakyBin = tools('vantir-flaky-wm-', {
		Xvfb: 'echo "${1#:}" >&3; exec sleep 600',
		// The first window manager cannot open the display and ends; the next one runs.
		openbox:
			'if [[ ! -e $DIR/tried ]]; then touch "$DIR/tried"; exit 1; fi; touch "$DIR/running"; exec sleep 600',
		xprop: '[[ -e $DIR/running ]] && echo "_NET_SUPPORTING_WM_CHECK(WINDOW): window id # 0x1"'
	});
});
afterAll(() => {
	rmSync(bin, { recursive: true, force: true });
	rmSync(flakyBin, { recursive: true, force: true });
});

function run(path: string, marker: string) {
	const child = spawn(script, ['touch', marker], {
		env: { ...process.env, PATH: `${path}:${process.env.PATH}`, VANTIR_DISPLAY_WAIT: '3' },
		stdio: ['ignore', 'pipe', 'pipe'],
		// A group of its own, so a hang is ended with everything it started.
		detached: true
	});
	let stderr = '';
	child.stderr.on('data', (d) => (stderr += d));
	return new Promise<{ code: number | null; stderr: string }>((done) => {
		const timer = setTimeout(() => {
			process.kill(-child.pid!, 'SIGKILL');
			done({ code: null, stderr });
		}, 60_000);
		child.once('exit', (c) => {
			clearTimeout(timer);
			done({ code: c, stderr });
		});
	});
}

it('a display whose server never answers fails within the wait, naming it', async () => {
	const marker = join(bin, 'command-ran');
	const started = Date.now();
	const { code, stderr } = await run(bin, marker);
	expect(code).toBe(1);
	expect(stderr).toMatch(/with-display: no window manager on display :\d{3} /);
	expect(existsSync(marker)).toBe(false);
	// the 3 s wait, and the margin a loaded machine needs to start and end it
	expect(Date.now() - started).toBeLessThan(30_000);
});

it('a window manager that ends at once is started again and the command runs', async () => {
	const marker = join(flakyBin, 'command-ran');
	const { code, stderr } = await run(flakyBin, marker);
	expect(stderr).toBe('');
	expect(code).toBe(0);
	expect(existsSync(marker)).toBe(true);
});
