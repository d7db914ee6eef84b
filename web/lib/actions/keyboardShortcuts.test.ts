import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addDrawingPath } from '$lib/stores/strokeHistory';
import { DEFAULT_DRAWING_STATE, drawingState, type Tool } from '$lib/stores/tools';
import { drawingPaths } from '$lib/stores/annotations';
import { pdfState } from '$lib/stores/document';
import { clearHistory, redoStack, undo, undoStack } from '$lib/stores/strokeHistory';
import {
	handleFileUploadClick,
	handleStampToolClick,
	keyboardShortcuts,
	type KeyboardShortcutsParams,
	type ShortcutViewer
} from './keyboardShortcuts';
import { penStroke } from '../../../tests/support/records';

/** Everything a key can do, written down as it happens. */
function setup(state: Partial<KeyboardShortcutsParams> = {}) {
	const log: string[] = [];
	const op = (name: string) => () => log.push(name);
	const viewer: ShortcutViewer = {
		previousPage: op('previousPage'),
		nextPage: op('nextPage'),
		zoomIn: op('zoomIn'),
		zoomOut: op('zoomOut'),
		resetZoom: op('resetZoom'),
		fitToWidth: op('fitToWidth'),
		fitToHeight: op('fitToHeight')
	};
	const params: KeyboardShortcutsParams = {
		pdfViewer: viewer,
		showShortcuts: false,
		showThumbnails: false,
		focusMode: false,
		onShowShortcutsChange: (v) => log.push(`shortcuts ${v}`),
		onShowThumbnailsChange: (v) => log.push(`thumbnails ${v}`),
		onFocusModeChange: (v) => log.push(`focus ${v}`),
		onFileUploadClick: op('file picker'),
		onStampToolClick: op('stamp button'),
		...state
	};
	let current = get(drawingState).tool;
	const stopTool = drawingState.subscribe((s) => {
		if (s.tool !== current) log.push(`tool ${s.tool}`);
		current = s.tool;
	});
	const action = keyboardShortcuts(window, params);
	// One undone stroke: both undo and redo have something to do.
	const stacks = () => [get(undoStack).length, get(redoStack).length];
	const before = stacks();
	return {
		log,
		press(init: KeyboardEventInit, target: EventTarget = document.body) {
			const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
			target.dispatchEvent(e);
			const [u, r] = stacks();
			if (u < before[0]) log.push('undo');
			if (r < before[1]) log.push('redo');
			return e;
		},
		action,
		stop() {
			action.destroy?.();
			stopTool();
		}
	};
}

beforeEach(() => {
	drawingState.set({ ...DEFAULT_DRAWING_STATE, tool: 'arrow' });
	pdfState.set({ document: null, currentPage: 1, totalPages: 1, scale: 1, isLoading: false });
	drawingPaths.set({});
	clearHistory();
	addDrawingPath(penStroke(10));
	addDrawingPath(penStroke(50));
	undo();
});
afterEach(() => {
	document.body.innerHTML = '';
});

describe('keyboardShortcuts dispatch', () => {
	// [keys pressed, event, what happens (null: nothing, default left alone),
	//  the tool before (default "arrow")]
	const table: [string, KeyboardEventInit, string[] | null, Tool?][] = [
		['←', { key: 'ArrowLeft' }, ['previousPage']],
		['→', { key: 'ArrowRight' }, ['nextPage']],
		['1', { key: '1' }, ['tool pencil']],
		['Alt+1', { key: '1', altKey: true }, ['tool pencil']],
		['2', { key: '2' }, ['tool eraser']],
		['3', { key: '3' }, ['tool text']],
		['4', { key: '4' }, ['tool arrow'], 'pencil'],
		['5', { key: '5' }, ['tool highlight']],
		['6', { key: '6' }, ['tool note']],
		['7', { key: '7' }, ['tool select']],
		['8', { key: '8' }, null],
		['h', { key: 'h' }, ['fitToHeight']],
		['Shift+H', { key: 'H', shiftKey: true }, ['fitToHeight']],
		['W', { key: 'W', shiftKey: true }, ['fitToWidth']],
		['w', { key: 'w' }, ['fitToWidth']],
		['?', { key: '?', shiftKey: true }, ['shortcuts true']],
		['F1', { key: 'F1' }, ['shortcuts true']],
		['t', { key: 't' }, ['thumbnails true']],
		['u', { key: 'u' }, ['file picker']],
		['f', { key: 'f' }, ['focus true']],
		['s', { key: 's' }, ['tool stamp', 'stamp button']],
		['Escape', { key: 'Escape' }, null],
		['Ctrl+Z', { key: 'z', ctrlKey: true }, ['undo']],
		['Command+Z', { key: 'z', metaKey: true }, ['undo']],
		['Ctrl+Shift+Z', { key: 'Z', ctrlKey: true, shiftKey: true }, ['redo']],
		['Ctrl+Y', { key: 'y', ctrlKey: true }, ['redo']],
		['Command+Y', { key: 'y', metaKey: true }, ['redo']],
		['Ctrl+=', { key: '=', ctrlKey: true }, ['zoomIn']],
		['Ctrl++', { key: '+', ctrlKey: true, shiftKey: true }, ['zoomIn']],
		['Ctrl+-', { key: '-', ctrlKey: true }, ['zoomOut']],
		['Ctrl+0', { key: '0', ctrlKey: true }, ['resetZoom']],
		// chords use their own table only
		['Ctrl+S', { key: 's', ctrlKey: true }, null],
		['Ctrl+1', { key: '1', ctrlKey: true }, null],
		['Ctrl+W', { key: 'w', ctrlKey: true }, null],
		['Ctrl+ArrowRight', { key: 'ArrowRight', ctrlKey: true }, null]
	];

	it.each(table)('%s', (_, init, expected, tool) => {
		if (tool) drawingState.update((d) => ({ ...d, tool }));
		const s = setup();
		const event = s.press(init);
		expect(s.log).toEqual(expected ?? []);
		expect(event.defaultPrevented).toBe(expected !== null);
		s.stop();
	});

	it('toggles from the current state: T hides shown thumbnails, F leaves focus mode', () => {
		const s = setup({ showThumbnails: true, focusMode: true });
		s.press({ key: 'T', shiftKey: true });
		s.press({ key: 'F', shiftKey: true });
		expect(s.log).toEqual(['thumbnails false', 'focus false']);
		s.stop();
	});

	it.each([
		['a text field', () => document.createElement('input')],
		['a text area', () => document.createElement('textarea')],
		[
			'an editable element',
			() => {
				const div = document.createElement('div');
				div.setAttribute('contenteditable', 'true');
				return div;
			}
		]
	])('keys typed into %s change nothing', (_, make) => {
		const field = make();
		document.body.appendChild(field);
		const s = setup();
		for (const key of ['1', 's', 'f', 'ArrowLeft']) {
			expect(s.press({ key }, field).defaultPrevented).toBe(false);
		}
		expect(s.press({ key: 'z', ctrlKey: true }, field).defaultPrevented).toBe(false);
		expect(s.log).toEqual([]);
		expect(get(drawingState).tool).toBe('arrow');
		s.stop();
	});

	it('the shared-document page has no "7" and no "U"; an editable element is no text field there', () => {
		const div = document.createElement('div');
		div.setAttribute('contenteditable', 'true');
		document.body.appendChild(div);
		const s = setup({ sharedView: true });
		expect(s.press({ key: '7' }).defaultPrevented).toBe(false);
		expect(s.press({ key: 'u' }).defaultPrevented).toBe(false);
		s.press({ key: '1' }, div);
		s.press({ key: 'z', ctrlKey: true });
		expect(s.log).toEqual(['tool pencil', 'undo']);
		s.stop();
	});

	it('viewer keys do nothing without a viewer', () => {
		const s = setup({ pdfViewer: null });
		expect(() => s.press({ key: 'ArrowRight' })).not.toThrow();
		expect(s.log).toEqual([]);
		s.stop();
	});

	it('update swaps the parameters on the one listener; destroy removes it', () => {
		const add = vi.spyOn(window, 'addEventListener');
		const s = setup();
		const calls = add.mock.calls.filter(([type]) => type === 'keydown').length;
		const focus = vi.fn();
		s.action.update?.({ ...setupParams(), focusMode: true, onFocusModeChange: focus });
		expect(add.mock.calls.filter(([type]) => type === 'keydown').length).toBe(calls);
		s.press({ key: 'f' });
		expect(focus).toHaveBeenCalledWith(false);
		s.stop();
		expect(s.press({ key: 'f' }).defaultPrevented).toBe(false);
		add.mockRestore();
	});
});

function setupParams(): KeyboardShortcutsParams {
	return {
		pdfViewer: null,
		showShortcuts: false,
		showThumbnails: false,
		focusMode: false,
		onShowShortcutsChange: () => {},
		onShowThumbnailsChange: () => {},
		onFocusModeChange: () => {},
		onFileUploadClick: () => {},
		onStampToolClick: () => {}
	};
}

describe('the page-side targets of U and S', () => {
	it('U clicks the first file input of the page; S the first button of the stamp container', () => {
		document.body.innerHTML = `
			<input type="text" id="text" />
			<input type="file" id="toolbar-input" />
			<input type="file" id="page-input" />
			<div class="stamp-palette-container"><button id="stamp">s</button><button id="other">o</button></div>`;
		const clicked: string[] = [];
		document.body.addEventListener('click', (e) => clicked.push((e.target as Element).id));
		handleFileUploadClick();
		handleStampToolClick();
		expect(clicked).toEqual(['toolbar-input', 'stamp']);
	});

	it('without targets (focus mode: no toolbar) nothing happens', () => {
		expect(() => {
			handleFileUploadClick();
			handleStampToolClick();
		}).not.toThrow();
	});
});
