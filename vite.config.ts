import { sveltekit } from '@sveltejs/kit/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	plugins: [sveltekit(), svelteTesting()],
	server: { host: '127.0.0.1' },
	// Served as published: it finds its WebAssembly file beside its own module,
	// which pre-bundling would move away from it.
	optimizeDeps: { exclude: ['harfbuzzjs'] },
	test: {
		include: ['web/**/*.test.ts', 'tests/unit/**/*.test.ts'],
		environment: 'jsdom',
		setupFiles: ['tests/support/vitest-setup.ts'],
		reporters: ['default'],
		// Sized for a loaded machine: at ten times the cores in use a case that
		// takes a few seconds alone (a font embedded, a PDF read back) takes
		// ten times as long; the limit only ends one that is stuck. Set-up
		// hooks (a server started, a file's faces read) get the same.
		testTimeout: 120_000,
		hookTimeout: 120_000
	}
});
