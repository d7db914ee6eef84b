import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { relative, resolve } from 'node:path';
import { root, startServices as startLocalServices } from '../../../tools/local-services.mjs';

export interface RunningServices {
	baseURL: string;
	stop: () => Promise<void>;
}

/**
 * The local services as `make run-web` starts them (tools/local-services.mjs),
 * on a free port, over a data folder of this run that goes with them.
 */
export async function startServices(extraArgs: string[] = []): Promise<RunningServices> {
	mkdirSync(resolve(root, 'out/e2e'), { recursive: true });
	const dataDir = relative(root, mkdtempSync(resolve(root, 'out/e2e/services-data-')));
	const services = await startLocalServices({ dataDir, port: 0, extraArgs }).catch((error) => {
		rmSync(resolve(root, dataDir), { recursive: true, force: true });
		throw error;
	});
	return {
		baseURL: services.url,
		stop: async () => {
			await services.stop();
			rmSync(resolve(root, dataDir), { recursive: true, force: true });
		}
	};
}
