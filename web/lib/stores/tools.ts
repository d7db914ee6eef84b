// The tool settings: the current tool, its colours, widths and stamp, and the
// choices the toolbar offers. Not stored: every start begins at the defaults.
import { writable } from 'svelte/store';

export type Tool =
	| 'pencil'
	| 'eraser'
	| 'text'
	| 'arrow'
	| 'highlight'
	| 'note'
	| 'select'
	| 'stamp';

export const TOOLS: readonly Tool[] = [
	'pencil',
	'eraser',
	'text',
	'arrow',
	'highlight',
	'note',
	'select',
	'stamp'
];

export const colorPalette = [
	'#2D3748',
	'#87A96B',
	'#C4A5E7',
	'#FFB5A7',
	'#A8E6CF',
	'#64748B',
	'#EF4444',
	'#3B82F6',
	'#10B981',
	'#F59E0B',
	'#8B5CF6',
	'#EC4899'
] as const;
export const highlightColors = [
	'#FFEB3B',
	'#FF9800',
	'#E91E63',
	'#9C27B0',
	'#2196F3',
	'#4CAF50',
	'#FF5722',
	'#607D8B'
] as const;
export const lineWidths = [1, 2, 3, 5, 8, 12] as const;
export const eraserSizes = [4, 8, 12, 16, 24, 32] as const;

export interface DrawingState {
	tool: Tool;
	color: string;
	lineWidth: number;
	eraserSize: number;
	highlightColor: string;
	noteColor: string;
	stampId: string;
}

export const DEFAULT_DRAWING_STATE: Readonly<DrawingState> = Object.freeze({
	tool: 'pencil',
	color: '#2D3748',
	lineWidth: 2,
	eraserSize: 8,
	highlightColor: '#FFEB3B',
	noteColor: '#FFF59D',
	stampId: 'star'
});

export const drawingState = writable<DrawingState>({ ...DEFAULT_DRAWING_STATE });

const setField =
	<K extends keyof DrawingState>(key: K) =>
	(value: DrawingState[K]): void =>
		drawingState.update((s) => ({ ...s, [key]: value }));

export const setTool = setField('tool');
export const setStampId = setField('stampId');
export const setColor = setField('color');
export const setHighlightColor = setField('highlightColor');
export const setLineWidth = setField('lineWidth');
export const setEraserSize = setField('eraserSize');
