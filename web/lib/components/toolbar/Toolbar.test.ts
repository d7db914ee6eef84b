import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addDrawingPath } from '$lib/stores/strokeHistory';
import { addTextAnnotation, drawingPaths, textAnnotations } from '$lib/stores/annotations';
import { drawingState, DEFAULT_DRAWING_STATE, setTool } from '$lib/stores/tools';
import { pdfState } from '$lib/stores/document';
import { clearHistory, undo } from '$lib/stores/strokeHistory';
import Toolbar from './Toolbar.svelte';
import { EDIT_BUTTONS } from './toolbarModel';
import HelpButton from '../editor/HelpButton.svelte';
import { consentStore } from '$lib/stores/consent';
import { penStroke } from '../../../../tests/support/records';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));

function callbacks() {
	return {
		onFileUpload: vi.fn(),
		onPreviousPage: vi.fn(),
		onNextPage: vi.fn(),
		onZoomIn: vi.fn(),
		onZoomOut: vi.fn(),
		onResetZoom: vi.fn(),
		onFitToWidth: vi.fn(),
		onFitToHeight: vi.fn(),
		onExportPDF: vi.fn(),
		onExportVPDF: vi.fn()
	};
}

/**
 * Below 1024 px the toolbar shows its narrow layout. jsdom has no media
 * queries: without `matchMedia` the toolbar takes the wide layout.
 */
function narrowScreen() {
	window.matchMedia = ((query: string) => ({
		matches: false,
		media: query,
		addEventListener: () => {},
		removeEventListener: () => {}
	})) as unknown as typeof window.matchMedia;
}

/** The wide top bar. */
const bar = () => within(screen.getByTestId('toolbar'));
const button = (name: string) => bar().getByRole('button', { name }) as HTMLButtonElement;

function openDocument(currentPage: number, totalPages: number) {
	pdfState.set({
		document: {} as never,
		currentPage,
		totalPages,
		scale: 1,
		isLoading: false
	});
}

beforeEach(() => {
	drawingState.set({ ...DEFAULT_DRAWING_STATE });
	pdfState.set({ document: null, currentPage: 1, totalPages: 0, scale: 1.2, isLoading: false });
	drawingPaths.set({});
	textAnnotations.set({});
	clearHistory();
});
afterEach(() => {
	vi.restoreAllMocks();
	delete (window as { matchMedia?: unknown }).matchMedia;
});

describe('Toolbar', () => {
	it('without a document disables pages, clear and export but keeps the tools', () => {
		render(Toolbar, callbacks());
		for (const name of [
			'Previous page',
			'Next page',
			'Delete all changes on this page',
			'Export options'
		])
			expect(button(name).disabled).toBe(true);
		expect(button('Pencil tool').disabled).toBe(false);
		expect(button('Undo last action').disabled).toBe(true);
		// no share, Word or thumbnail control without their callbacks
		expect(bar().queryByRole('button', { name: 'Share PDF with link' })).toBeNull();
		expect(bar().queryByRole('button', { name: 'Toggle page thumbnails' })).toBeNull();
	});

	it('enables the page buttons by position and calls the viewer operations', async () => {
		const cb = callbacks();
		openDocument(1, 1);
		render(Toolbar, cb);
		expect(button('Previous page').disabled).toBe(true);
		expect(button('Next page').disabled).toBe(true);
		openDocument(2, 3);
		await tick();
		await fireEvent.click(button('Previous page'));
		await fireEvent.click(button('Next page'));
		await fireEvent.click(button('Zoom in'));
		await fireEvent.click(button('Fit to height'));
		expect(
			[cb.onPreviousPage, cb.onNextPage, cb.onZoomIn, cb.onFitToHeight].map(
				(f) => f.mock.calls.length
			)
		).toEqual([1, 1, 1, 1]);
	});

	it('selects tools, shows the status and the eraser size only for the eraser', async () => {
		render(Toolbar, callbacks());
		await fireEvent.click(button('Eraser tool'));
		expect(get(drawingState).tool).toBe('eraser');
		expect(button('Eraser tool').getAttribute('aria-pressed')).toBe('true');
		await fireEvent.click(button('Choose eraser size'));
		await fireEvent.click(button('Eraser size 16 pixels'));
		expect(screen.getByTestId('tool-status').textContent).toBe('Eraser · 16px');
		await fireEvent.click(button('Pencil tool'));
		expect(screen.getByTestId('tool-status').textContent).toBe('Pencil · 2px');
		expect(bar().queryByRole('button', { name: 'Choose eraser size' })).toBeNull();
	});

	it('a chosen colour closes the palette; another popover button closes it too', async () => {
		render(Toolbar, callbacks());
		await fireEvent.click(button('Choose drawing color'));
		await fireEvent.click(button('Select color #EF4444'));
		expect(get(drawingState).color).toBe('#EF4444');
		expect(bar().queryByRole('button', { name: 'Select color #EF4444' })).toBeNull();
		expect(screen.getAllByTestId('color-swatch')[0].style.backgroundColor).toBe('rgb(239, 68, 68)');

		await fireEvent.click(button('Choose drawing color'));
		expect(bar().getByRole('button', { name: 'Select color #3B82F6' })).toBeTruthy();
		await fireEvent.click(button('Choose line thickness'));
		expect(bar().queryByRole('button', { name: 'Select color #3B82F6' })).toBeNull();
		await fireEvent.click(button('Line width 8 pixels'));
		expect(get(drawingState).lineWidth).toBe(8);
		expect(bar().queryByRole('button', { name: 'Line width 8 pixels' })).toBeNull();
	});

	it('leaving the highlighter closes its palette and brings back the drawing colour', async () => {
		render(Toolbar, callbacks());
		await fireEvent.click(button('Highlighter tool'));
		await fireEvent.click(button('Choose highlight color'));
		expect(bar().getByRole('button', { name: 'Select highlight color #FF9800' })).toBeTruthy();
		setTool('pencil');
		await tick();
		expect(bar().queryByRole('button', { name: 'Select highlight color #FF9800' })).toBeNull();
		expect(button('Choose drawing color')).toBeTruthy();
	});

	it('view-only mode disables editing on the top bar but not "select"', () => {
		openDocument(1, 2);
		render(Toolbar, { ...callbacks(), viewOnlyMode: true });
		expect(button('Drawing disabled in view-only mode').disabled).toBe(true);
		expect(button('Stamps disabled in view-only mode').disabled).toBe(true);
		expect(button('Select text tool').disabled).toBe(false);
		expect(button('Undo disabled in view-only mode').disabled).toBe(true);
		expect(button('Clear disabled in view-only mode').disabled).toBe(true);
	});

	it('narrow layout: the strip keeps acting in view-only mode; "More options" lists its entries in order', async () => {
		narrowScreen();
		openDocument(1, 2);
		const cb = { ...callbacks(), onSharePDF: vi.fn() };
		render(Toolbar, { ...cb, viewOnlyMode: true });
		expect(screen.queryByTestId('toolbar')).toBeNull();
		const strip = within(screen.getByTestId('toolbar-strip'));
		await fireEvent.click(strip.getByRole('button', { name: 'Eraser tool' }));
		expect(get(drawingState).tool).toBe('eraser');

		// a sheet lies outside the strip's box; a click inside it keeps it open
		await fireEvent.click(strip.getByRole('button', { name: 'Choose line thickness' }));
		const entry = screen.getByRole('button', { name: 'Line width 12 pixels' });
		await fireEvent.click(entry.parentElement!);
		expect(screen.getByRole('button', { name: 'Line width 12 pixels' })).toBeTruthy();
		await fireEvent.click(entry);
		expect(get(drawingState).lineWidth).toBe(12);
		expect(screen.queryByRole('button', { name: 'Line width 12 pixels' })).toBeNull();

		const narrow = within(screen.getByTestId('toolbar-narrow'));
		await fireEvent.click(narrow.getByRole('button', { name: 'More options' }));
		const menu = within(narrow.getByRole('menu'));
		expect(menu.getByText('Eraser · 8px')).toBeTruthy();
		expect(
			menu
				.getAllByRole('button')
				.map((b) => b.textContent?.trim())
				.slice(0, -1)
		).toEqual([
			'Open PDF file',
			'Share with Link',
			'Export as PDF',
			'Export as VPDF',
			'Reset size',
			'Fit width',
			'Fit height',
			'Previous page',
			'Next page',
			'Delete changes'
		]);
		// offered in view-only mode too
		expect(
			(menu.getByRole('button', { name: 'Delete changes' }) as HTMLButtonElement).disabled
		).toBe(false);
		// a click elsewhere and Escape close "More options", as the other menus;
		// an entry acts and closes it
		await fireEvent.click(document.body);
		expect(narrow.queryByRole('menu')).toBeNull();
		await fireEvent.click(narrow.getByRole('button', { name: 'More options' }));
		await fireEvent.keyDown(window, { key: 'Escape' });
		expect(narrow.queryByRole('menu')).toBeNull();
		await fireEvent.click(narrow.getByRole('button', { name: 'More options' }));
		await fireEvent.click(
			within(narrow.getByRole('menu')).getByRole('button', { name: 'Next page' })
		);
		expect(cb.onNextPage).toHaveBeenCalledTimes(1);
		expect(narrow.queryByRole('menu')).toBeNull();
	});

	it('the export menu calls its entry and closes; shared views show no share entry', async () => {
		const cb = { ...callbacks(), onSharePDF: vi.fn(), onExportDOCX: vi.fn() };
		openDocument(1, 1);
		const { unmount } = render(Toolbar, cb);
		await fireEvent.click(button('Export options'));
		const menu = within(bar().getByRole('menu'));
		expect(menu.getAllByRole('menuitem').map((m) => m.textContent?.trim())).toEqual([
			'Share with Link',
			'Export as PDF',
			'Export as VPDF',
			'Export as DOCX'
		]);
		await fireEvent.click(menu.getByRole('menuitem', { name: 'Export as VPDF' }));
		expect(cb.onExportVPDF).toHaveBeenCalledTimes(1);
		expect(bar().queryByRole('menu')).toBeNull();
		unmount();

		render(Toolbar, { ...cb, isSharedView: true, allowDownloading: false });
		expect(bar().queryByRole('button', { name: 'Share PDF with link' })).toBeNull();
		expect(bar().queryByRole('button', { name: 'Export options' })).toBeNull();
	});

	it('clearing removes only the page strokes after yes; undo afterwards brings back the earlier strokes', async () => {
		openDocument(1, 1);
		addDrawingPath(penStroke(10)); // A
		addDrawingPath(penStroke(50)); // B
		addTextAnnotation({
			id: 'text_1_a',
			pageNumber: 1,
			x: 1,
			y: 1,
			text: 'keep',
			fontSize: 24,
			color: '#000000',
			fontFamily: 'x',
			width: 200,
			height: 80,
			relativeX: 0,
			relativeY: 0,
			relativeWidth: 0.3,
			relativeHeight: 0.1
		});
		render(Toolbar, callbacks());
		const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
		await fireEvent.click(button('Delete all changes on this page'));
		expect(confirm).toHaveBeenCalledWith("Delete all drawings on this page? This can't be undone.");
		// Its tooltip and label as the product names them; the question keeps its own text.
		expect(button('Delete all changes on this page').getAttribute('aria-label')).toBe(
			'Delete all changes on this page'
		);
		expect(EDIT_BUTTONS.find((b) => b.action === 'clear')?.tooltip).toBe('Delete all changes');
		expect(get(drawingPaths)[1]).toHaveLength(2);

		confirm.mockReturnValue(true);
		await fireEvent.click(button('Delete all changes on this page'));
		await tick();
		expect(get(drawingPaths)[1] ?? []).toHaveLength(0);
		expect(get(textAnnotations)[1]).toHaveLength(1);
		undo();
		expect(get(drawingPaths)[1].map((p) => p.points[0].x)).toEqual([10]);
	});

	it('waits for an asynchronous answer of the desktop question', async () => {
		openDocument(1, 1);
		addDrawingPath(penStroke(10));
		render(Toolbar, callbacks());
		let answer!: (yes: boolean) => void;
		vi.spyOn(window, 'confirm').mockReturnValue(
			new Promise<boolean>((ok) => (answer = ok)) as unknown as boolean
		);
		await fireEvent.click(button('Delete all changes on this page'));
		expect(get(drawingPaths)[1]).toHaveLength(1);
		answer(false);
		await tick();
		await Promise.resolve();
		expect(get(drawingPaths)[1]).toHaveLength(1);
	});

	it('a tool button reports "tool_selected" and the help button "feature_help_viewed" once consent is given', async () => {
		const capture = vi.fn();
		(window as unknown as { posthog?: unknown }).posthog = {
			capture,
			opt_in_capturing: vi.fn(),
			opt_out_capturing: vi.fn(),
			reset: vi.fn()
		};
		try {
			render(Toolbar, callbacks());
			await fireEvent.click(button('Eraser tool'));
			expect(capture).not.toHaveBeenCalled(); // no consent yet
			consentStore.accept();
			await fireEvent.click(button('Text tool'));
			const [name, props] = capture.mock.calls.at(-1)!;
			expect(name).toBe('tool_selected');
			expect(props).toMatchObject({ tool_name: 'text', previous_tool: 'eraser' });
			expect(new Date(props.selection_time).toISOString()).toBe(props.selection_time);

			render(HelpButton);
			await fireEvent.click(screen.getByRole('button', { name: 'Show keyboard shortcuts' }));
			expect(capture.mock.calls.at(-1)![0]).toBe('feature_help_viewed');
			expect(capture.mock.calls.at(-1)![1]).toMatchObject({
				help_topic: 'keyboard_shortcuts',
				help_type: 'help_button'
			});
		} finally {
			delete (window as unknown as { posthog?: unknown }).posthog;
			localStorage.clear();
			consentStore._reload();
		}
	});
});
