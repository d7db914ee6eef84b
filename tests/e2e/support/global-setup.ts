import { startServices } from './services';
import { relative } from 'node:path';
import { hostRules } from './build-settings';
import { fixturesDir, makeFixtures } from '../../fixtures/make-fixtures.mjs';
import { root } from '../../../tools/local-services.mjs';

// One local services process for the whole run: it serves the web build and
// the stand-ins (relays, test documents, backend) on 127.0.0.1 at a free port.
export default async function globalSetup() {
	// Test documents (good and bad inputs) are generated, not committed.
	await makeFixtures();
	// Started as `make run-web` starts them (its options, paths relative to
	// the repository: settings files, search index, web root), plus the test
	// documents, served at /docs/cors/ and /docs/nocors/ (link tests).
	const services = await startServices([
		'--test-docs',
		relative(root, fixturesDir),
		// Link journeys name the test documents at "localhost": the relays fetch
		// public hosts only, so this local name is allowed explicitly.
		'--allow-test-host',
		'localhost'
	]);
	process.env.VANTIR_BASE_URL = services.baseURL;
	// The build names the backend and the share links at a fixed address; the
	// browser is told to reach that address at this run's services instead.
	process.env.VANTIR_HOST_RULES = hostRules(services.baseURL);
	(globalThis as Record<string, unknown>).__vantirServices = services;
}
