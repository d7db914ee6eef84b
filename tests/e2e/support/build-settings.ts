import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';

const root = resolve(import.meta.dirname, '../../..');

/** The settings files the web build read, in their order of precedence. */
export const settingsFiles = ['.env', '.env.example']
	.map((f) => resolve(root, f))
	.filter((f) => existsSync(f));

/** A build setting as the web build saw it: the environment, then .env, then .env.example. */
export function buildSetting(name: string): string | undefined {
	if (process.env[name] !== undefined) return process.env[name];
	for (const file of settingsFiles) {
		for (const line of readFileSync(file, 'utf8').split('\n')) {
			const m = /^\s*(PUBLIC_[A-Z0-9_]+)\s*=\s*(.*?)\s*$/.exec(line);
			if (m && m[1] === name) return m[2];
		}
	}
	return undefined;
}

/**
 * Chromium host rules that send the addresses baked into the build (the
 * backend endpoint and the public site origin, 127.0.0.1:5173 by default) to
 * the services started for this run, so parallel runs and a running
 * `make run-web` never meet.
 */
export function hostRules(servicesBaseURL: string): string {
	const target = new URL(servicesBaseURL).host;
	const hosts = new Set<string>();
	for (const name of ['PUBLIC_APPWRITE_ENDPOINT', 'PUBLIC_SITE_ORIGIN']) {
		const value = buildSetting(name);
		if (!value) continue;
		const url = new URL(value);
		hosts.add(url.port ? url.host : `${url.hostname}:${url.protocol === 'https:' ? 443 : 80}`);
	}
	return [...hosts].map((h) => `MAP ${h} ${target}`).join(', ');
}
