// Folder drawing/: the drawing engine, which draws and takes the pointer for the freehand layer.
// The freehand layer's drawing and pointer input: the engine draws the live
// stroke and redraws a page's saved strokes; the pointer handlers turn input
// into page-unit records and commit them through the stores.
import { get } from 'svelte/store';
import { addDrawingPath, updatePagePathsWithUndo } from '$lib/stores/strokeHistory';
import { drawingState, type Tool } from '$lib/stores/tools';
import { pdfState } from '$lib/stores/document';
import { type DrawingPath, type Point } from '$lib/annotations';
import {
	createStroke,
	DEFAULT_HIT_TOLERANCE,
	eraserTolerance,
	erasePaths,
	getPathBounds,
	lineSegmentsIntersect,
	minimumDistanceBetweenLines,
	pathsIntersect,
	pointFromClient,
	pointToLineSegmentDistance,
	toPagePoint,
	type Segment,
	type XY
} from '$lib/annotations';
import { canvasSize } from '$lib/utils/pdf/canvasLimits';
import { trackFirstAnnotation } from '$lib/utils/site/analytics';

export { getPathBounds };

/** A pointer position in displayed pixels relative to the canvas box. */
export interface PointerPoint {
	x: number;
	y: number;
	pressure: number;
	relativeX: number;
	relativeY: number;
}

type EngineTool = 'pencil' | 'highlight' | 'eraser';

interface StrokeStyle {
	composite: GlobalCompositeOperation;
	alpha: number;
	width: number;
	color: string | null;
}

/** Drawing style of a tool; `width` is the pen width or, for the eraser, its size. */
export function strokeStyle(tool: string, color: string, width: number): StrokeStyle {
	if (tool === 'highlight') return { composite: 'multiply', alpha: 0.3, width: 3 * width, color };
	if (tool === 'eraser')
		return { composite: 'destination-out', alpha: 1, width: 2 * width, color: null };
	return { composite: 'source-over', alpha: 1, width, color };
}

export class DrawingEngine {
	readonly canvas: HTMLCanvasElement;
	readonly ctx: CanvasRenderingContext2D;
	isDrawing = false;
	private points: PointerPoint[] = [];
	/** Backing pixels per unit the drawing is given in (CSS pixels). */
	private backingDensity = 1;
	/**
	 * Where the canvas's top-left corner lies on the displayed page, in CSS
	 * pixels: far into a page the canvas covers only the part in view, and
	 * points and strokes, kept in CSS pixels of the whole page, are drawn
	 * through this offset.
	 */
	private offset = { x: 0, y: 0 };

	constructor(canvas: HTMLCanvasElement) {
		const ctx = canvas.getContext('2d');
		if (!ctx) throw new Error('Unable to get canvas context');
		this.canvas = canvas;
		this.ctx = ctx;
		this.setupCanvas();
	}

	setupCanvas(): void {
		const rect = this.canvas.getBoundingClientRect();
		if (rect.width > 0 && rect.height > 0) {
			const ratio = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
			const size = canvasSize(rect.width, rect.height, ratio);
			this.canvas.width = size.width;
			this.canvas.height = size.height;
			// Sizing reset the transform.
			this.ctx.scale(size.density, size.density);
			this.backingDensity = size.density;
		} else {
			this.canvas.width = 800;
			this.canvas.height = 600;
		}
		this.ctx.lineCap = 'round';
		this.ctx.lineJoin = 'round';
		this.ctx.imageSmoothingEnabled = true;
	}

	/**
	 * Backing pixels per CSS pixel, after the canvas was sized: points and
	 * widths stay in CSS pixels, so a canvas kept under the size limits at a
	 * lower density still shows every stroke under the pointer.
	 */
	setDensity(density: number, origin: { x: number; y: number } = this.offset): void {
		this.backingDensity = density > 0 && Number.isFinite(density) ? density : 1;
		this.offset = {
			x: Number.isFinite(origin.x) ? origin.x : 0,
			y: Number.isFinite(origin.y) ? origin.y : 0
		};
		const d = this.backingDensity;
		this.ctx.setTransform(d, 0, 0, d, 0 - this.offset.x * d, 0 - this.offset.y * d);
	}

	get density(): number {
		return this.backingDensity;
	}

	/** The canvas's top-left corner on the displayed page, in CSS pixels. */
	get origin(): { x: number; y: number } {
		return { ...this.offset };
	}

	// Resizing a canvas resets its state, so every stroke sets its whole style.
	private applyStyle(style: StrokeStyle): void {
		const ctx = this.ctx;
		ctx.globalCompositeOperation = style.composite;
		ctx.globalAlpha = style.alpha;
		ctx.lineWidth = style.width;
		ctx.strokeStyle = style.color ?? '#000000';
		ctx.lineCap = 'round';
		ctx.lineJoin = 'round';
	}

	private resetStyle(): void {
		this.ctx.globalCompositeOperation = 'source-over';
		this.ctx.globalAlpha = 1;
	}

	startDrawing(point: PointerPoint, tool: EngineTool, color: string, width: number): void {
		this.isDrawing = true;
		this.points = [point];
		this.applyStyle(strokeStyle(tool, color, width));
		this.ctx.beginPath();
		this.ctx.moveTo(point.x, point.y);
	}

	continueDrawing(point: PointerPoint): void {
		if (!this.isDrawing) return;
		this.points.push(point);
		const n = this.points.length;
		if (n >= 3) {
			const prev = this.points[n - 2];
			this.ctx.quadraticCurveTo(prev.x, prev.y, (prev.x + point.x) / 2, (prev.y + point.y) / 2);
			this.ctx.stroke();
		}
	}

	endDrawing(): PointerPoint[] {
		if (!this.isDrawing) return [];
		this.isDrawing = false;
		this.ctx.stroke();
		this.resetStyle();
		const points = this.points;
		this.points = [];
		return points;
	}

	clearCanvas(): void {
		// The whole backing store, whatever the transform.
		const d = this.backingDensity;
		const { x, y } = this.offset;
		this.ctx.clearRect(x, y, this.canvas.width / d, this.canvas.height / d);
	}

	renderPaths(paths: readonly DrawingPath[], scale: number): void {
		this.clearCanvas();
		for (const path of paths) {
			if ((path.tool === 'pencil' || path.tool === 'highlight') && Array.isArray(path.points)) {
				this.renderPath(path, scale);
			}
		}
	}

	renderPath(path: DrawingPath, scale: number): void {
		if (!Array.isArray(path.points) || path.points.length < 2) return;
		const pts = path.points.map((p) => ({ x: p.x * scale, y: p.y * scale }));
		const ctx = this.ctx;
		this.applyStyle(strokeStyle(path.tool, path.color, path.lineWidth));
		ctx.beginPath();
		ctx.moveTo(pts[0].x, pts[0].y);
		for (let i = 1; i < pts.length - 1; i++) {
			ctx.quadraticCurveTo(
				pts[i].x,
				pts[i].y,
				(pts[i].x + pts[i + 1].x) / 2,
				(pts[i].y + pts[i + 1].y) / 2
			);
		}
		const last = pts[pts.length - 1];
		ctx.lineTo(last.x, last.y);
		ctx.stroke();
		this.resetStyle();
	}

	/** The pointer's position on the displayed page, in CSS pixels from its top-left corner. */
	getPointFromEvent(event: { clientX: number; clientY: number; pressure?: number }): PointerPoint {
		const p = pointFromClient(
			event.clientX,
			event.clientY,
			event.pressure ?? 0,
			this.canvas.getBoundingClientRect()
		);
		return { ...p, x: p.x + this.offset.x, y: p.y + this.offset.y };
	}

	pathsIntersect(a: readonly XY[], b: readonly XY[], tolerance = DEFAULT_HIT_TOLERANCE): boolean {
		return pathsIntersect(a, b, tolerance);
	}

	lineSegmentsIntersect(s: Segment, t: Segment, tolerance = DEFAULT_HIT_TOLERANCE): boolean {
		return lineSegmentsIntersect(s, t, tolerance);
	}

	minimumDistanceBetweenLines(s: Segment, t: Segment): number {
		return minimumDistanceBetweenLines(s, t);
	}

	pointToLineSegmentDistance(point: XY, segment: Segment): number {
		return pointToLineSegmentDistance(point, segment);
	}
}

// ---------------------------------------------------------------------------
// Cursors

export const PENCIL_CURSOR = "url('/cursors/pencil.svg') 2 26, crosshair";
export const ERASER_CURSOR = "url('/cursors/eraser.svg') 16 16, crosshair";

/** The drawing canvas's cursor while the pointer is over it. */
export function drawingCursor(tool: Tool, ctrlHeld: boolean): string {
	if (ctrlHeld) return 'grab';
	return tool === 'eraser' ? ERASER_CURSOR : PENCIL_CURSOR;
}

// ---------------------------------------------------------------------------
// Pointer input

export interface PointerInputOptions {
	/** The engine of the canvas, or null when it could not be created. */
	getEngine: () => DrawingEngine | null;
	/** View-only documents refuse every change. */
	isViewOnly: () => boolean;
	/** Page that strokes belong to; defaults to the current page of `pdfState`. */
	getPageNumber?: () => number;
	/** Zoom: displayed pixels per page unit; defaults to `pdfState`'s. */
	getScale?: () => number;
	/** Called with the tool name after a pen or highlighter stroke is committed. */
	onStrokeCommitted?: (tool: 'pencil' | 'highlight') => void;
}

type PointerLike = {
	clientX: number;
	clientY: number;
	pressure?: number;
	pointerId?: number;
	ctrlKey?: boolean;
	altKey?: boolean;
	preventDefault(): void;
};

export interface PointerHandlers {
	handlePointerDown(event: PointerLike): void;
	handlePointerMove(event: PointerLike): void;
	handlePointerUp(event: PointerLike): void;
	/** True between a press that started a stroke and its end. */
	readonly isDrawing: boolean;
}

/**
 * The pointer handlers of one drawing canvas. Pointer up and pointer leave
 * both go to `handlePointerUp`.
 */
export function createPointerHandlers(options: PointerInputOptions): PointerHandlers {
	const pageNumber = options.getPageNumber ?? (() => get(pdfState).currentPage);
	const scaleOf = () => {
		const s = options.getScale ? options.getScale() : get(pdfState).scale;
		return s > 0 ? s : 1;
	};

	let drawing = false;
	let split = false;
	let tool: EngineTool = 'pencil';
	let scale = 1;
	let page = 1;
	let pagePoints: Point[] = [];

	function capture(event: PointerLike, on: boolean): void {
		const engine = options.getEngine();
		if (!engine || event.pointerId === undefined) return;
		try {
			if (on) engine.canvas.setPointerCapture(event.pointerId);
			else engine.canvas.releasePointerCapture(event.pointerId);
		} catch {
			// Synthetic events carry no active pointer; capture is a nicety.
		}
	}

	function handlePointerDown(event: PointerLike): void {
		const engine = options.getEngine();
		if (!engine || options.isViewOnly() || event.ctrlKey) return;
		const state = get(drawingState);
		if (state.tool !== 'pencil' && state.tool !== 'eraser' && state.tool !== 'highlight') return;

		event.preventDefault();
		capture(event, true);
		drawing = true;
		tool = state.tool;
		split = tool === 'eraser' && !!event.altKey;
		// Zoom and page are fixed for the whole stroke.
		scale = scaleOf();
		page = pageNumber();

		const p = engine.getPointFromEvent(event);
		pagePoints = [toPagePoint(p, scale)];
		const width = tool === 'eraser' ? state.eraserSize : state.lineWidth;
		const color = tool === 'highlight' ? state.highlightColor : state.color;
		engine.startDrawing(p, tool, color, width);
	}

	function handlePointerMove(event: PointerLike): void {
		const engine = options.getEngine();
		if (!drawing || !engine) return;
		event.preventDefault();
		const p = engine.getPointFromEvent(event);
		engine.continueDrawing(p);
		pagePoints.push(toPagePoint(p, scale));
	}

	function handlePointerUp(event: PointerLike): void {
		if (!drawing) return;
		const engine = options.getEngine();
		event.preventDefault();
		capture(event, false);
		drawing = false;
		const points = engine ? engine.endDrawing() : [];
		const eraserPath = pagePoints;
		pagePoints = [];
		const cut = split;
		split = false;
		if (points.length < 2) return;

		const state = get(drawingState);
		if (tool === 'eraser') {
			const tolerance = eraserTolerance(state.eraserSize, scale);
			updatePagePathsWithUndo(page, (paths) => erasePaths(paths, eraserPath, tolerance, cut));
			return;
		}
		const record = createStroke(
			tool,
			tool === 'highlight' ? state.highlightColor : state.color,
			state.lineWidth,
			points,
			scale,
			page
		);
		options.onStrokeCommitted?.(tool);
		trackFirstAnnotation(tool);
		addDrawingPath(record);
	}

	return {
		handlePointerDown,
		handlePointerMove,
		handlePointerUp,
		get isDrawing() {
			return drawing;
		}
	};
}
