import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { toastStore } from './toastStore';

describe('toastStore', () => {
	beforeEach(() => {
		vi.useFakeTimers();
		toastStore.clearAll();
	});
	afterEach(() => vi.useRealTimers());

	it('gives each kind its default lifetime and lets options replace it', () => {
		const made = {
			success: toastStore.success('S', 'm'),
			info: toastStore.info('I', 'm'),
			warning: toastStore.warning('W', 'm'),
			error: toastStore.error('E', 'm'),
			sticky: toastStore.error('E0', 'm', { duration: 0, dismissible: false })
		};
		const byId = new Map(get(toastStore).map((t) => [t.id, t]));
		expect(byId.get(made.success)).toMatchObject({ type: 'success', duration: 5000 });
		expect(byId.get(made.info)).toMatchObject({ type: 'info', duration: 5000 });
		expect(byId.get(made.warning)).toMatchObject({ type: 'warning', duration: 6000 });
		expect(byId.get(made.error)).toMatchObject({
			type: 'error',
			duration: 8000,
			dismissible: true
		});
		expect(byId.get(made.sticky)).toMatchObject({ duration: 0, dismissible: false });
		expect(made.success).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-/);

		const titles = () => get(toastStore).map((t) => t.title);
		expect(titles()).toEqual(['S', 'I', 'W', 'E', 'E0']);
		vi.advanceTimersByTime(4999);
		expect(titles()).toEqual(['S', 'I', 'W', 'E', 'E0']);
		vi.advanceTimersByTime(1);
		expect(titles()).toEqual(['W', 'E', 'E0']);
		vi.advanceTimersByTime(1000);
		expect(titles()).toEqual(['E', 'E0']);
		vi.advanceTimersByTime(2000);
		expect(titles()).toEqual(['E0']);
		vi.advanceTimersByTime(60 * 60 * 1000);
		expect(titles()).toEqual(['E0']); // duration 0 never expires
	});

	it('removes by id only, keeps order, and survives a timer after a manual removal', () => {
		const a = toastStore.info('a', '');
		const b = toastStore.info('b', '', { duration: 3000 });
		toastStore.info('c', '');
		toastStore.removeToast(b);
		expect(get(toastStore).map((t) => t.title)).toEqual(['a', 'c']);
		const before = get(toastStore);
		toastStore.removeToast('not-there');
		expect(get(toastStore)).toBe(before); // unchanged, not even re-published
		vi.advanceTimersByTime(3000); // b's timer finds nothing
		expect(get(toastStore).map((t) => t.title)).toEqual(['a', 'c']);
		toastStore.removeToast(a);
		toastStore.clearAll();
		expect(get(toastStore)).toEqual([]);
		vi.advanceTimersByTime(10_000);
		expect(get(toastStore)).toEqual([]);
	});

	it('addToast fills the defaults and keeps given fields', () => {
		const onClick = vi.fn();
		const id = toastStore.addToast({
			type: 'warning',
			title: 't',
			actions: [{ label: 'Go', onClick }]
		});
		expect(get(toastStore)).toEqual([
			{
				id,
				type: 'warning',
				title: 't',
				duration: 5000,
				dismissible: true,
				actions: [{ label: 'Go', onClick }]
			}
		]);
	});
});
