// The local services for the desktop tests: started as `make run-web` starts
// them, on the port the build's backend address names, where the program looks
// for them. Tests that start them run in a network namespace of their own
// (CTest sees to it), where that port is free.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { startServices as startLocalServices } from '../../../tools/local-services.mjs';

const SETTINGS = ['.env', '.env.example'].filter((f) => existsSync(f));

/** A build setting as the web build read it (.env first, then .env.example). */
export function setting(name) {
	for (const file of SETTINGS) {
		const line = readFileSync(file, 'utf8')
			.split('\n')
			.find((l) => l.startsWith(`${name}=`));
		if (line) return line.slice(name.length + 1).trim();
	}
	return undefined;
}

/** The port of the build's backend address, where the program looks for the services. */
export const servicesPort = Number(
	new URL(process.env.PUBLIC_APPWRITE_ENDPOINT ?? setting('PUBLIC_APPWRITE_ENDPOINT')).port
);

const answers = (port) =>
	new Promise((resolve) => {
		const socket = connect(port, '127.0.0.1', () => {
			socket.destroy();
			resolve(true);
		});
		socket.on('error', () => resolve(false));
	});

/**
 * Starts the services as `make run-web` does (tools/local-services.mjs), over
 * `dataDir` with further options, on the build's backend port; resolves once
 * they answer, with `{ url, stop }`.
 */
export async function startServices(dataDir, options = []) {
	assert.equal(
		await answers(servicesPort),
		false,
		`port ${servicesPort} of the build's backend is taken: run this test in a network namespace of its own`
	);
	return startLocalServices({ dataDir, port: servicesPort, extraArgs: options });
}
