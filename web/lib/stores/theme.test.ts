import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

// The theme store applies itself when first loaded; each case loads a fresh copy.
function mockSystem(dark: boolean) {
	const listeners: ((e: { matches: boolean }) => void)[] = [];
	const media = {
		matches: dark,
		addEventListener: (_: string, fn: (e: { matches: boolean }) => void) => listeners.push(fn)
	};
	vi.stubGlobal('matchMedia', () => media);
	window.matchMedia = (() => media) as unknown as typeof window.matchMedia;
	return (next: boolean) => {
		media.matches = next;
		listeners.forEach((fn) => fn({ matches: next }));
	};
}

async function loadTheme() {
	vi.resetModules();
	return import('./theme');
}

const rootDark = () => document.documentElement.classList.contains('dark');

beforeEach(() => {
	localStorage.clear();
	document.documentElement.classList.remove('dark');
});
afterEach(() => vi.unstubAllGlobals());

describe('theme start-up', () => {
	it.each([
		[null, false, false],
		[null, true, true],
		['', true, true],
		['dark', false, true],
		['light', true, false],
		['DARK', true, false],
		['blue', true, false]
	])('stored %j with a dark system %s → dark %s', async (stored, system, dark) => {
		if (stored !== null) localStorage.setItem('vantirpdf-theme', stored);
		mockSystem(system);
		const theme = await loadTheme();
		expect(get(theme.isDarkMode)).toBe(dark);
		expect(rootDark()).toBe(dark);
	});

	it('follows the system until the user chooses, also after a reload', async () => {
		const setSystem = mockSystem(true);
		const theme = await loadTheme();
		expect(get(theme.isDarkMode)).toBe(true);
		setSystem(false);
		expect(get(theme.isDarkMode)).toBe(false);
		expect(rootDark()).toBe(false);

		theme.toggleTheme();
		expect(get(theme.isDarkMode)).toBe(true);
		expect(rootDark()).toBe(true);
		expect(localStorage.getItem('vantirpdf-theme')).toBe('dark');
		setSystem(false);
		expect(get(theme.isDarkMode)).toBe(true);

		// "Reload": a fresh module with the stored choice and a light system.
		const setAgain = mockSystem(false);
		const reloaded = await loadTheme();
		expect(get(reloaded.isDarkMode)).toBe(true);
		setAgain(true);
		reloaded.toggleTheme();
		expect(get(reloaded.isDarkMode)).toBe(false);
		expect(localStorage.getItem('vantirpdf-theme')).toBe('light');
	});
});
