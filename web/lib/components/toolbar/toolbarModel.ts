/**
 * What the toolbar shows, as data: every control's tooltip, label, icon and
 * the callback or store action behind it, the palettes and size menus, and the
 * entries of the export and "More options" menus. `Toolbar.svelte` only lays
 * these out; a new control is one entry here.
 */
import {
	colorPalette,
	eraserSizes,
	highlightColors,
	lineWidths,
	type DrawingState,
	type Tool
} from '$lib/stores/tools';
import ArrowUpRight from 'lucide-svelte/icons/arrow-up-right';
import ChevronLeft from 'lucide-svelte/icons/chevron-left';
import ChevronRight from 'lucide-svelte/icons/chevron-right';
import Eraser from 'lucide-svelte/icons/eraser';
import Highlighter from 'lucide-svelte/icons/highlighter';
import PanelsTopLeft from 'lucide-svelte/icons/panels-top-left';
import Pencil from 'lucide-svelte/icons/pencil';
import Redo2 from 'lucide-svelte/icons/redo-2';
import Search from 'lucide-svelte/icons/search';
import Stamp from 'lucide-svelte/icons/stamp';
import StickyNote from 'lucide-svelte/icons/sticky-note';
import TextCursor from 'lucide-svelte/icons/text-cursor';
import Trash2 from 'lucide-svelte/icons/trash-2';
import Type from 'lucide-svelte/icons/type';
import Undo2 from 'lucide-svelte/icons/undo-2';
import ZoomIn from 'lucide-svelte/icons/zoom-in';
import ZoomOut from 'lucide-svelte/icons/zoom-out';

/** A lucide icon component (all share one type). */
export type Icon = typeof Pencil;

/** The popovers of the toolbar; at most one is open at a time. */
export type PopoverId =
	| 'color'
	| 'highlight'
	| 'lineWidth'
	| 'eraserSize'
	| 'stamp'
	| 'export'
	| 'more';

type Callback = () => unknown;

/** The page's callbacks, as the toolbar receives them. */
export interface ToolbarCallbacks {
	onFileUpload: (files: File[]) => unknown;
	onPreviousPage: Callback;
	onNextPage: Callback;
	onZoomIn: Callback;
	onZoomOut: Callback;
	onResetZoom: Callback;
	onFitToWidth: Callback;
	onFitToHeight: Callback;
	onExportPDF: Callback;
	onExportVPDF: Callback;
	/** Without it there is no Word entry (no converter in this build). */
	onExportDOCX?: Callback;
	onSharePDF?: Callback;
	/** Without it there is no thumbnail toggle. */
	onToggleThumbnails?: (show: boolean) => unknown;
}

// ---------------------------------------------------------------- tools

export interface ToolEntry {
	tool: Tool;
	tooltip: string;
	/** Tooltip and label while editing is refused; null: never disabled. */
	viewOnlyText: string | null;
	label: string;
	icon: Icon;
}

/** The tool buttons in bar order. */
export const TOOL_ENTRIES: readonly ToolEntry[] = [
	{
		tool: 'pencil',
		tooltip: 'Pencil (1)',
		viewOnlyText: 'Drawing disabled in view-only mode',
		label: 'Pencil tool',
		icon: Pencil
	},
	{
		tool: 'eraser',
		tooltip: 'Eraser (2)',
		viewOnlyText: 'Eraser disabled in view-only mode',
		label: 'Eraser tool',
		icon: Eraser
	},
	{
		tool: 'text',
		tooltip: 'Text (3)',
		viewOnlyText: 'Text tool disabled in view-only mode',
		label: 'Text tool',
		icon: Type
	},
	{
		tool: 'arrow',
		tooltip: 'Arrow (4)',
		viewOnlyText: 'Arrow tool disabled in view-only mode',
		label: 'Arrow tool',
		icon: ArrowUpRight
	},
	{
		tool: 'highlight',
		tooltip: 'Highlighter (5)',
		viewOnlyText: 'Highlighter disabled in view-only mode',
		label: 'Highlighter tool',
		icon: Highlighter
	},
	{
		tool: 'note',
		tooltip: 'Sticky Note (6)',
		viewOnlyText: 'Sticky note disabled in view-only mode',
		label: 'Sticky note tool',
		icon: StickyNote
	},
	{
		tool: 'select',
		tooltip: 'Select Text (7)',
		viewOnlyText: null,
		label: 'Select text tool',
		icon: TextCursor
	},
	{
		tool: 'stamp',
		tooltip: 'Stamps/Stickers (S)',
		viewOnlyText: 'Stamps disabled in view-only mode',
		label: 'Stamps and stickers',
		icon: Stamp
	}
];

// ------------------------------------------------------ viewer controls

/** Where the toolbar stands: what enables or hides its controls. */
export interface ToolbarContext {
	currentPage: number;
	totalPages: number;
	hasDocument: boolean;
	viewOnlyMode: boolean;
	canShare: boolean;
	allowDownloading: boolean;
	canExportDOCX: boolean;
}

/** A button that calls one of the page's callbacks. */
export interface CommandEntry {
	action: keyof ToolbarCallbacks;
	tooltip: string;
	label: string;
	/** An icon, or else a short caption. */
	icon?: Icon;
	caption?: string;
	disabled?: (c: ToolbarContext) => boolean;
}

const onFirstPage = (c: ToolbarContext) => c.currentPage <= 1;
const onLastPage = (c: ToolbarContext) => c.currentPage >= c.totalPages;

export const PAGE_BUTTONS: readonly CommandEntry[] = [
	{
		action: 'onPreviousPage',
		tooltip: 'Previous page (←)',
		label: 'Previous page',
		icon: ChevronLeft,
		disabled: onFirstPage
	},
	{
		action: 'onNextPage',
		tooltip: 'Next page (→)',
		label: 'Next page',
		icon: ChevronRight,
		disabled: onLastPage
	}
];

/** The thumbnail toggle (shown when the page offers a thumbnail panel). */
export const THUMBNAILS_BUTTON = {
	tooltip: 'Page Thumbnails (T)',
	label: 'Toggle page thumbnails',
	icon: PanelsTopLeft
};

export const ZOOM_BUTTONS: readonly CommandEntry[] = [
	{ action: 'onZoomOut', tooltip: 'Zoom out (Ctrl+-)', label: 'Zoom out', icon: ZoomOut },
	{ action: 'onZoomIn', tooltip: 'Zoom in (Ctrl++)', label: 'Zoom in', icon: ZoomIn },
	{
		action: 'onResetZoom',
		tooltip: 'Reset zoom to 120% (Ctrl+0)',
		label: 'Reset zoom to 120%',
		caption: 'Reset'
	},
	{ action: 'onFitToWidth', tooltip: 'Fit to width (W)', label: 'Fit to width', caption: 'Fit W' },
	{
		action: 'onFitToHeight',
		tooltip: 'Fit to height (H)',
		label: 'Fit to height',
		caption: 'Fit H'
	}
];

// -------------------------------------------------------------- actions

/** The toolbar's own actions (not the page's callbacks). */
export type EditAction = 'undo' | 'redo' | 'search' | 'clear';

export interface EditEntry {
	action: EditAction;
	tooltip: string;
	label: string;
	/** Tooltip and label in view-only mode, where the button is disabled. */
	viewOnlyText?: string;
	icon: Icon;
	danger?: boolean;
	/** Disabled outside view-only mode too; the stacks are passed in. */
	disabled?: (c: ToolbarContext, stacks: { undo: number; redo: number }) => boolean;
}

export const EDIT_BUTTONS: readonly EditEntry[] = [
	{
		action: 'undo',
		tooltip: 'Undo (Ctrl+Z)',
		label: 'Undo last action',
		viewOnlyText: 'Undo disabled in view-only mode',
		icon: Undo2,
		disabled: (_, s) => s.undo === 0
	},
	{
		action: 'redo',
		tooltip: 'Redo (Ctrl+Y)',
		label: 'Redo last action',
		viewOnlyText: 'Redo disabled in view-only mode',
		icon: Redo2,
		disabled: (_, s) => s.redo === 0
	},
	{
		action: 'search',
		tooltip: 'Search PDF documents',
		label: 'Search PDF documents',
		icon: Search
	},
	{
		action: 'clear',
		tooltip: 'Delete all changes',
		label: 'Delete all changes on this page',
		viewOnlyText: 'Clear disabled in view-only mode',
		icon: Trash2,
		danger: true,
		disabled: (c) => !c.hasDocument
	}
];

// -------------------------------------------------------------- menus

/** One entry of the export or "More options" menu; `divider` draws a line before it. */
export interface MenuEntry {
	label: string;
	run: keyof ToolbarCallbacks | 'openFile' | 'clear' | 'toggleTheme';
	disabled?: boolean;
	danger?: boolean;
	divider?: boolean;
}

function exportEntries(c: ToolbarContext, disableWithoutDocument: boolean): MenuEntry[] {
	const off = disableWithoutDocument && !c.hasDocument;
	const out: MenuEntry[] = [
		{ label: 'Export as PDF', run: 'onExportPDF', disabled: off },
		{ label: 'Export as VPDF', run: 'onExportVPDF', disabled: off }
	];
	if (c.canExportDOCX) out.push({ label: 'Export as DOCX', run: 'onExportDOCX', disabled: off });
	return out;
}

/** The export menu under "Export options". */
export function exportMenu(c: ToolbarContext): MenuEntry[] {
	const out: MenuEntry[] = [];
	if (c.canShare)
		out.push({ label: 'Share with Link', run: 'onSharePDF', disabled: !c.hasDocument });
	const exports = exportEntries(c, false);
	if (c.canShare) exports[0] = { ...exports[0], divider: true };
	return [...out, ...exports];
}

/** The "More options" menu of the narrow layout, after its "Current Tool" box. */
export function moreMenu(c: ToolbarContext): MenuEntry[] {
	const out: MenuEntry[] = [{ label: 'Open PDF file', run: 'openFile' }];
	if (c.canShare)
		out.push({ label: 'Share with Link', run: 'onSharePDF', disabled: !c.hasDocument });
	if (c.allowDownloading) out.push(...exportEntries(c, true));
	out.push(
		{ label: 'Reset size', run: 'onResetZoom', divider: true },
		{ label: 'Fit width', run: 'onFitToWidth' },
		{ label: 'Fit height', run: 'onFitToHeight' },
		{ label: 'Previous page', run: 'onPreviousPage', disabled: onFirstPage(c) },
		{ label: 'Next page', run: 'onNextPage', disabled: onLastPage(c) },
		// Not disabled in view-only mode: the menu offers it to every reader.
		{ label: 'Delete changes', run: 'clear', danger: true }
	);
	return out;
}

// ------------------------------------------------- palettes and sizes

export interface PaletteSpec {
	id: 'color' | 'highlight';
	tooltip: string;
	label: string;
	heading?: string;
	colors: readonly string[];
	field: 'color' | 'highlightColor';
	entryLabel: (color: string) => string;
	/** Swatch opacity, for the current colour and the others. */
	opacity: { current: number; other: number };
	checkMark: boolean;
}

export const PALETTES: Record<PaletteSpec['id'], PaletteSpec> = {
	color: {
		id: 'color',
		tooltip: 'Drawing color',
		label: 'Choose drawing color',
		colors: colorPalette,
		field: 'color',
		entryLabel: (c) => `Select color ${c}`,
		opacity: { current: 1, other: 1 },
		checkMark: true
	},
	highlight: {
		id: 'highlight',
		tooltip: 'Highlight color',
		label: 'Choose highlight color',
		heading: 'Highlight Color',
		colors: highlightColors,
		field: 'highlightColor',
		entryLabel: (c) => `Select highlight color ${c}`,
		opacity: { current: 0.8, other: 0.6 },
		checkMark: false
	}
};

/** The palette the colour button offers for a tool. */
export const paletteFor = (tool: Tool): PaletteSpec =>
	tool === 'highlight' ? PALETTES.highlight : PALETTES.color;

export const lineDot = (w: number) => Math.max(2 * w + 4, 8);
export const eraserDot = (s: number) => Math.max(s / 2 + 4, 10);

export interface SizeMenuSpec {
	id: 'lineWidth' | 'eraserSize';
	tooltip: string;
	label: string;
	sizes: readonly number[];
	field: 'lineWidth' | 'eraserSize';
	entryLabel: (size: number) => string;
	dot: (size: number) => number;
	dotClass: string;
}

export const SIZE_MENUS: Record<SizeMenuSpec['id'], SizeMenuSpec> = {
	lineWidth: {
		id: 'lineWidth',
		tooltip: 'Brush size',
		label: 'Choose line thickness',
		sizes: lineWidths,
		field: 'lineWidth',
		entryLabel: (w) => `Line width ${w} pixels`,
		dot: lineDot,
		dotClass: 'bg-charcoal dark:bg-gray-200'
	},
	eraserSize: {
		id: 'eraserSize',
		tooltip: 'Eraser size',
		label: 'Choose eraser size',
		sizes: eraserSizes,
		field: 'eraserSize',
		entryLabel: (s) => `Eraser size ${s} pixels`,
		dot: eraserDot,
		dotClass: 'bg-pink-400/50'
	}
};

/** The size menus a tool offers: the eraser adds its own size. */
export const sizeMenusFor = (tool: Tool): SizeMenuSpec[] =>
	tool === 'eraser' ? [SIZE_MENUS.lineWidth, SIZE_MENUS.eraserSize] : [SIZE_MENUS.lineWidth];

// -------------------------------------------------------------- status

export const capitalize = (t: string) => t.charAt(0).toUpperCase() + t.slice(1);

/** "<Tool> · <size>px": the eraser's size for the eraser, the line width otherwise. */
export function statusText(s: Pick<DrawingState, 'tool' | 'lineWidth' | 'eraserSize'>): string {
	return `${capitalize(s.tool)} · ${s.tool === 'eraser' ? s.eraserSize : s.lineWidth}px`;
}
