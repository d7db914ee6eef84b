// Thin page-side wrappers over the native bridge that the desktop host
// injects (window.__VANTIR_INTERNALS__, defined by src/shell/bridge/bridge.js).
// Outside the desktop program there is no bridge: `invoke` and `listen`
// reject with a plain text, like every native failure.

export interface NativeEvent<T = unknown> {
	event: string;
	id: number;
	payload: T;
}

export type UnlistenFn = () => void;

interface BridgeChannel {
	id: number;
	onmessage: (message: unknown) => void;
	toJSON(): string;
}

export interface VantirInternals {
	invoke(cmd: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown>;
	transformCallback(fn: (data: unknown) => void, once?: boolean): number;
	unregisterCallback(id: number): void;
	runCallback(id: number, data: unknown): void;
	Channel: new (onmessage?: (message: unknown) => void) => BridgeChannel;
	metadata: { currentWindow: { label: string } };
}

declare global {
	interface Window {
		__VANTIR_INTERNALS__?: VantirInternals;
		__VANTIR_EVENT_PLUGIN_INTERNALS__?: {
			unregisterListener(event: string, eventId: number): void;
		};
	}
}

const NO_BRIDGE = 'Native bridge is not available';

function internals(): VantirInternals | undefined {
	return typeof window === 'undefined' ? undefined : window.__VANTIR_INTERNALS__;
}

/** Calls a native command; rejects with the command's error text (a string). */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
	const bridge = internals();
	if (!bridge) return Promise.reject(NO_BRIDGE);
	return bridge.invoke(cmd, args) as Promise<T>;
}

/**
 * Registers `handler` for the native event `event` from any source. Resolves,
 * once registered, with a function that removes the registration.
 */
export async function listen<T = unknown>(
	event: string,
	handler: (event: NativeEvent<T>) => void
): Promise<UnlistenFn> {
	const bridge = internals();
	if (!bridge) throw NO_BRIDGE;
	const handlerId = bridge.transformCallback((data) => handler(data as NativeEvent<T>));
	let eventId: number;
	try {
		eventId = (await bridge.invoke('plugin:event|listen', {
			event,
			target: { kind: 'Any' },
			handler: handlerId
		})) as number;
	} catch (e) {
		bridge.unregisterCallback(handlerId);
		throw e;
	}
	return () => {
		window.__VANTIR_EVENT_PLUGIN_INTERNALS__?.unregisterListener(event, eventId);
		bridge.invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
	};
}

/**
 * Ordered message channel for streamed replies: pass it inside a command's
 * argument record; messages reach `onmessage` strictly in the host's order.
 */
export class Channel<T = unknown> {
	#inner: BridgeChannel;

	constructor(onmessage?: (message: T) => void) {
		const bridge = internals();
		if (!bridge) throw new Error(NO_BRIDGE);
		this.#inner = new bridge.Channel(onmessage as (message: unknown) => void);
	}

	get id(): number {
		return this.#inner.id;
	}

	set onmessage(fn: (message: T) => void) {
		this.#inner.onmessage = fn as (message: unknown) => void;
	}

	get onmessage(): (message: T) => void {
		return this.#inner.onmessage as (message: T) => void;
	}

	toJSON(): string {
		return this.#inner.toJSON();
	}
}
