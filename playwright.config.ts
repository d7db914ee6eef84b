import { defineConfig } from '@playwright/test';
import { availableParallelism } from 'node:os';

// The browser is Debian's Chromium; a test tool's own browser download is never used.
export default defineConfig({
	testDir: 'tests/e2e',
	fullyParallel: true,
	// Each journey renders PDFs in its own browser: more than one per two cores
	// only makes every journey slower.
	workers: Math.max(2, Math.min(4, Math.floor(availableParallelism() / 2))),
	// One retry keeps a loaded CI machine from failing a landing on a timing
	// hiccup; a test that passes only on its retry is still listed as flaky in
	// the run's summary, to be mended.
	retries: 1,
	timeout: 60_000,
	// A check waits for its condition up to this long: at a load of several
	// times the cores, a page that answers in a second when idle can take ten.
	// A check whose limit is part of what it proves sets its own.
	expect: { timeout: 20_000 },
	reporter: [['list'], ['json', { outputFile: 'out/test-results/playwright.json' }]],
	globalSetup: './tests/e2e/support/global-setup.ts',
	globalTeardown: './tests/e2e/support/global-teardown.ts',
	use: {
		baseURL: process.env.VANTIR_BASE_URL,
		trace: 'off',
		launchOptions: {
			executablePath: '/usr/bin/chromium',
			args: [
				'--no-sandbox',
				'--disable-gpu',
				'--disable-quic',
				'--no-first-run',
				'--disable-background-networking',
				'--disable-component-update',
				'--disable-sync',
				// Set by the global set-up: the build's fixed backend and site
				// address lead to this run's services (see support/build-settings.ts).
				...(process.env.VANTIR_HOST_RULES
					? [`--host-resolver-rules=${process.env.VANTIR_HOST_RULES}`]
					: [])
			]
		}
	}
});
