// A canvas stand-in for unit tests: jsdom has no 2-D context. The context
// records every call and every style assignment, in order, so tests can read
// what would have been drawn.

export interface CanvasCall {
	name: string;
	args: unknown[];
	/** Style at the time of the call (for stroke/fill). */
	style?: Record<string, unknown>;
}

const STYLE_KEYS = [
	'globalCompositeOperation',
	'globalAlpha',
	'lineWidth',
	'strokeStyle',
	'fillStyle',
	'lineCap',
	'lineJoin'
] as const;

export function createFakeContext(): CanvasRenderingContext2D & { calls: CanvasCall[] } {
	const calls: CanvasCall[] = [];
	const state: Record<string, unknown> = {
		globalCompositeOperation: 'source-over',
		globalAlpha: 1,
		lineWidth: 1,
		strokeStyle: '#000000',
		fillStyle: '#000000',
		lineCap: 'butt',
		lineJoin: 'miter',
		imageSmoothingEnabled: true
	};
	const snapshot = () => Object.fromEntries(STYLE_KEYS.map((k) => [k, state[k]]));
	const proxy = new Proxy({} as Record<string, unknown>, {
		get(_target, key: string) {
			if (key === 'calls') return calls;
			if (key in state) return state[key];
			return (...args: unknown[]) => {
				const call: CanvasCall = { name: key, args };
				if (key === 'stroke' || key === 'fill') call.style = snapshot();
				calls.push(call);
			};
		},
		set(_target, key: string, value) {
			state[key] = value;
			return true;
		}
	});
	return proxy as unknown as CanvasRenderingContext2D & { calls: CanvasCall[] };
}

export interface FakeCanvas {
	canvas: HTMLCanvasElement;
	ctx: ReturnType<typeof createFakeContext>;
	/** Pointer ids currently captured. */
	captured: Set<number>;
}

/** A canvas whose box sits at (left, top) with the given size. */
export function createFakeCanvas(
	box: { left: number; top: number; width: number; height: number },
	withContext = true
): FakeCanvas {
	const ctx = createFakeContext();
	const captured = new Set<number>();
	const canvas = {
		width: 300,
		height: 150,
		getContext: () => (withContext ? ctx : null),
		getBoundingClientRect: () => ({
			...box,
			x: box.left,
			y: box.top,
			right: box.left + box.width,
			bottom: box.top + box.height
		}),
		setPointerCapture: (id: number) => captured.add(id),
		releasePointerCapture: (id: number) => captured.delete(id)
	} as unknown as HTMLCanvasElement;
	return { canvas, ctx, captured };
}

/** A pointer event record as the handlers read it. */
export function pointer(
	clientX: number,
	clientY: number,
	init: { pressure?: number; ctrlKey?: boolean; altKey?: boolean; pointerId?: number } = {}
) {
	let prevented = false;
	return {
		clientX,
		clientY,
		pressure: init.pressure ?? 0.5,
		pointerId: init.pointerId ?? 1,
		ctrlKey: init.ctrlKey ?? false,
		altKey: init.altKey ?? false,
		preventDefault() {
			prevented = true;
		},
		get defaultPrevented() {
			return prevented;
		}
	};
}
