// Sharing from the desktop window, as a user does it: open a document, draw,
// share it with a password through the dialog, then open the share link's page
// in the same window, give the password and see the shared stroke. The backend
// is the services program on the port the build names; CTest runs this file in
// a network namespace of its own, where that port is free.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import { connect } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';
import { startProgram, tempDir } from './support/host.mjs';
import {
	clickButton,
	clickWhenFree,
	ELEMENT,
	ensureFixture,
	openAndDraw,
	waitForStoredStrokes
} from './support/editor.mjs';

const SERVICES = process.env.VANTIR_SERVICES ?? 'out/cmake/services/vantir-services';
const SETTINGS = ['.env', '.env.example'].filter((f) => existsSync(f));

/** A build setting as the web build read it (.env first, then .env.example). */
function setting(name) {
	for (const file of SETTINGS) {
		const line = readFileSync(file, 'utf8')
			.split('\n')
			.find((l) => l.startsWith(`${name}=`));
		if (line) return line.slice(name.length + 1).trim();
	}
	return undefined;
}

const backend = new URL(
	process.env.PUBLIC_APPWRITE_ENDPOINT ?? setting('PUBLIC_APPWRITE_ENDPOINT')
);
const port = Number(backend.port);
let services;
let data;

const answers = (p) =>
	new Promise((resolve) => {
		const socket = connect(p, '127.0.0.1', () => {
			socket.destroy();
			resolve(true);
		});
		socket.on('error', () => resolve(false));
	});

before(async () => {
	await ensureFixture();
	assert.equal(
		await answers(port),
		false,
		`port ${port} of the build's backend is taken: run this test in a network namespace of its own`
	);
	data = await tempDir('vantir-share-data-');
	services = spawn(
		SERVICES,
		[
			'--web-root',
			'build',
			'--port',
			String(port),
			'--data-dir',
			data,
			...SETTINGS.flatMap((f) => ['--settings', f])
		],
		{ stdio: ['ignore', 'ignore', 'inherit'] }
	);
	for (let i = 0; i < 200 && !(await answers(port)); i++) await sleep(50);
	assert.ok(await answers(port), 'the services program did not start');
});
after(async () => {
	services?.kill();
	if (data) await rm(data, { recursive: true, force: true });
});

/** The element whose trimmed text is `text`, among those `css` matches. */
async function byText(session, css, text) {
	for (const element of await session.findAll(css)) {
		const own = await session.execute(`return arguments[0].textContent.trim()`, {
			[ELEMENT]: element
		});
		if (own === text) return element;
	}
	assert.fail(`no ${css} reading "${text}"`);
}

test('a document shared from the window opens on its share page with the password', async () => {
	const program = await startProgram();
	try {
		const { session } = program;
		await openAndDraw(session);
		await clickButton(session, 'Share PDF with link');
		await session.waitFor(`return !!document.querySelector('[role="dialog"] #share-name')`, {
			what: 'the share dialog'
		});
		await clickButton(session, 'Toggle password protection');
		await session.sendKeys(await session.find('input[aria-label="Share password"]'), 'Desk Secret');
		await clickWhenFree(session, await byText(session, '[role="dialog"] button', 'Share PDF'));
		const link = await session.waitFor(
			`return document.querySelector('#share-link')?.value || null`,
			{ timeout: 60000, what: 'the share link' }
		);
		// Without a site setting, the desktop program's links name the local
		// services, which keep the share and serve the page that opens it.
		const site = (
			setting('PUBLIC_SITE_ORIGIN') || new URL(setting('PUBLIC_APPWRITE_ENDPOINT')).origin
		).replace(/\/+$/, '');
		assert.match(link, new RegExp(`^${site.replace(/[.]/g, '\\.')}/shared/[0-9a-f]{20}$`));

		// The share page inside the window: a fresh browser storage would not
		// know the stroke, so it is cleared first; it must come from the share.
		await session.execute(`localStorage.clear(); sessionStorage.clear();`);
		await session.navigate(`vantir-app://localhost${new URL(link).pathname}`);
		await session.waitFor(
			`return !!document.querySelector('input[placeholder="Enter password"]')`,
			{
				timeout: 30000,
				what: 'the password prompt'
			}
		);
		await session.sendKeys(
			await session.find('input[placeholder="Enter password"]'),
			'Desk Secret'
		);
		await clickWhenFree(session, await byText(session, 'button', 'Access PDF'));
		const badge = await session.waitFor(
			`return document.querySelector('[data-testid="share-badge"]')?.textContent || null`,
			{ timeout: 30000, what: 'the shared document' }
		);
		assert.match(badge.replace(/\s+/g, ' '), /Shared PDF • 3 pages • With annotations/);
		const strokes = await waitForStoredStrokes(session, 'the shared stroke is stored');
		assert.equal(strokes.length, 1);
	} finally {
		await program.stop();
	}
});
