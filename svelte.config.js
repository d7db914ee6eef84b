import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';
import { existsSync, readFileSync } from 'node:fs';

// Build settings: the environment wins, then .env, then the neutral defaults
// of .env.example, so a fresh clone builds without any file of its own.
for (const file of ['.env', '.env.example']) {
	if (!existsSync(file)) continue;
	for (const line of readFileSync(file, 'utf8').split('\n')) {
		const m = /^\s*(PUBLIC_[A-Z0-9_]+)\s*=\s*(.*)\s*$/.exec(line);
		if (m && process.env[m[1]] === undefined) process.env[m[1]] = m[2];
	}
}

const webOut = process.env.VANTIR_WEB_OUT ?? 'build';

/** @type {import('@sveltejs/kit').Config} */
const config = {
	preprocess: vitePreprocess(),
	kit: {
		// VANTIR_WEB_OUT / VANTIR_KIT_OUT let parallel builds keep apart.
		// Brotli and gzip copies beside each text file, for the browser version's
		// server to send to browsers that accept them.
		adapter: adapter({
			pages: webOut,
			assets: webOut,
			fallback: 'index.html',
			strict: false,
			precompress: true
		}),
		outDir: process.env.VANTIR_KIT_OUT ?? '.svelte-kit',
		files: {
			src: 'web',
			assets: 'web/static'
		},
		env: { publicPrefix: 'PUBLIC_' }
	}
};

export default config;
