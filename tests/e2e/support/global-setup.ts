import { startServices } from './services';
import { fixturesDir, makeFixtures } from '../../fixtures/make-fixtures.mjs';

// One local services process for the whole run: it serves the web build and
// the stand-ins (relays, test documents) on 127.0.0.1 at a free port.
export default async function globalSetup() {
	// Test documents (good and bad inputs) are generated, not committed.
	await makeFixtures();
	// The same documents are served at /docs/cors/ and /docs/nocors/ (link tests).
	const services = await startServices(['--test-docs', fixturesDir]);
	process.env.VANTIR_BASE_URL = services.baseURL;
	(globalThis as Record<string, unknown>).__vantirServices = services;
}
