// Light and dark theme. Dark is the class `dark` on the root element; the
// user's choice is kept under `vantirpdf-theme`, otherwise the system setting
// decides and is followed while no choice is stored.
import { writable, type Readable } from 'svelte/store';

export const THEME_STORAGE_KEY = 'vantirpdf-theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

function readStored(): string | null {
	try {
		return localStorage.getItem(THEME_STORAGE_KEY);
	} catch {
		// Storage may be blocked; then the theme only follows the system.
		return null;
	}
}

/** Dark or not for a stored value and the system setting. */
export function resolveDark(stored: string | null, systemDark: boolean): boolean {
	return stored ? stored === 'dark' : systemDark;
}

function applyClass(dark: boolean): void {
	if (typeof document === 'undefined') return;
	document.documentElement.classList.toggle('dark', dark);
}

const store = writable(false);
export const isDarkMode: Readable<boolean> = { subscribe: store.subscribe };
let current = false;
// Set once the user has chosen, even if storing the choice failed.
let chosen = false;

function set(dark: boolean): void {
	current = dark;
	store.set(dark);
	applyClass(dark);
}

/**
 * Applies the stored or system theme and follows the system while no choice
 * is stored. Returns the stop (it stops following the system).
 */
export function initTheme(): () => void {
	if (typeof window === 'undefined') return () => {};
	chosen = false;
	const media = typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
	set(resolveDark(readStored(), media?.matches ?? false));
	const follow = (e: { matches: boolean }) => {
		if (!chosen && !readStored()) set(e.matches);
	};
	media?.addEventListener?.('change', follow);
	return () => media?.removeEventListener?.('change', follow);
}

/** Flips the theme and stores the choice. */
export function toggleTheme(): void {
	const dark = !current;
	chosen = true;
	try {
		localStorage.setItem(THEME_STORAGE_KEY, dark ? 'dark' : 'light');
	} catch {
		// Not stored: the choice lasts for this page only.
	}
	set(dark);
}
