import { afterEach, describe, expect, it, vi } from 'vitest';
import { clickOutside } from './clickOutside';

function layout() {
	document.body.innerHTML = `
		<div id="box"><button id="inner">in</button></div>
		<div id="sheet"><span id="in-sheet">sheet</span></div>
		<p id="elsewhere">elsewhere</p>`;
	const $ = (id: string) => document.getElementById(id)!;
	return {
		box: $('box'),
		inner: $('inner'),
		sheet: $('sheet'),
		inSheet: $('in-sheet'),
		elsewhere: $('elsewhere')
	};
}

afterEach(() => {
	document.body.innerHTML = '';
});

describe('clickOutside', () => {
	it.each([
		['the element itself', 'box', 0],
		['a child of the element', 'inner', 0],
		['an element named in `also`', 'inSheet', 0],
		['anything else', 'elsewhere', 1]
	] as const)('a click on %s calls onOutside %i time(s)', (_, target, calls) => {
		const els = layout();
		const onOutside = vi.fn();
		const action = clickOutside(els.box, { onOutside, also: [els.sheet] });
		els[target].click();
		expect(onOutside).toHaveBeenCalledTimes(calls);
		action.destroy?.();
	});

	it('follows updates, stays quiet while disabled, ignores removed targets and stops when destroyed', () => {
		const els = layout();
		const first = vi.fn();
		const second = vi.fn();
		const action = clickOutside(els.box, { onOutside: first, enabled: false });
		els.elsewhere.click();
		expect(first).not.toHaveBeenCalled();

		action.update?.({ onOutside: second });
		els.elsewhere.click();
		expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);

		// a control whose own click removed it (a menu entry closing its menu)
		els.elsewhere.addEventListener('click', () => els.elsewhere.remove());
		els.elsewhere.click();
		expect(second).toHaveBeenCalledTimes(1);

		action.destroy?.();
		els.sheet.click();
		expect(second).toHaveBeenCalledTimes(1);
	});
});
