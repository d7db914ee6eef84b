// The visible toasts, oldest first. Every part of the interface raises
// its toasts through the four kind-named operations below; the root
// layout shows them with ToastContainer.
import { writable } from 'svelte/store';
import { randomId } from '$lib/utils/randomId';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface ToastAction {
	label: string;
	onClick: () => unknown;
}

export interface Toast {
	id: string;
	type: ToastType;
	title: string;
	message?: string;
	/** Milliseconds until it removes itself; 0 keeps it until dismissed. */
	duration: number;
	dismissible: boolean;
	actions?: ToastAction[];
}

export interface ToastOptions {
	duration?: number;
	dismissible?: boolean;
	actions?: ToastAction[];
}

export type NewToast = Pick<Toast, 'type' | 'title'> & Partial<Omit<Toast, 'id'>>;

function createToastStore() {
	const { subscribe, update, set } = writable<Toast[]>([]);

	function removeToast(id: string): void {
		update((list) => (list.some((t) => t.id === id) ? list.filter((t) => t.id !== id) : list));
	}

	function addToast(toast: NewToast): string {
		const record: Toast = { id: randomId(), duration: 5000, dismissible: true, ...toast };
		update((list) => [...list, record]);
		// One timer per toast; never paused, never cancelled: removal by
		// id is idempotent, so a timer that fires after a dismissal does nothing.
		if (record.duration > 0) setTimeout(() => removeToast(record.id), record.duration);
		return record.id;
	}

	const kind =
		(type: ToastType, duration: number) =>
		(title: string, message?: string, options: ToastOptions = {}): string =>
			addToast({ type, title, message, duration, ...options });

	return {
		subscribe,
		addToast,
		removeToast,
		clearAll: () => set([]),
		success: kind('success', 5000),
		error: kind('error', 8000),
		warning: kind('warning', 6000),
		info: kind('info', 5000)
	};
}

export const toastStore = createToastStore();
