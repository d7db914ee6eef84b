// The local services as the desktop tests start them: the program the build
// made, on the port the build's backend address names, with the build's
// settings files. Tests that start them run in a network namespace of their
// own (CTest sees to it), where that port is free.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

const SERVICES = process.env.VANTIR_SERVICES ?? 'out/cmake/services/vantir-services';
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

/** Starts the services over `dataDir` with further options; resolves once they answer. */
export async function startServices(dataDir, options = []) {
	assert.equal(
		await answers(servicesPort),
		false,
		`port ${servicesPort} of the build's backend is taken: run this test in a network namespace of its own`
	);
	const services = spawn(
		SERVICES,
		[
			'--web-root',
			'build',
			'--port',
			String(servicesPort),
			'--data-dir',
			dataDir,
			...options,
			...SETTINGS.flatMap((f) => ['--settings', f])
		],
		{ stdio: ['ignore', 'ignore', 'inherit'] }
	);
	for (let i = 0; i < 200 && !(await answers(servicesPort)); i++) await sleep(50);
	assert.ok(await answers(servicesPort), 'the services program did not start');
	return services;
}
