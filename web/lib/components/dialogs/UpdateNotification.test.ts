import { render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { updateStore } from '$lib/stores/updateStore';
import UpdateNotification from './UpdateNotification.svelte';

const panel = () => screen.queryByTestId('update-panel');

describe('UpdateNotification', () => {
	beforeEach(() => {
		vi.useFakeTimers();
		updateStore.reset();
	});
	afterEach(() => {
		vi.useRealTimers();
		updateStore.reset();
	});

	it('hides a completed update 5 s later', () => {
		render(UpdateNotification);
		updateStore.setAvailable(true, '2.20.0');
		updateStore.setCompleted(true);
		flushSync();
		expect(panel()?.textContent).toContain('Update Complete!');
		vi.advanceTimersByTime(5000);
		flushSync();
		expect(panel()).toBeNull();
	});

	// The old flow marked the update complete when the download finished; the
	// refusal that followed was then wiped by the complete state's timer.
	it('keeps a failure that follows a complete mark until it is dismissed', () => {
		render(UpdateNotification);
		updateStore.setAvailable(true, '2.20.0');
		updateStore.setCompleted(true);
		flushSync();
		updateStore.setError("Failed to install update: the update's signature does not match");
		flushSync();
		expect(panel()?.textContent).not.toContain('Update Complete!');
		expect(panel()?.textContent).toContain('Update Failed');
		vi.advanceTimersByTime(60_000);
		flushSync();
		expect(panel()?.textContent).toContain('Update Failed');
		screen.getByRole('button', { name: 'Dismiss' }).click();
		flushSync();
		expect(panel()).toBeNull();
	});
});
