import { fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync, tick } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toastStore } from '$lib/stores/toastStore';
import ToastContainer from './ToastContainer.svelte';
import Toggle from './Toggle.svelte';
import Tooltip from './Tooltip.svelte';
import HomeButton from './HomeButton.svelte';
import { createRawSnippet } from 'svelte';

const goto = vi.hoisted(() => vi.fn());
vi.mock('$app/navigation', () => ({ goto }));
vi.mock('$app/paths', () => ({ resolve: (p: string) => p }));

const trigger = createRawSnippet(() => ({ render: () => '<button>trigger</button>' }));

describe('ToastContainer', () => {
	beforeEach(() => {
		toastStore.clearAll();
		// jsdom has no Web Animations; the slide-in/out only needs to finish.
		Element.prototype.animate ??= function () {
			const animation = { onfinish: null as null | (() => void), cancel() {}, currentTime: 0 };
			setTimeout(() => animation.onfinish?.(), 0);
			return animation as unknown as Animation;
		};
	});

	it('shows toasts in order with role alert, close button only when dismissible', async () => {
		render(ToastContainer);
		toastStore.success('First', 'one');
		toastStore.warning('Second', 'two', { dismissible: false, duration: 0 });
		flushSync();
		const alerts = screen.getAllByRole('alert');
		expect(alerts.map((a) => a.querySelector('.toast-title')?.textContent)).toEqual([
			'First',
			'Second'
		]);
		expect(alerts[0].getAttribute('aria-live')).toBe('assertive');
		expect(alerts[0].getAttribute('aria-atomic')).toBe('true');
		expect(alerts[0].querySelector('[aria-label="Close"]')).not.toBeNull();
		expect(alerts[1].querySelector('[aria-label="Close"]')).toBeNull();

		await fireEvent.click(alerts[0].querySelector('[aria-label="Close"]')!);
		expect(get(toastStore).map((t) => t.title)).toEqual(['Second']);
	});

	it('takes the focus when it appears, but never from a field the user is typing into', () => {
		render(ToastContainer);
		toastStore.info('First', 'one');
		flushSync();
		expect(document.activeElement?.getAttribute('role')).toBe('alert');

		const field = document.createElement('textarea');
		document.body.append(field);
		field.focus();
		toastStore.info('Second', 'two');
		flushSync();
		expect(document.activeElement).toBe(field);
		field.remove();
	});

	it('every kind shares one look; only the icon tells success, warning and failure apart', () => {
		render(ToastContainer);
		toastStore.success('Saved', 'ok');
		toastStore.warning('Careful', 'hm');
		toastStore.error('Failed', 'no');
		toastStore.info('Note', 'fyi');
		flushSync();
		const alerts = screen.getAllByRole('alert');
		const looks = alerts.map((a) => a.className);
		expect(new Set(looks).size).toBe(1);
		const iconBoxes = alerts.map((a) => a.querySelector('[data-icon]')!);
		expect(new Set(iconBoxes.map((i) => i.className)).size).toBe(1);
		expect(iconBoxes.map((i) => i.getAttribute('data-icon'))).toEqual([
			'success',
			'warning',
			'error',
			'info'
		]);
		// The icons themselves differ: a failure never shows the success mark.
		const drawings = iconBoxes.map((i) => i.querySelector('svg')!.getAttribute('class'));
		expect(new Set(drawings).size).toBe(4);
		expect(drawings[2]).toMatch(/circle-x/);
		expect(drawings[0]).toMatch(/circle-check/);
	});

	it('an action runs and dismisses; a throwing action leaves the toast up', async () => {
		render(ToastContainer);
		const ran = vi.fn(async () => {
			await new Promise(() => {}); // never settles: not awaited
		});
		toastStore.error('Async', 'a', { duration: 0, actions: [{ label: 'Go', onClick: ran }] });
		toastStore.error('Throws', 'b', {
			duration: 0,
			actions: [
				{
					label: 'Boom',
					onClick: () => {
						throw new Error('handler failed');
					}
				}
			]
		});
		flushSync();
		await fireEvent.click(screen.getByRole('button', { name: 'Go' }));
		expect(ran).toHaveBeenCalledOnce();
		expect(get(toastStore).map((t) => t.title)).toEqual(['Throws']);

		const onError = (e: ErrorEvent) => e.preventDefault();
		window.addEventListener('error', onError);
		try {
			await fireEvent.click(screen.getByRole('button', { name: 'Boom' }));
		} catch {
			// the handler's own failure
		} finally {
			window.removeEventListener('error', onError);
		}
		expect(get(toastStore).map((t) => t.title)).toEqual(['Throws']);
	});
});

describe('Toggle', () => {
	it.each([
		['sm', 'translate-x-4'],
		['md', 'translate-x-5'],
		['lg', 'translate-x-7']
	] as const)('size %s moves the thumb by %s when on', async (size, travel) => {
		const onchange = vi.fn();
		render(Toggle, { size, onchange, ariaLabel: 'Password' });
		const sw = screen.getByRole('switch', { name: 'Password' });
		expect(sw.getAttribute('aria-checked')).toBe('false');
		await fireEvent.click(sw);
		expect(sw.getAttribute('aria-checked')).toBe('true');
		expect(sw.querySelector('.toggle-thumb')!.className).toContain(travel);
		expect(onchange).toHaveBeenLastCalledWith(true);
		await fireEvent.click(sw);
		expect(onchange).toHaveBeenLastCalledWith(false);
	});

	it('ignores clicks while disabled', async () => {
		const onchange = vi.fn();
		render(Toggle, { disabled: true, checked: true, onchange });
		const sw = screen.getByRole('switch', { name: 'Toggle switch' });
		sw.removeAttribute('disabled'); // even a click that gets through
		await fireEvent.click(sw);
		expect(sw.getAttribute('aria-checked')).toBe('true');
		expect(onchange).not.toHaveBeenCalled();
	});
});

describe('Tooltip', () => {
	beforeEach(() => vi.useFakeTimers());
	afterEach(() => vi.useRealTimers());

	const bubble = () => document.querySelector('[role="tooltip"]');

	it('shows after the delay and not when left earlier', async () => {
		const { container } = render(Tooltip, { content: 'Undo', children: trigger });
		const wrap = container.querySelector('.tooltip-container')!;
		await fireEvent.mouseEnter(wrap);
		vi.advanceTimersByTime(499);
		await fireEvent.mouseLeave(wrap);
		vi.advanceTimersByTime(1000);
		await tick();
		expect(bubble()).toBeNull();

		await fireEvent.mouseEnter(wrap);
		vi.advanceTimersByTime(500);
		await tick();
		expect(bubble()?.textContent?.trim()).toBe('Undo');
		await fireEvent.mouseLeave(wrap);
		vi.advanceTimersByTime(0);
		await tick();
		expect(bubble()).toBeNull();
	});

	it('never shows blank content or while disabled', async () => {
		for (const props of [{ content: '   ' }, { content: 'x', disabled: true }]) {
			const { container, unmount } = render(Tooltip, { ...props, children: trigger });
			await fireEvent.focusIn(container.querySelector('.tooltip-container')!);
			vi.advanceTimersByTime(2000);
			await tick();
			expect(bubble()).toBeNull();
			unmount();
		}
	});

	it('aligns to the trigger near the left edge', async () => {
		const { container } = render(Tooltip, { content: 'A long tooltip text', children: trigger });
		const wrap = container.querySelector('.tooltip-container') as HTMLElement;
		wrap.getBoundingClientRect = () => ({ left: 2, width: 20, top: 0, height: 20 }) as DOMRect;
		const rect = HTMLElement.prototype.getBoundingClientRect;
		HTMLElement.prototype.getBoundingClientRect = function () {
			return this.getAttribute('role') === 'tooltip'
				? ({ left: 0, width: 120, top: 0, height: 20 } as DOMRect)
				: rect.call(this);
		};
		try {
			await fireEvent.mouseEnter(wrap);
			await vi.advanceTimersByTimeAsync(500);
			await tick();
			await tick();
			expect(wrap.className).toContain('near-left-edge');
		} finally {
			HTMLElement.prototype.getBoundingClientRect = rect;
		}
	});
});

describe('HomeButton', () => {
	it.each([
		[{}, ['absolute', 'top-16', 'left-4'], ['left-52']],
		[
			{ position: 'static', showThumbnails: true },
			['top-16', 'left-52'],
			['static', 'absolute', 'left-4']
		],
		[
			{ position: 'fixed', positionClasses: 'bottom-4', additionalClasses: 'z-40' },
			['fixed', 'bottom-4', 'z-40'],
			['top-16']
		]
	])('props %o carry %o and not %o', (props, present, absent) => {
		render(HomeButton, props);
		const button = screen.getByRole('button', { name: 'Go back to home' });
		const classes = button.className.split(/\s+/);
		for (const c of present) expect(classes).toContain(c);
		for (const c of absent) expect(classes).not.toContain(c);
		expect(button.textContent).toContain('Home');
	});

	it('navigates home', async () => {
		render(HomeButton);
		await fireEvent.click(screen.getByRole('button', { name: 'Go back to home' }));
		expect(goto).toHaveBeenCalledWith('/');
	});
});
