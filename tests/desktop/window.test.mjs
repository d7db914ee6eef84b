// The window of the real program: one maximized window with the product's
// title, as the page's window getters read it too; 800x600 and centred when
// restored, and closing it ends the program.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { promisify } from 'node:util';
import { startProgram, TITLE, test } from './support/host.mjs';
import { findWindow, windowState, screenSize, until, xdotool } from './support/webdriver.mjs';

const run = promisify(execFile);
let program;
let windowId;

before(async () => {
	program = await startProgram();
	windowId = await findWindow(TITLE);
});
after(async () => program?.stop());

// True once the process `pid` is gone, or ended but not yet collected by
// the driver that started it.
async function exited(pid) {
	const gone = async () => {
		try {
			process.kill(pid, 0);
		} catch {
			return { ok: true };
		}
		const stat = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => '');
		return { ok: stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z'), pid };
	};
	return until(gone, `process ${pid} ended`).then(
		() => true,
		() => false
	);
}

test('starts as one maximized window with the product title', async () => {
	const screen = await screenSize();
	const state = await until(async () => {
		const s = await windowState(windowId);
		return { ok: s.maximized && s.width === screen.width, ...s };
	}, 'window maximized');
	assert.equal(state.name, TITLE);
	assert.ok(state.height > screen.height * 0.8, `height ${state.height}`);
	const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', `^${TITLE}$`]);
	assert.equal(stdout.trim().split('\n').length, 1, 'exactly one window');
	assert.equal(
		await program.session.title(),
		await program.session.execute('return document.title')
	);
	// The window carries the 32x32 program icon.
	const { stdout: icon } = await run('xprop', ['-id', windowId, '-notype', '_NET_WM_ICON']);
	assert.match(icon, /Icon \(32 x 32\)/);
});

// The window getters the capability grants answer what the window manager
// shows, and the page's maximize toggle restores and maximizes the window.
test('the page reads the window it is in and toggles its maximized state', async () => {
	const screen = await screenSize();
	const invoke = async (cmd) => {
		const { value } = await program.session.evaluate(
			`return window.__VANTIR_INTERNALS__.invoke(arguments[0], { label: 'main' })`,
			cmd
		);
		return value;
	};
	assert.equal(await invoke('plugin:window|is_maximized'), true);
	assert.equal(await invoke('plugin:window|title'), TITLE);
	assert.deepEqual(await invoke('plugin:window|get_all_windows'), ['main']);
	assert.equal(await invoke('plugin:window|scale_factor'), 1);
	const monitor = await invoke('plugin:window|current_monitor');
	assert.deepEqual(monitor.size, { width: screen.width, height: screen.height });
	const inner = await invoke('plugin:window|inner_size');
	const page = await program.session.execute(
		'return { width: window.innerWidth, height: window.innerHeight }'
	);
	assert.deepEqual(inner, page);
	assert.deepEqual(await invoke('plugin:webview|webview_size'), page);

	for (const maximized of [false, true]) {
		await invoke('plugin:window|internal_toggle_maximize');
		await until(async () => {
			const s = await windowState(windowId);
			return { ok: s.maximized === maximized, ...s };
		}, `window maximized: ${maximized}`);
		await until(async () => {
			const answer = await invoke('plugin:window|is_maximized');
			return { ok: answer === maximized, answer };
		}, `is_maximized answers ${maximized}`);
	}
});

test('restored, the window is 800x600 and centred', async () => {
	await run('wmctrl', ['-i', '-r', windowId, '-b', 'remove,maximized_vert,maximized_horz']);
	const screen = await screenSize();
	const state = await until(async () => {
		const s = await windowState(windowId);
		return { ok: !s.maximized && s.width === 800 && s.height === 600, ...s };
	}, 'window restored to 800x600');
	// Centred within the frame that the window manager adds.
	assert.ok(Math.abs(state.x + 400 - screen.width / 2) <= 20, `x ${state.x}`);
	assert.ok(Math.abs(state.y + 300 - screen.height / 2) <= 40, `y ${state.y}`);
	await run('wmctrl', ['-i', '-r', windowId, '-b', 'add,maximized_vert,maximized_horz']);
});

test('closing the window ends the program', async () => {
	const pid = Number((await xdotool('getwindowpid', windowId)).trim());
	assert.ok(pid > 0);
	await run('wmctrl', ['-i', '-c', windowId]);
	assert.equal(await exited(pid), true, 'the program is still running after its window closed');
});

test('exit_app ends the program', async () => {
	const other = await startProgram();
	try {
		const id = await findWindow(TITLE);
		const pid = Number((await xdotool('getwindowpid', id)).trim());
		// Asked after the script returns: the program is gone before it could answer.
		await other.session.execute(
			`setTimeout(() => window.__VANTIR_INTERNALS__.invoke('exit_app', {}), 200);`
		);
		assert.equal(await exited(pid), true, 'the program is still running after exit_app');
	} finally {
		await other.stop();
	}
});
