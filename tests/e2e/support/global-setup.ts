import { startServices } from './services';

// One local services process for the whole run: it serves the web build and
// the stand-ins (relays, test documents) on 127.0.0.1 at a free port.
export default async function globalSetup() {
	const services = await startServices();
	process.env.VANTIR_BASE_URL = services.baseURL;
	(globalThis as Record<string, unknown>).__vantirServices = services;
}
