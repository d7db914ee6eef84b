import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import * as theme from './theme';

// Each case starts the theme as a page load does.
let stop: (() => void) | null = null;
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
	stop?.();
	stop = theme.initTheme();
	return theme;
}

const rootDark = () => document.documentElement.classList.contains('dark');

beforeEach(() => {
	localStorage.clear();
	document.documentElement.classList.remove('dark');
});
afterEach(() => {
	stop?.();
	stop = null;
	vi.unstubAllGlobals();
});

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
		const shown = await loadTheme();
		expect(get(shown.isDarkMode)).toBe(dark);
		expect(rootDark()).toBe(dark);
	});

	it('follows the system until the user chooses, also after a reload', async () => {
		const setSystem = mockSystem(true);
		const shown = await loadTheme();
		expect(get(shown.isDarkMode)).toBe(true);
		setSystem(false);
		expect(get(shown.isDarkMode)).toBe(false);
		expect(rootDark()).toBe(false);

		shown.toggleTheme();
		expect(get(shown.isDarkMode)).toBe(true);
		expect(rootDark()).toBe(true);
		expect(localStorage.getItem('vantirpdf-theme')).toBe('dark');
		setSystem(false);
		expect(get(shown.isDarkMode)).toBe(true);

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
