/**
 * `use:keyboardShortcuts`: the editor pages' keyboard layer. Single keys and
 * Ctrl (or Command) chords become viewer, tool, undo and panel actions; the
 * two tables below are the whole behaviour. A listed key has its default
 * action cancelled; every other key is left to the browser.
 *
 * Keys typed into a text field, a text area or an editable element never
 * count, so writing "1" or "s" in a text box changes nothing.
 */
import type { ActionReturn } from 'svelte/action';
import { setTool, type Tool } from '$lib/stores/tools';
import { redo, undo } from '$lib/stores/strokeHistory';

/** The viewer operations the keys call (the page view offers them all). */
export interface ShortcutViewer {
	previousPage(): unknown;
	nextPage(): unknown;
	zoomIn(): unknown;
	zoomOut(): unknown;
	resetZoom(): unknown;
	fitToWidth(): unknown;
	fitToHeight(): unknown;
}

export interface KeyboardShortcutsParams {
	pdfViewer?: ShortcutViewer | null;
	showShortcuts: boolean;
	showThumbnails: boolean;
	focusMode: boolean;
	onShowShortcutsChange: (show: boolean) => void;
	onShowThumbnailsChange: (show: boolean) => void;
	onFocusModeChange: (on: boolean) => void;
	onFileUploadClick: () => void;
	onStampToolClick: () => void;
	/** The shared-document page: no select tool ("7") and no file picker ("U"),
	 *  and only input fields and text areas count as text entry. */
	sharedView?: boolean;
}

const SHARED_VIEW_OMITTED = new Set(['7', 'u', 'U']);

type KeyAction = (p: KeyboardShortcutsParams, event: KeyboardEvent) => void;

const viewer =
	(op: keyof ShortcutViewer): KeyAction =>
	(p) =>
		void p.pdfViewer?.[op]();
const tool =
	(name: Tool): KeyAction =>
	() =>
		setTool(name);
/** The same action under each of the given keys. */
const keys = (list: string[], action: KeyAction) =>
	Object.fromEntries(list.map((k) => [k, action]));

/** With Ctrl or Meta held: only these apply. */
export const CHORD_KEYS: Readonly<Record<string, KeyAction>> = {
	...keys(['z', 'Z'], (_, e) => (e.shiftKey ? redo() : undo())),
	y: () => redo(),
	...keys(['=', '+'], viewer('zoomIn')),
	'-': viewer('zoomOut'),
	'0': viewer('resetZoom')
};

/** Without Ctrl or Meta: only these apply. Alt and Shift are not looked at. */
export const PLAIN_KEYS: Readonly<Record<string, KeyAction>> = {
	ArrowLeft: viewer('previousPage'),
	ArrowRight: viewer('nextPage'),
	'1': tool('pencil'),
	'2': tool('eraser'),
	'3': tool('text'),
	'4': tool('arrow'),
	'5': tool('highlight'),
	'6': tool('note'),
	'7': tool('select'),
	...keys(['h', 'H'], viewer('fitToHeight')),
	...keys(['w', 'W'], viewer('fitToWidth')),
	...keys(['?', 'F1'], (p) => p.onShowShortcutsChange(true)),
	...keys(['t', 'T'], (p) => p.onShowThumbnailsChange(!p.showThumbnails)),
	...keys(['u', 'U'], (p) => p.onFileUploadClick()),
	...keys(['f', 'F'], (p) => p.onFocusModeChange(!p.focusMode)),
	// The toolbar's stamp button selects the tool again and opens the palette;
	// without a toolbar (focus mode) only the tool changes.
	...keys(['s', 'S'], (p) => {
		setTool('stamp');
		p.onStampToolClick();
	})
};

function isTextEntry(target: EventTarget | null, fieldsOnly = false): boolean {
	if (!(target instanceof HTMLElement)) return false;
	if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return true;
	if (fieldsOnly) return false;
	return (
		target.isContentEditable ||
		// where isContentEditable is missing (jsdom), the attribute tells
		!!target.closest('[contenteditable]:not([contenteditable="false"])')
	);
}

/** The action a key event stands for, or undefined when it is not a shortcut. */
export function shortcutFor(event: KeyboardEvent, sharedView = false): KeyAction | undefined {
	if (event.key !== 'Escape' && isTextEntry(event.target, sharedView)) return undefined;
	const chord = event.ctrlKey || event.metaKey;
	if (sharedView && !chord && SHARED_VIEW_OMITTED.has(event.key)) return undefined;
	const table = chord ? CHORD_KEYS : PLAIN_KEYS;
	return Object.hasOwn(table, event.key) ? table[event.key] : undefined;
}

export function keyboardShortcuts(
	node: Window | HTMLElement,
	params: KeyboardShortcutsParams
): ActionReturn<KeyboardShortcutsParams> {
	let current = params;
	const onKeydown = (event: Event) => {
		const e = event as KeyboardEvent;
		const action = shortcutFor(e, current.sharedView);
		if (!action) return;
		e.preventDefault();
		action(current, e);
	};
	node.addEventListener('keydown', onKeydown);
	return {
		update(next) {
			current = next;
		},
		destroy() {
			node.removeEventListener('keydown', onKeydown);
		}
	};
}

/** Opens the file picker: the first file input of the page (the toolbar's while it is shown). */
export function handleFileUploadClick(): void {
	document.querySelector<HTMLInputElement>('input[type="file"]')?.click();
}

/** Clicks the toolbar's stamp button, when there is a toolbar. */
export function handleStampToolClick(): void {
	document.querySelector<HTMLButtonElement>('.stamp-palette-container button')?.click();
}

// ------------------------------------------------------------ help table

export interface ShortcutHelpEntry {
	keys: string[];
	description: string;
}

/** What the shortcuts panel lists, by category. */
export const SHORTCUT_HELP: readonly { category: string; entries: ShortcutHelpEntry[] }[] = [
	{
		category: 'Navigation',
		entries: [
			{ keys: ['←', '→'], description: 'Navigate pages' },
			{ keys: ['Ctrl', '+'], description: 'Zoom in' },
			{ keys: ['Ctrl', '-'], description: 'Zoom out' },
			{ keys: ['Ctrl', '0'], description: 'Reset zoom' },
			{ keys: ['W'], description: 'Fit to width' },
			{ keys: ['H'], description: 'Fit to height' },
			{ keys: ['T'], description: 'Toggle page thumbnails' }
		]
	},
	{
		category: 'Drawing Tools',
		entries: [
			{ keys: ['1'], description: 'Switch to pencil' },
			{ keys: ['2'], description: 'Switch to eraser' },
			{ keys: ['Alt'], description: 'Hold Alt while erasing for granular erase' },
			{ keys: ['3'], description: 'Switch to text' },
			{ keys: ['4'], description: 'Switch to arrow' },
			{ keys: ['5'], description: 'Switch to highlighter' },
			{ keys: ['6'], description: 'Switch to sticky note' },
			{ keys: ['7'], description: 'Switch to select/copy text' },
			{ keys: ['S'], description: 'Switch to stamps' }
		]
	},
	{
		category: 'Actions',
		entries: [
			{ keys: ['U'], description: 'Choose PDF file' },
			{ keys: ['Ctrl', 'Z'], description: 'Undo last action' },
			{ keys: ['Ctrl', 'Y'], description: 'Redo action' },
			{ keys: ['Ctrl', 'Shift', 'Z'], description: 'Redo action (alt)' }
		]
	},
	{
		category: 'View',
		entries: [
			{ keys: ['F11'], description: 'Toggle fullscreen' },
			{ keys: ['F'], description: 'Focus mode (hide toolbar & credits)' },
			{ keys: ['Ctrl', 'Scroll'], description: 'Zoom in/out' },
			{ keys: ['Ctrl', 'Drag'], description: 'Pan around document' }
		]
	},
	{
		category: 'Help',
		entries: [
			{ keys: ['?'], description: 'Show this help' },
			{ keys: ['Esc'], description: 'Close dialogs' }
		]
	}
];
