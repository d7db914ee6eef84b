// `make install` into a scratch HOME: the program, its menu entry and icons
// land under the XDG folders, and `xdg-open 'vantirpdf://…'` starts the
// installed program with the link, which then opens the linked document.
// `make uninstall` takes it all away again.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { createServer } from 'node:http';
import {
	access,
	mkdir,
	readFile,
	readdir,
	readlink,
	rm,
	symlink,
	writeFile
} from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { tempDir, test } from './support/host.mjs';
import { until } from './support/webdriver.mjs';
import { tinyPdf } from '../fixtures/make-vpdf-fixtures.mjs';

const run = promisify(execFile);

let scratch;
let env;
let server;
let base;
const served = [];

before(async () => {
	scratch = await tempDir('vantir-install-');
	env = {
		...process.env,
		HOME: scratch,
		XDG_DATA_HOME: join(scratch, 'share'),
		XDG_CONFIG_HOME: join(scratch, 'config'),
		XDG_DATA_DIRS: '/usr/share',
		// No desktop environment: xdg-open takes the registered scheme handler.
		XDG_CURRENT_DESKTOP: '',
		DESKTOP_SESSION: '',
		BROWSER: ''
	};
	const pdf = await tinyPdf('Opened from another program');
	server = createServer((req, res) => {
		served.push(req.url);
		res.setHeader('Access-Control-Allow-Origin', '*');
		res.setHeader('Content-Type', 'application/pdf');
		res.end(pdf);
	});
	await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
	base = `http://127.0.0.1:${server.address().port}`;
});
after(async () => {
	server?.close();
	if (scratch) await rm(scratch, { recursive: true, force: true });
});

// Processes running the installed executable (started by xdg-open, not by us
// directly): found by their executable's path, which lies in the scratch HOME.
async function installedProcesses(program) {
	const found = [];
	for (const pid of await readdir('/proc')) {
		if (!/^\d+$/.test(pid)) continue;
		try {
			if ((await readlink(`/proc/${pid}/exe`)) === program) {
				const args = (await readFile(`/proc/${pid}/cmdline`, 'utf8')).split('\0').filter(Boolean);
				found.push({ pid: Number(pid), args });
			}
		} catch {
			// gone, or not ours to read
		}
	}
	return found;
}

test('make install registers the program as the vantirpdf:// handler', async () => {
	await run('make', ['--no-print-directory', 'install'], { env, cwd: process.cwd() });
	const program = join(scratch, '.local', 'bin', 'vantirpdf');
	const entry = join(scratch, 'share', 'applications', 'vantirpdf.desktop');
	await access(program);
	await access(join(scratch, 'share', 'icons', 'hicolor', '256x256', 'apps', 'vantirpdf.png'));
	const desktop = await readFile(entry, 'utf8');
	assert.match(desktop, /^MimeType=x-scheme-handler\/vantirpdf;$/m);
	assert.match(desktop, /^Icon=vantirpdf$/m);
	assert.match(desktop, new RegExp(`^Exec=${program.replace(/[.]/g, '\\.')} %u$`, 'm'));
	const { stdout } = await run('xdg-mime', ['query', 'default', 'x-scheme-handler/vantirpdf'], {
		env
	});
	assert.equal(stdout.trim(), 'vantirpdf.desktop');

	const link = `${base}/from-another-program.pdf`;
	// xdg-open waits for the program it starts: it ends when we end that.
	const opener = spawn('xdg-open', [`vantirpdf://${link}`], { env, stdio: 'ignore' });
	const openerDone = new Promise((resolve) => opener.once('exit', resolve));
	let started = [];
	try {
		await until(
			() => ({ ok: served.includes('/from-another-program.pdf'), served }),
			'the linked document fetched by the program started'
		).catch(() => {
			// said by the checks below, with the processes started
		});
		started = await installedProcesses(program);
		assert.equal(started.length, 1, JSON.stringify(started));
		assert.deepEqual(started[0].args.slice(1), [`vantirpdf://${link}`]);
		// The program opened the link: the linked document was fetched.
		assert.ok(served.includes('/from-another-program.pdf'), JSON.stringify(served));
	} finally {
		for (const { pid } of started.length ? started : await installedProcesses(program)) {
			process.kill(pid, 'SIGTERM');
		}
		await openerDone;
	}

	await run('make', ['--no-print-directory', 'uninstall'], { env, cwd: process.cwd() });
	await assert.rejects(access(program));
	await assert.rejects(access(entry));
	const after = await run('xdg-mime', ['query', 'default', 'x-scheme-handler/vantirpdf'], { env });
	assert.equal(after.stdout.trim(), '');
});

// Width and height from a PNG's header.
async function pngSize(path) {
	const bytes = await readFile(path);
	assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', path);
	return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

// Every file and folder below `root`, as paths relative to it.
async function tree(root) {
	const out = [];
	for (const entry of await readdir(root, { withFileTypes: true, recursive: true })) {
		out.push(join(entry.parentPath ?? entry.path, entry.name).slice(root.length + 1));
	}
	return out.sort();
}

test("each installed icon is the square size its folder names; uninstall leaves the user's files as they were", async () => {
	const home = await tempDir('vantir-install-home-');
	const homeEnv = {
		...process.env,
		HOME: home,
		XDG_DATA_HOME: join(home, '.local', 'share'),
		XDG_CONFIG_HOME: join(home, '.config')
	};
	try {
		// What the user had before: other handlers in a list with blank lines
		// of its own, another program's menu entry (no menu cache yet) and
		// its icon.
		const list = join(home, '.config', 'mimeapps.list');
		const userList =
			'[Added Associations]\nimage/png=viewer.desktop;\n\n' +
			'[Default Applications]\n\ntext/plain=editor.desktop\n\n';
		await mkdir(join(home, '.config'), { recursive: true });
		await writeFile(list, userList);
		const applications = join(home, '.local', 'share', 'applications');
		await mkdir(applications, { recursive: true });
		await writeFile(
			join(applications, 'editor.desktop'),
			'[Desktop Entry]\nType=Application\nName=Editor\nExec=editor %f\nMimeType=text/plain;\n'
		);
		const otherIcon = join(
			home,
			'.local',
			'share',
			'icons',
			'hicolor',
			'48x48',
			'apps',
			'other.png'
		);
		await mkdir(join(otherIcon, '..'), { recursive: true });
		await writeFile(otherIcon, 'not ours');
		const before = await tree(home);

		await run('make', ['--no-print-directory', 'install'], { env: homeEnv, cwd: process.cwd() });
		const hicolor = join(home, '.local', 'share', 'icons', 'hicolor');
		const sizes = (await readdir(hicolor)).filter((d) => /^\d+x\d+$/.test(d));
		assert.ok(sizes.includes('32x32') && sizes.includes('256x256'), sizes.join(' '));
		for (const folder of sizes) {
			const icon = join(hicolor, folder, 'apps', 'vantirpdf.png');
			if (folder === '48x48') await access(icon);
			const n = Number(folder.split('x')[0]);
			assert.deepEqual(await pngSize(icon), [n, n], folder);
		}
		assert.match(
			await readFile(list, 'utf8'),
			/^x-scheme-handler\/vantirpdf=vantirpdf\.desktop;?$/m
		);

		await run('make', ['--no-print-directory', 'uninstall'], { env: homeEnv, cwd: process.cwd() });
		assert.deepEqual(await tree(home), before);
		assert.equal(await readFile(list, 'utf8'), userList);
		assert.equal(await readFile(otherIcon, 'utf8'), 'not ours');

		// A line the user adds while the program is installed stays; only
		// the program's own line goes.
		await run('make', ['--no-print-directory', 'install'], { env: homeEnv, cwd: process.cwd() });
		const added = 'application/x-foo=foo.desktop\n';
		await writeFile(list, (await readFile(list, 'utf8')) + added);
		await run('make', ['--no-print-directory', 'uninstall'], { env: homeEnv, cwd: process.cwd() });
		assert.equal(await readFile(list, 'utf8'), userList + added);
		assert.deepEqual(await tree(home), before);

		// Into an empty home: afterwards nothing at all is left.
		await rm(join(home, '.config'), { recursive: true });
		await rm(join(home, '.local'), { recursive: true });
		await run('make', ['--no-print-directory', 'install'], { env: homeEnv, cwd: process.cwd() });
		await run('make', ['--no-print-directory', 'uninstall'], { env: homeEnv, cwd: process.cwd() });
		assert.deepEqual(await tree(home), []);
	} finally {
		await rm(home, { recursive: true, force: true });
	}
});

// A user who keeps ~/.config/mimeapps.list as a symbolic link (to a dotfiles
// folder, say) keeps it a link: install writes its line through the link, and
// uninstall gives the file it leads to back as it was.
const linkedLists = [
	{ what: 'a relative link', target: join('..', 'dotfiles', 'mimeapps.list'), content: true },
	{ what: 'an absolute link', absolute: true, content: true },
	{ what: 'a link that leads nowhere yet', target: join('..', 'nowhere', 'later.list') }
];
for (const c of linkedLists) {
	test(`a mimeapps.list kept as ${c.what} stays one through install and uninstall`, async () => {
		const home = await tempDir('vantir-install-link-');
		const homeEnv = {
			...process.env,
			HOME: home,
			XDG_DATA_HOME: join(home, '.local', 'share'),
			XDG_CONFIG_HOME: join(home, '.config')
		};
		try {
			const list = join(home, '.config', 'mimeapps.list');
			const dotfiles = join(home, 'dotfiles');
			const linkText = c.absolute ? join(dotfiles, 'mimeapps.list') : c.target;
			const target = resolve(home, '.config', linkText);
			const userList = '[Default Applications]\ntext/plain=editor.desktop\n';
			await mkdir(join(home, '.config'), { recursive: true });
			await mkdir(dotfiles, { recursive: true });
			if (c.content) await writeFile(target, userList);
			await symlink(linkText, list);
			const before = await tree(home);

			await run('make', ['--no-print-directory', 'install'], { env: homeEnv, cwd: process.cwd() });
			assert.equal(await readlink(list), linkText, 'still the same link after install');
			assert.match(
				await readFile(target, 'utf8'),
				/^x-scheme-handler\/vantirpdf=vantirpdf\.desktop;?$/m
			);
			if (c.content)
				assert.ok((await readFile(target, 'utf8')).includes('text/plain=editor.desktop'));
			const { stdout } = await run('xdg-mime', ['query', 'default', 'x-scheme-handler/vantirpdf'], {
				env: homeEnv
			});
			assert.equal(stdout.trim(), 'vantirpdf.desktop');

			await run('make', ['--no-print-directory', 'uninstall'], {
				env: homeEnv,
				cwd: process.cwd()
			});
			assert.equal(await readlink(list), linkText, 'still the same link after uninstall');
			if (c.content) {
				assert.equal(await readFile(target, 'utf8'), userList);
			} else {
				await assert.rejects(access(target));
			}
			assert.deepEqual(await tree(home), before);
		} finally {
			await rm(home, { recursive: true, force: true });
		}
	});
}
