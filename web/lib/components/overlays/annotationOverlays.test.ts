import { fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
	arrowAnnotations,
	stampAnnotations,
	stickyNotes,
	textAnnotations
} from '$lib/stores/annotations';
import { drawingState, setTool } from '$lib/stores/tools';
import { pdfState } from '$lib/stores/document';
import { type StampPlacement, type TextAnnotation } from '$lib/annotations';
import { arrow } from '../../../../tests/support/records';
import ArrowOverlay from './ArrowOverlay.svelte';
import StampOverlay from './StampOverlay.svelte';
import StickyNoteOverlay from './StickyNoteOverlay.svelte';
import TextOverlay from './TextOverlay.svelte';

beforeEach(() => {
	textAnnotations.set({});
	stickyNotes.set({});
	stampAnnotations.set({});
	arrowAnnotations.set({});
	drawingState.update((s) => ({ ...s, tool: 'pencil', color: '#EF4444', stampId: 'star' }));
	pdfState.update((s) => ({ ...s, currentPage: 1, scale: 2 }));
});
afterEach(() => {
	vi.restoreAllMocks();
	vi.unstubAllGlobals();
});

const textBox = (over: Partial<TextAnnotation> = {}): TextAnnotation => ({
	id: 'text_1_keep',
	pageNumber: 1,
	x: 10,
	y: 20,
	text: 'Keep',
	fontSize: 24,
	color: '#000000',
	fontFamily: 'ReenieBeanie, cursive',
	width: 200,
	height: 80,
	relativeX: 10 / 300,
	relativeY: 20 / 400,
	relativeWidth: 200 / 300,
	relativeHeight: 80 / 400,
	...over
});

describe('TextOverlay', () => {
	const props = { canvasWidth: 600, canvasHeight: 800, currentScale: 2 };

	it('creates a box at the press point in page units and opens it; Escape drops it again', async () => {
		setTool('text');
		const { getByTestId } = render(TextOverlay, props);
		fireEvent.click(getByTestId('text-overlay'), { clientX: 100, clientY: 50 });
		flushSync();
		const [box] = get(textAnnotations)[1];
		expect(box).toMatchObject({
			x: 50,
			y: 25,
			text: '',
			fontSize: 24,
			color: '#EF4444',
			width: 200,
			height: 80,
			relativeX: 50 / 300,
			relativeWidth: 200 / 300
		});
		expect(box.id).toMatch(/^text_\d+_[0-9a-z]{1,9}$/);
		const field = getByTestId('text-annotation').querySelector('textarea')!;
		await vi.waitFor(() => expect(document.activeElement).toBe(field));
		fireEvent.input(field, { target: { value: 'typed' } });
		fireEvent.keyDown(field, { key: 'Escape' });
		// Removing the field fires blur in browsers; that blur must not save.
		fireEvent.blur(field);
		flushSync();
		expect(get(textAnnotations)[1]).toEqual([]);
	});

	it('Escape ends an edit without reading a removed box (no stale-value warning)', async () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		try {
			setTool('text');
			const { getByTestId } = render(TextOverlay, props);
			fireEvent.click(getByTestId('text-overlay'), { clientX: 100, clientY: 50 });
			flushSync();
			const field = getByTestId('text-annotation').querySelector('textarea')!;
			await vi.waitFor(() => expect(document.activeElement).toBe(field));
			fireEvent.keyDown(field, { key: 'Escape' });
			fireEvent.blur(field);
			flushSync();
			expect(get(textAnnotations)[1]).toEqual([]);
			const warnings = warn.mock.calls.map((c) => String(c[0]));
			expect(warnings.filter((w) => w.includes('derived_inert'))).toEqual([]);
		} finally {
			warn.mockRestore();
		}
	});

	it('Escape discards an edit of a box that has text, even with the blur that follows', () => {
		textAnnotations.set({ 1: [textBox()] });
		const { getByTestId } = render(TextOverlay, props);
		fireEvent.dblClick(getByTestId('text-annotation'));
		flushSync();
		const field = getByTestId('text-annotation').querySelector('textarea')!;
		fireEvent.input(field, { target: { value: 'changed' } });
		fireEvent.keyDown(field, { key: 'Escape' });
		fireEvent.blur(field);
		flushSync();
		expect(get(textAnnotations)[1]).toEqual([textBox()]);
		expect(getByTestId('text-annotation').textContent).toContain('Keep');
	});

	it('Enter saves the trimmed text and fits the box; only spaces delete it', () => {
		textAnnotations.set({ 1: [textBox()] });
		const { getByTestId } = render(TextOverlay, props);
		fireEvent.dblClick(getByTestId('text-annotation'));
		flushSync();
		let field = getByTestId('text-annotation').querySelector('textarea')!;
		fireEvent.input(field, { target: { value: '  two\nlines  ' } });
		fireEvent.keyDown(field, { key: 'Enter', shiftKey: true });
		fireEvent.keyDown(field, { key: 'Enter' });
		flushSync();
		// jsdom lays nothing out (scroll size 0): the fit gives the minimum box.
		expect(get(textAnnotations)[1][0]).toMatchObject({
			text: 'two\nlines',
			width: 120,
			height: 60,
			relativeWidth: 120 / 300,
			relativeHeight: 60 / 400,
			fontSize: 24
		});

		fireEvent.dblClick(getByTestId('text-annotation'));
		flushSync();
		field = getByTestId('text-annotation').querySelector('textarea')!;
		fireEvent.input(field, { target: { value: '   ' } });
		fireEvent.blur(field);
		flushSync();
		expect(get(textAnnotations)[1]).toEqual([]);
	});

	it('moves with the mouse, clamped so 100 × 20 px stay on the page', () => {
		textAnnotations.set({ 1: [textBox()] });
		const { getByTestId } = render(TextOverlay, props);
		fireEvent.mouseDown(getByTestId('text-annotation'), { clientX: 30, clientY: 50, button: 0 });
		fireEvent.mouseMove(document, { clientX: 5000, clientY: 5000 });
		fireEvent.mouseUp(document);
		fireEvent.mouseMove(document, { clientX: 0, clientY: 0 });
		expect(get(textAnnotations)[1][0]).toMatchObject({ x: 250, y: 390, relativeX: 250 / 300 });
	});

	it('in view-only mode creates, edits, moves and deletes nothing, and shows no controls', () => {
		setTool('text');
		textAnnotations.set({ 1: [textBox()] });
		const { getByTestId, queryAllByRole } = render(TextOverlay, { ...props, viewOnlyMode: true });
		fireEvent.click(getByTestId('text-overlay'), { clientX: 100, clientY: 50 });
		fireEvent.dblClick(getByTestId('text-annotation'));
		fireEvent.mouseDown(getByTestId('text-annotation'), { clientX: 30, clientY: 50, button: 0 });
		fireEvent.mouseMove(document, { clientX: 300, clientY: 300 });
		flushSync();
		expect(get(textAnnotations)[1]).toEqual([textBox()]);
		expect(getByTestId('text-annotation').querySelector('textarea')).toBeNull();
		expect(queryAllByRole('button')).toHaveLength(0);
	});
});

describe('StickyNoteOverlay', () => {
	const props = { containerWidth: 612 * 2, containerHeight: 792 * 2, scale: 2 };

	it('creates a note pushed inside the page, with a 100 ms guard against a second one', () => {
		// Both clicks at one instant: a loaded machine must not stretch them apart.
		vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
		setTool('note');
		const { getByTestId } = render(StickyNoteOverlay, props);
		const overlay = getByTestId('sticky-note-overlay');
		fireEvent.click(overlay, { clientX: 2 * 592, clientY: 40 });
		fireEvent.click(overlay, { clientX: 100, clientY: 100 });
		flushSync();
		const notes = get(stickyNotes)[1];
		expect(notes).toHaveLength(1);
		expect(notes[0]).toMatchObject({
			x: 462,
			y: 20,
			width: 150,
			height: 100,
			backgroundColor: '#FFF59D',
			relativeX: 462 / 612,
			relativeWidth: 150 / 612
		});
		expect(notes[0].id).toMatch(/^sticky-note-\d+-[0-9a-z]{1,9}$/);
	});

	it('stores every keystroke untrimmed; right-click deletes; view-only refuses both', () => {
		stickyNotes.set({
			1: [
				{
					id: 'sticky-note-1-a',
					pageNumber: 1,
					x: 10,
					y: 10,
					text: '',
					fontSize: 24,
					fontFamily: 'ReenieBeanie, cursive',
					backgroundColor: '#FFF59D',
					width: 150,
					height: 100,
					relativeX: 10 / 612,
					relativeY: 10 / 792,
					relativeWidth: 150 / 612,
					relativeHeight: 100 / 792
				}
			]
		});
		const viewOnly = render(StickyNoteOverlay, { ...props, viewOnlyMode: true });
		fireEvent.contextMenu(viewOnly.getByTestId('sticky-note'));
		fireEvent.dblClick(viewOnly.getByTestId('sticky-note'));
		flushSync();
		expect(viewOnly.getByTestId('sticky-note').querySelector('textarea')).toBeNull();
		expect(get(stickyNotes)[1]).toHaveLength(1);
		viewOnly.unmount();

		const { getByTestId } = render(StickyNoteOverlay, props);
		fireEvent.dblClick(getByTestId('sticky-note'));
		flushSync();
		const field = getByTestId('sticky-note').querySelector('textarea')!;
		fireEvent.input(field, { target: { value: 'a ' } });
		expect(get(stickyNotes)[1][0].text).toBe('a ');
		fireEvent.keyDown(field, { key: 'Escape' });
		flushSync();
		fireEvent.contextMenu(getByTestId('sticky-note'));
		expect(get(stickyNotes)[1]).toEqual([]);
	});
});

describe('StampOverlay', () => {
	const stamp = (over: Partial<StampPlacement> = {}): StampPlacement => ({
		id: 'stamp-1-a',
		pageNumber: 1,
		x: 100,
		y: 100,
		stampId: 'star',
		width: 32,
		height: 32,
		size: 32,
		rotation: 0,
		relativeX: 0.25,
		relativeY: 0.25,
		relativeSize: 0.08,
		...over
	});

	it('places a 32 px stamp centred on the click, kept inside the page', () => {
		setTool('stamp');
		const { getByTestId } = render(StampOverlay, { containerWidth: 400, containerHeight: 500 });
		fireEvent.click(getByTestId('stamp-overlay'), { clientX: 399, clientY: 5 });
		flushSync();
		expect(get(stampAnnotations)[1][0]).toMatchObject({
			x: 368,
			y: 0,
			stampId: 'star',
			size: 32,
			width: 32,
			height: 32,
			rotation: 0,
			relativeX: 368 / 400,
			relativeY: 0,
			relativeSize: 32 / 400
		});
	});

	it('places nothing for a stamp id outside the catalogue', () => {
		setTool('stamp');
		drawingState.update((s) => ({ ...s, stampId: 'rocket' }));
		const { getByTestId } = render(StampOverlay, { containerWidth: 400, containerHeight: 500 });
		fireEvent.click(getByTestId('stamp-overlay'), { clientX: 50, clientY: 50 });
		expect(get(stampAnnotations)[1] ?? []).toEqual([]);
	});

	it('turns 15° per wheel event without letting the event scroll or zoom the page', () => {
		stampAnnotations.set({ 1: [stamp({ x: 100, y: 125, size: 32 })] });
		const { getByTestId } = render(StampOverlay, { containerWidth: 400, containerHeight: 500 });
		const outer = vi.fn();
		getByTestId('stamp-overlay').addEventListener('wheel', outer);
		const up = new WheelEvent('wheel', { deltaY: -100, bubbles: true, cancelable: true });
		getByTestId('stamp').dispatchEvent(up);
		expect(up.defaultPrevented).toBe(true);
		expect(outer).not.toHaveBeenCalled();
		expect(get(stampAnnotations)[1][0].rotation).toBe(345);
		for (let i = 0; i < 24; i++) {
			flushSync(); // each wheel event is its own task in a browser
			getByTestId('stamp').dispatchEvent(
				new WheelEvent('wheel', { deltaY: 40, bubbles: true, cancelable: true })
			);
		}
		expect(get(stampAnnotations)[1][0].rotation).toBe(345);
	});

	it('follows the zoom once, writes nothing when nothing changed, and nothing in view-only mode', () => {
		stampAnnotations.set({ 1: [stamp({ x: 100, y: 125, size: 32 })] });
		let writes = 0;
		const stop = stampAnnotations.subscribe(() => writes++);
		writes = 0;
		const view = render(StampOverlay, { containerWidth: 400, containerHeight: 500 });
		flushSync();
		expect(writes).toBe(0);
		view.rerender({ containerWidth: 800, containerHeight: 1000 });
		flushSync();
		expect(writes).toBe(1);
		expect(get(stampAnnotations)[1][0]).toMatchObject({ x: 200, y: 250, size: 64 });
		view.unmount();

		writes = 0;
		const shown = render(StampOverlay, {
			containerWidth: 400,
			containerHeight: 500,
			viewOnlyMode: true
		});
		flushSync();
		expect(writes).toBe(0);
		expect(shown.getByTestId('stamp').style.left).toBe('100px');
		stop();
	});

	it('shows legacy markup only as an image from a blob address, never as page markup', () => {
		const created: Blob[] = [];
		vi.stubGlobal('URL', {
			...URL,
			createObjectURL: (b: Blob) => (created.push(b), 'blob:legacy-1'),
			revokeObjectURL: vi.fn()
		});
		const markup =
			'<svg xmlns="http://www.w3.org/2000/svg" onload="window.__ran=1"><script>window.__ran=1</script><rect width="10" height="10"/></svg>';
		stampAnnotations.set({ 1: [stamp({ stampId: undefined, stamp: markup })] });
		const { getByTestId } = render(StampOverlay, { containerWidth: 400, containerHeight: 500 });
		flushSync();
		const el = getByTestId('stamp');
		expect(el.querySelector('script, svg, rect')).toBeNull();
		expect(el.querySelector('img')!.getAttribute('src')).toBe('blob:legacy-1');
		expect(created[0].type).toBe('image/svg+xml;charset=utf-8');
		expect(el.getAttribute('aria-label')).toBe('Stamp: Unknown stamp');
		expect((window as unknown as { __ran?: number }).__ran).toBeUndefined();
	});
});

describe('ArrowOverlay', () => {
	it('draws from the press, the end following the pointer inside the page until release', () => {
		setTool('arrow');
		drawingState.update((s) => ({ ...s, color: '', lineWidth: 0 }));
		const { getByTestId } = render(ArrowOverlay, { containerWidth: 400, containerHeight: 500 });
		fireEvent.mouseDown(getByTestId('arrow-overlay'), { clientX: 10, clientY: 20, button: 0 });
		expect(get(arrowAnnotations)[1][0]).toMatchObject({
			x1: 10,
			y1: 20,
			x2: 60,
			y2: 70,
			relativeX2: 60 / 400,
			stroke: '#2D3748',
			strokeWidth: 3,
			arrowHead: true
		});
		fireEvent.mouseMove(document, { clientX: 900, clientY: -40 });
		fireEvent.mouseUp(document);
		fireEvent.mouseMove(document, { clientX: 100, clientY: 100 });
		expect(get(arrowAnnotations)[1][0]).toMatchObject({ x2: 400, y2: 0, relativeX2: 1 });
	});

	it('offers no presses and no controls in view-only mode', () => {
		setTool('arrow');
		const { getByTestId, container } = render(ArrowOverlay, {
			containerWidth: 400,
			containerHeight: 500,
			viewOnlyMode: true
		});
		fireEvent.mouseDown(getByTestId('arrow-overlay'), { clientX: 10, clientY: 20, button: 0 });
		expect(get(arrowAnnotations)[1] ?? []).toEqual([]);
		arrowAnnotations.set({ 1: [arrow({ id: 'arrow-1-a', x2: 40 })] });
		flushSync();
		expect(container.querySelectorAll('circle')).toHaveLength(0);
		// Zoom following does not write in view-only mode: the absolute fields stay.
		expect(get(arrowAnnotations)[1][0].x2).toBe(40);
	});
});
