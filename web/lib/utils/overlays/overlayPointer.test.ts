import { describe, expect, it, vi } from 'vitest';
import { pointerGesture, pressOnLayer } from './overlayPointer';

const mouse = (type: string, clientX: number, clientY: number, button = 0) =>
	new MouseEvent(type, { clientX, clientY, button, bubbles: true, cancelable: true });

describe('pointerGesture', () => {
	it('claims a primary press, reports travel with its start data until the button comes up', () => {
		const onMove = vi.fn();
		const onEnd = vi.fn();
		const gesture = pointerGesture<{ kind: string }>(onMove, onEnd);
		const press = mouse('mousedown', 100, 50);
		expect(gesture.begin(press, { kind: 'resize' })).toBe(true);
		expect(press.defaultPrevented).toBe(true);
		document.dispatchEvent(mouse('mousemove', 130, 40));
		expect(onMove).toHaveBeenLastCalledWith(
			{ kind: 'resize' },
			{ dx: 30, dy: -10 },
			expect.any(MouseEvent)
		);
		document.dispatchEvent(mouse('mouseup', 130, 40));
		expect(onEnd).toHaveBeenCalledTimes(1);
		document.dispatchEvent(mouse('mousemove', 200, 200));
		expect(onMove).toHaveBeenCalledTimes(1);
	});

	it('leaves a secondary press alone; follow starts without claiming; end stops by hand', () => {
		const onMove = vi.fn();
		const gesture = pointerGesture(onMove);
		const right = mouse('mousedown', 0, 0, 2);
		expect(gesture.begin(right, 'move')).toBe(false);
		expect(right.defaultPrevented).toBe(false);
		document.dispatchEvent(mouse('mousemove', 5, 5));
		expect(onMove).not.toHaveBeenCalled();

		const press = mouse('mousedown', 10, 10);
		gesture.follow(press, 'move');
		expect(press.defaultPrevented).toBe(false);
		document.dispatchEvent(mouse('mousemove', 15, 20));
		expect(onMove).toHaveBeenLastCalledWith('move', { dx: 5, dy: 10 }, expect.any(MouseEvent));
		gesture.end();
		document.dispatchEvent(mouse('mousemove', 50, 50));
		expect(onMove).toHaveBeenCalledTimes(1);
	});
});

describe('pressOnLayer', () => {
	it('gives the point of a press on the layer itself only while its tool may act', () => {
		const layer = document.createElement('div');
		const item = document.createElement('div');
		layer.append(item);
		document.body.append(layer);
		layer.getBoundingClientRect = () => ({ left: 20, top: 30 }) as DOMRect;
		const pressAt = (target: Element) => {
			const event = mouse('click', 50, 70);
			target.dispatchEvent(event);
			return event;
		};
		const cases: [Element, boolean, { x: number; y: number } | null][] = [
			[layer, true, { x: 30, y: 40 }],
			[layer, false, null],
			[item, true, null]
		];
		for (const [target, acting, expected] of cases) {
			let seen: unknown = 'not called';
			layer.addEventListener('click', (e) => (seen = pressOnLayer(layer, e, acting)), {
				once: true
			});
			pressAt(target);
			expect(seen).toEqual(expected);
		}
		expect(pressOnLayer(undefined, mouse('click', 1, 1), true)).toBeNull();
		layer.remove();
	});
});
