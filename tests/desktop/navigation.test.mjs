// The window stays on its own origin: navigation away, foreign frames and
// requests to other hosts of our scheme are refused; links and window.open go
// to the system's handler instead (recorded by the test host's scripted
// services), and the page does not move.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { rm } from 'node:fs/promises';
import { until } from './support/webdriver.mjs';
import { startProgram, serviceLog, tempDir, ORIGIN, TESTHOST, test } from './support/host.mjs';

let program;
let session;
let work;
let logPath;
let server;
let foreign;
const requests = [];

before(async () => {
	// A foreign web origin that must never be loaded into the window.
	server = createServer((req, res) => {
		requests.push(req.url);
		res.setHeader('Content-Type', 'text/html');
		res.end(
			'<script>window.webkit.messageHandlers.vantir.postMessage(' +
				'JSON.stringify({cmd: "exit_app", args: {}}))</script>'
		);
	});
	await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
	foreign = `http://127.0.0.1:${server.address().port}`;
	work = await tempDir();
	logPath = join(work, 'services.jsonl');
	program = await startProgram({ binary: TESTHOST, env: { VANTIR_TEST_SERVICES_LOG: logPath } });
	session = program.session;
});
after(async () => {
	await program?.stop();
	server?.close();
	if (work) await rm(work, { recursive: true, force: true });
});

const opened = async () =>
	(await serviceLog(logPath)).filter((c) => c.call === 'open_uri').map((c) => c.url);

async function waitForOpened(url) {
	await until(async () => {
		const handed = await opened();
		return { ok: handed.includes(url), handed };
	}, `${url} handed to the system`);
}

// The host prints a line for each navigation it refuses: waits for `count`
// more than `before`, each one a navigation decided and refused.
const refusals = () => program.driver.log.join('').split('Refused navigation to ').length - 1;
async function waitForRefusals(before, count = 1, what = 'refusals') {
	await until(() => ({ ok: refusals() >= before + count, seen: refusals() - before }), what);
}

// Adds a link or button to the page and clicks it as the user would.
async function clickNew(html) {
	await session.execute(
		`document.getElementById('vantir-test')?.remove();
		 const box = document.createElement('div');
		 box.id = 'vantir-test';
		 box.style.cssText = 'position:fixed;top:0;left:0;z-index:99999;background:#fff;padding:8px';
		 box.innerHTML = arguments[0];
		 document.body.appendChild(box);`,
		html
	);
	await session.click(await session.find('#vantir-test > *'));
}

test('navigation away from our origin is refused', async () => {
	const start = await session.url();
	// Each is asked of the host's policy, which refuses it; a local file the
	// engine refuses itself, in the assignment, before asking anyone.
	for (const [target, asked] of [
		[`${foreign}/top`, true],
		['file:///etc/hostname', false],
		['data:text/html,<b>x</b>', true]
	]) {
		const before = refusals();
		await session.execute(`location.href = arguments[0];`, target);
		if (asked) await waitForRefusals(before, 1, target);
		const { value } = await session.evaluate(`return location.href;`);
		assert.equal(value, start, target);
	}
	assert.equal(await session.url(), start);
	assert.deepEqual(requests, []);
});

test('frames from other origins are never loaded', async () => {
	// Each frame's navigation is decided and refused before its content is read.
	const results = {};
	for (const src of [
		`${foreign}/frame`,
		'vantir-app://other/index.html',
		'data:text/html,<p id=x>x</p>'
	]) {
		const before = refusals();
		await session.execute(
			`const frame = document.createElement('iframe');
			 frame.id = 'vantir-test-frame';
			 frame.src = arguments[0];
			 document.body.appendChild(frame);`,
			src
		);
		await waitForRefusals(before);
		results[src] = await session.execute(
			`const frame = document.getElementById('vantir-test-frame');
			 let body = null;
			 try { body = frame.contentDocument ? frame.contentDocument.body?.innerHTML ?? '' : 'cross-origin'; }
			 catch (e) { body = 'cross-origin'; }
			 frame.remove();
			 return body;`
		);
	}
	const { value } = await session.evaluate(
		`const results = arguments[1];
		 // Same-origin frames still work.
		 const own = document.createElement('iframe');
		 own.src = '/robots.txt';
		 document.body.appendChild(own);
		 await new Promise((r) => (own.onload = r));
		 results.own = own.contentDocument.location.href;
		 own.remove();
		 return results;`,
		foreign,
		results
	);
	assert.equal(value[`${foreign}/frame`], '');
	assert.equal(value['vantir-app://other/index.html'], '');
	assert.equal(value['data:text/html,<p id=x>x</p>'], '');
	assert.equal(value.own, `${ORIGIN}/robots.txt`);
	assert.deepEqual(requests, [], 'the foreign server was contacted');
});

test('the bulk IPC route answers our own host only', async () => {
	const { value } = await session.evaluate(`
		const attempt = async (url) => {
			try { const r = await fetch(url, { method: 'POST' }); return 'status ' + r.status; }
			catch (e) { return 'failed'; }
		};
		return {
			other: await attempt('vantir-app://other/ipc/test_backend_detection'),
			own: await attempt('vantir-app://localhost/ipc/test_backend_detection')
		};`);
	assert.equal(value.other, 'failed');
	assert.notEqual(value.own, 'failed');
});

test('links with target _blank go to the system handler, the page stays', async () => {
	const start = await session.url();
	for (const href of [
		'https://example.org/a?b=1&c=d e',
		'mailto:someone@example.org',
		'tel:0043123456'
	]) {
		const url = new URL(href).href;
		await clickNew(`<a href="${href}" target="_blank">link</a>`);
		await waitForOpened(url);
	}
	// Links without a target leave through the navigation policy.
	await clickNew(`<a href="https://example.org/plain">plain</a>`);
	await waitForOpened('https://example.org/plain');
	// Neither scheme is handed on. Links are decided in the order they are
	// clicked: once a link clicked after it has been handed on, the file
	// link has had its turn.
	await clickNew(`<a href="file:///etc/hostname" target="_blank">file</a>`);
	await clickNew(`<a href="https://example.org/after-file" target="_blank">after</a>`);
	await waitForOpened('https://example.org/after-file');
	assert.ok(!(await opened()).some((u) => u.startsWith('file:')));
	assert.equal(await session.url(), start);
});

test('window.open hands the address to the system and opens no window', async () => {
	await session.execute(`window.__openResult = 'unset';`);
	await clickNew(
		`<button onclick="window.__openResult = window.open('https://example.org/share?text=a%20b')">share</button>`
	);
	await waitForOpened('https://example.org/share?text=a%20b');
	assert.equal(await session.execute(`return window.__openResult`), null);
});
