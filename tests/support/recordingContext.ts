// A 2D canvas context stand-in for jsdom (which has none): records every
// drawing call with its points mapped to canvas pixels through the current
// scale and offset, and the style in force at that moment. Enough for tests
// that check where and how something was drawn, not the pixels themselves;
// getImageData marks only the pixels under the recorded points.

export interface DrawCall {
	op: string;
	/** Points of the call in canvas pixels (after the current scale). */
	points: { x: number; y: number }[];
	/** Other arguments as given (text, sizes in page units, the image). */
	args: unknown[];
	style: {
		strokeStyle: unknown;
		fillStyle: unknown;
		lineWidth: number;
		/** lineWidth in canvas pixels. */
		pixelLineWidth: number;
		globalAlpha: number;
		globalCompositeOperation: string;
		font: string;
		textBaseline: string;
		lineCap: string;
		shadowColor: string;
		shadowBlur: number;
		shadowOffsetY: number;
		scale: number;
	};
}

interface State {
	scale: number;
	/** Where the unit origin lies, in canvas pixels. */
	offsetX: number;
	offsetY: number;
	strokeStyle: unknown;
	fillStyle: unknown;
	lineWidth: number;
	globalAlpha: number;
	globalCompositeOperation: string;
	font: string;
	textBaseline: string;
	lineCap: string;
	lineJoin: string;
	shadowColor: string;
	shadowBlur: number;
	shadowOffsetX: number;
	shadowOffsetY: number;
}

export class RecordingContext {
	calls: DrawCall[] = [];
	private stack: State[] = [];
	private state: State = {
		scale: 1,
		offsetX: 0,
		offsetY: 0,
		strokeStyle: '#000000',
		fillStyle: '#000000',
		lineWidth: 1,
		globalAlpha: 1,
		globalCompositeOperation: 'source-over',
		font: '10px sans-serif',
		textBaseline: 'alphabetic',
		lineCap: 'butt',
		lineJoin: 'miter',
		shadowColor: 'rgba(0, 0, 0, 0)',
		shadowBlur: 0,
		shadowOffsetX: 0,
		shadowOffsetY: 0
	};
	/** Width of text as measureText reports it: characters × this (page units). */
	charWidth = 7;

	constructor(public canvas: { width: number; height: number } = { width: 0, height: 0 }) {
		const props = Object.keys(this.state).filter(
			(k) => !['scale', 'offsetX', 'offsetY'].includes(k)
		);
		for (const key of props) {
			Object.defineProperty(this, key, {
				get: () => this.state[key as keyof State],
				set: (v) => {
					(this.state as unknown as Record<string, unknown>)[key] = v;
				}
			});
		}
	}

	private record(op: string, coords: number[], args: unknown[] = []) {
		const s = this.state.scale;
		const points = [];
		for (let i = 0; i + 1 < coords.length; i += 2) {
			points.push({
				x: this.state.offsetX + coords[i] * s,
				y: this.state.offsetY + coords[i + 1] * s
			});
		}
		this.calls.push({
			op,
			points,
			args,
			style: {
				strokeStyle: this.state.strokeStyle,
				fillStyle: this.state.fillStyle,
				lineWidth: this.state.lineWidth,
				pixelLineWidth: this.state.lineWidth * s,
				globalAlpha: this.state.globalAlpha,
				globalCompositeOperation: this.state.globalCompositeOperation,
				font: this.state.font,
				textBaseline: this.state.textBaseline,
				lineCap: this.state.lineCap,
				shadowColor: this.state.shadowColor,
				shadowBlur: this.state.shadowBlur,
				shadowOffsetY: this.state.shadowOffsetY,
				scale: s
			}
		});
	}

	save() {
		this.stack.push({ ...this.state });
	}
	restore() {
		const s = this.stack.pop();
		if (s) this.state = s;
	}
	scale(x: number, y: number) {
		if (x !== y) throw new Error('RecordingContext supports uniform scale only');
		this.state.scale *= x;
	}
	translate(x: number, y: number) {
		this.state.offsetX += x * this.state.scale;
		this.state.offsetY += y * this.state.scale;
	}
	beginPath() {
		this.record('beginPath', []);
	}
	closePath() {
		this.record('closePath', []);
	}
	moveTo(x: number, y: number) {
		this.record('moveTo', [x, y]);
	}
	lineTo(x: number, y: number) {
		this.record('lineTo', [x, y]);
	}
	quadraticCurveTo(cx: number, cy: number, x: number, y: number) {
		this.record('quadraticCurveTo', [cx, cy, x, y]);
	}
	stroke() {
		this.record('stroke', []);
	}
	fill() {
		this.record('fill', []);
	}
	rect(x: number, y: number, w: number, h: number) {
		this.record('rect', [x, y, x + w, y + h], [w, h]);
	}
	clip() {
		this.record('clip', []);
	}
	fillRect(x: number, y: number, w: number, h: number) {
		this.record('fillRect', [x, y, x + w, y + h], [w, h]);
	}
	fillText(text: string, x: number, y: number) {
		this.record('fillText', [x, y], [text]);
	}
	drawImage(image: unknown, x = 0, y = 0, w?: number, h?: number) {
		this.record('drawImage', w === undefined ? [x, y] : [x, y, x + w!, y + h!], [image, w, h]);
	}
	measureText(text: string) {
		return { width: text.length * this.charWidth };
	}

	/** Opaque where a recorded point of a drawing call lies, see-through elsewhere. */
	getImageData(sx: number, sy: number, sw: number, sh: number) {
		const data = new Uint8ClampedArray(sw * sh * 4);
		for (const call of this.calls) {
			if (call.op === 'fillRect' && call.style.fillStyle === '#ffffff') continue; // a background
			for (const { x, y } of call.points) {
				const [px, py] = [Math.floor(x) - sx, Math.floor(y) - sy];
				if (px >= 0 && py >= 0 && px < sw && py < sh) data[(py * sw + px) * 4 + 3] = 255;
			}
		}
		return { data, width: sw, height: sh };
	}

	/** The scale in force now (canvas pixels per unit drawn). */
	scaleNow(): number {
		return this.state.scale;
	}

	ops(op: string): DrawCall[] {
		return this.calls.filter((c) => c.op === op);
	}
}
