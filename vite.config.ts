import { sveltekit } from '@sveltejs/kit/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	plugins: [sveltekit(), svelteTesting()],
	server: { host: '127.0.0.1' },
	test: {
		include: ['web/**/*.test.ts', 'tests/unit/**/*.test.ts'],
		environment: 'jsdom',
		setupFiles: ['tests/support/vitest-setup.ts'],
		reporters: ['default'],
		// Generous: a 2-core CI machine runs jsdom suites far slower than a workstation.
		testTimeout: 30_000
	}
});
