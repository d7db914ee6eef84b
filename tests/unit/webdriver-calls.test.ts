// @vitest-environment node
// A WebDriver call that gets no answer fails in bounded time, naming the call
// and what could be learnt of the window, instead of waiting silently.
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Driver, Session, WebDriverHang } from '../desktop/support/webdriver.mjs';

let server: Server;
let base: string;
beforeAll(async () => {
	// Takes every request and never answers, as a stuck driver does.
	server = createServer(() => {});
	await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
	const address = server.address() as { port: number };
	base = `http://127.0.0.1:${address.port}`;
});
afterAll(() => {
	server.closeAllConnections();
	server.close();
});

describe('WebDriver calls', () => {
	it('a script call that never answers fails within its limit, naming the step and the window', async () => {
		const driver = new Driver(base, null, []);
		driver.callTimeout = 300;
		const session = new Session(driver, 'stuck');
		const started = Date.now();
		const failure = await session
			.evaluate('await somethingSlow();\nreturn 1;')
			.then(() => null)
			.catch((error: Error) => error);
		expect(failure).toBeInstanceOf(WebDriverHang);
		expect(failure!.message).toContain(
			'WebDriver gave no answer within 300 ms to: POST /execute/async " await somethingSlow(); return 1;'
		);
		expect(failure!.message).toMatch(/window title: \(no answer: WebDriver gave no answer/);
		expect(failure!.message).toMatch(/window URL: \(no answer/);
		expect(failure!.message).toMatch(/screenshot: \(no answer/);
		// the call and the three questions about the window, each bounded
		expect(Date.now() - started).toBeLessThan(10_000);
		expect(driver.current).toBeUndefined();
	});

	it('a wait whose poll hangs ends at once, saying what it waited for', async () => {
		const driver = new Driver(base, null, []);
		driver.callTimeout = 300;
		const session = new Session(driver, 'stuck');
		await expect(
			session.waitFor('return false', { timeout: 60_000, what: 'the share link' })
		).rejects.toThrow(/^while waiting for: the share link\nWebDriver gave no answer within 300 ms/);
	});

	it('a driver that never answers fails the start within its limit, with its output', async () => {
		// Says where it listens before anything else (a shell starts in a moment
		// even on a loaded machine, where Node's own start can outlast the short
		// limit below), then takes every request on that port without answering.
		const dir = mkdtempSync(join(tmpdir(), 'vantir-stuck-driver-'));
		const fake = join(dir, 'stuck-driver');
		writeFileSync(
			fake,
			`#!/bin/sh
port=\${1#--port=}
echo "stuck driver on $port" >&2
exec ${JSON.stringify(process.execPath)} -e "require('node:http').createServer(() => {}).listen($port, '127.0.0.1')"
`
		);
		chmodSync(fake, 0o755);
		const started = Date.now();
		try {
			const outcome = await Driver.start(
				{},
				{ binary: fake, readyTimeout: 3000, attempts: 2 }
			).then(
				async (driver: Driver) => {
					await driver.stop();
					return null;
				},
				(error: Error) => error
			);
			expect(outcome).toBeInstanceOf(Error);
			expect(outcome!.message).toContain(`${fake} did not answer within 3000 ms in 2 tries`);
			expect(outcome!.message).toMatch(/stuck driver on \d+[^]*---[^]*stuck driver on \d+/);
			expect(Date.now() - started).toBeLessThan(20_000);
		} finally {
			rmSync(dir, { recursive: true, force: true });
		}
	}, 60_000);
});
