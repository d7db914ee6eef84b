import { fireEvent, render, screen } from '@testing-library/svelte';
import { readFileSync } from 'node:fs';
import { describe, expect, it, vi } from 'vitest';
import { AUTHOR } from '$lib/config';
import { APP_VERSION, getFormattedVersion } from '$lib/utils/desktop/version';
import Footer from './Footer.svelte';
import HelpButton from './HelpButton.svelte';
import KeyboardShortcuts from '../dialogs/KeyboardShortcuts.svelte';

describe('HelpButton', () => {
	it.each([
		[{}, []],
		[
			{ position: 'absolute', positionClasses: 'bottom-4 left-4' },
			['absolute', 'bottom-4', 'left-4']
		],
		[{ showOnDesktopOnly: true, additionalClasses: 'extra' }, ['hidden', 'lg:flex', 'extra']]
	])('%o adds %o after the base classes, in order', (props, tail) => {
		render(HelpButton, props);
		const classes = screen
			.getByRole('button', { name: 'Show keyboard shortcuts' })
			.className.split(' ');
		expect(classes.slice(classes.length - tail.length)).toEqual(tail);
		expect(classes).not.toContain('static');
	});
});

describe('Footer', () => {
	it('shows the version badge and opens the help; nothing in focus mode', async () => {
		const help = vi.fn();
		const { unmount } = render(Footer, { getFormattedVersion, onhelpclick: help });
		expect(screen.getByTestId('version-badge').textContent).toBe('v2.19.3');
		await fireEvent.click(screen.getByRole('button', { name: 'Show keyboard shortcuts' }));
		expect(help).toHaveBeenCalledTimes(1);
		expect(screen.queryByRole('button', { name: 'View source code' })).toBeNull();
		unmount();

		render(Footer, { getFormattedVersion, focusMode: true });
		expect(screen.queryByTestId('version-badge')).toBeNull();
		expect(screen.queryByRole('button', { name: 'Show social media links' })).toBeNull();
	});

	it('the credit overlay: Enter and Space toggle it, Escape closes it, focus leaving closes it', async () => {
		render(Footer, { getFormattedVersion, showSourceLink: true });
		const credit = screen.getByRole('button', { name: 'Show social media links' });
		expect(credit.textContent).toContain(AUTHOR.name);
		const open = () => credit.getAttribute('aria-expanded');
		await fireEvent.keyDown(credit, { key: 'Enter' });
		expect(open()).toBe('true');
		expect(screen.getByText('CONNECT WITH ME')).toBeTruthy();
		await fireEvent.keyDown(credit, { key: ' ' });
		expect(open()).toBe('false');
		await fireEvent.keyDown(credit, { key: ' ' });
		await fireEvent.keyDown(credit, { key: 'Escape' });
		expect(open()).toBe('false');

		await fireEvent.focusIn(credit);
		expect(open()).toBe('true');
		const profile = screen.getAllByRole('button', { name: /profile/ })[0];
		await fireEvent.focusOut(credit, { relatedTarget: profile });
		expect(open()).toBe('true');
		const source = screen.getByRole('button', { name: 'View source code' });
		await fireEvent.focusOut(profile, { relatedTarget: source });
		expect(open()).toBe('false');
	});
});

describe('KeyboardShortcuts', () => {
	it('lists every category; closes on Escape anywhere and on the backdrop, not on the panel', async () => {
		const onclose = vi.fn();
		render(KeyboardShortcuts, { isOpen: true, onclose });
		expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent?.trim())).toEqual([
			'Navigation',
			'Drawing Tools',
			'Actions',
			'View',
			'Help'
		]);
		await fireEvent.click(screen.getByRole('dialog'));
		expect(onclose).not.toHaveBeenCalled();
		await fireEvent.keyDown(document, { key: 'Escape' });
		expect(onclose).toHaveBeenCalledTimes(1);
		expect(screen.queryByText('Keyboard Shortcuts')).toBeNull();
	});

	it('the backdrop and the close button close it', async () => {
		for (const name of ['Close modal overlay', 'Close modal']) {
			const onclose = vi.fn();
			const { unmount } = render(KeyboardShortcuts, { isOpen: true, onclose });
			await fireEvent.click(screen.getByRole('button', { name }));
			expect(onclose, name).toHaveBeenCalledTimes(1);
			unmount();
		}
	});
});

it('the version shown is the program version of the desktop configuration', () => {
	const config = JSON.parse(readFileSync('config/vantir.conf.json', 'utf8'));
	expect(APP_VERSION).toBe(config.version);
	expect(getFormattedVersion()).toBe(`v${config.version}`);
});
