// Sharing from the desktop window, as a user does it: open a document, draw,
// share it with a password through the dialog, then open the share link's page
// in the same window, give the password and see the shared stroke. The backend
// is the services program on the port the build names; CTest runs this file in
// a network namespace of its own, where that port is free.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { startProgram, tempDir, test } from './support/host.mjs';
import { setting, startServices } from './support/services.mjs';
import {
	byText,
	clickButton,
	clickWhenFree,
	ensureFixture,
	openAndDraw,
	waitForStoredStrokes
} from './support/editor.mjs';

let services;
let data;

before(async () => {
	await ensureFixture();
	data = await tempDir('vantir-share-data-');
	services = await startServices(data);
});
after(async () => {
	await services?.stop();
	if (data) await rm(data, { recursive: true, force: true });
});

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
