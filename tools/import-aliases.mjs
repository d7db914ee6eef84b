// The module aliases SvelteKit gives the web side (`$lib` and any of
// svelte.config.js's own), as a bundler's `resolve` section:
// dependency-cruiser (.dependency-cruiser.cjs) resolves imports with it.
import { join, resolve } from 'node:path';
import svelteConfig from '../svelte.config.js';

const root = resolve(import.meta.dirname, '..');
const files = svelteConfig.kit?.files ?? {};

export default {
	resolve: {
		alias: {
			$lib: resolve(root, files.lib ?? join(files.src ?? 'src', 'lib')),
			...Object.fromEntries(
				Object.entries(svelteConfig.kit?.alias ?? {}).map(([name, path]) => [
					name,
					resolve(root, path)
				])
			)
		}
	}
};
