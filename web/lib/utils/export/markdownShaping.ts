// Scripts whose letters take their shape and place from their neighbours
// (Devanagari's conjuncts and half forms, its short i drawn before the
// consonant it follows, the reph; Thai's stacked marks) are shaped by
// HarfBuzz (harfbuzzjs, WebAssembly). The PDF library maps every glyph it
// draws to one character, so a shaped glyph (a conjunct has no character of
// its own, and the short i stands before its consonant) cannot be set as
// text: each shaped glyph is drawn as its outline, kept once per glyph as a
// form XObject, and the run's characters are set over it as invisible text in
// the order written, stretched to the shaped width, for copying and search.
// HarfBuzz is fetched with the first run that needs it, not with the page.
import type { jsPDF } from 'jspdf';

/** One glyph of a shaped run: its id and where it is drawn, in font units from the run's origin. */
export interface ShapedGlyph {
	glyph: number;
	x: number;
	y: number;
}

/** A run of text as HarfBuzz shapes it: its glyphs, drawn left to right, and its advance (font units). */
export interface ShapedRun {
	glyphs: ShapedGlyph[];
	advance: number;
}

/** A glyph's outline as PDF path operators in font units (y up), and the box around it. */
interface Outline {
	path: string;
	box: [number, number, number, number];
}

type HarfBuzz = typeof import('harfbuzzjs');
type HbFont = InstanceType<HarfBuzz['Font']>;

let harfBuzz: Promise<HarfBuzz | null> | null = null;

/** HarfBuzz, fetched once; null when it cannot be loaded (the text is then set unshaped). */
function loadHarfBuzz(): Promise<HarfBuzz | null> {
	harfBuzz ??= import('harfbuzzjs').catch((error) => {
		console.warn('Text shaping could not be loaded:', error);
		harfBuzz = null;
		return null;
	});
	return harfBuzz;
}

const number = (n: number) => String(Math.round(n * 100) / 100);

/** One face's shaping: runs shaped and outlines read once each. */
export class Shaper {
	private readonly runs = new Map<string, ShapedRun>();
	private readonly outlines = new Map<number, Outline | null>();

	constructor(
		private readonly hb: HarfBuzz,
		private readonly font: HbFont,
		/** Font units per em: positions and outlines are in these. */
		readonly unitsPerEm: number
	) {}

	/** The run shaped left to right (the scripts shaped here are all written left to right). */
	shape(text: string): ShapedRun {
		const known = this.runs.get(text);
		if (known) return known;
		const buffer = new this.hb.Buffer();
		buffer.addText(text);
		buffer.guessSegmentProperties();
		this.hb.shape(this.font, buffer);
		const infos = buffer.getGlyphInfos();
		const positions = buffer.getGlyphPositions();
		const glyphs: ShapedGlyph[] = [];
		let pen = 0;
		infos.forEach((info, i) => {
			const { xAdvance, xOffset, yOffset } = positions[i];
			glyphs.push({ glyph: info.codepoint, x: pen + xOffset, y: yOffset });
			pen += xAdvance;
		});
		const run = { glyphs, advance: pen };
		this.runs.set(text, run);
		return run;
	}

	/** The glyph's outline; null for a glyph with no ink (a space, a joiner). */
	outline(glyph: number): Outline | null {
		if (this.outlines.has(glyph)) return this.outlines.get(glyph)!;
		const ops: string[] = [];
		const xs: number[] = [];
		const ys: number[] = [];
		let [cx, cy] = [0, 0];
		const point = (x: number, y: number) => {
			xs.push(x);
			ys.push(y);
			return `${number(x)} ${number(y)}`;
		};
		for (const { type, values: v } of this.font.glyphToJson(glyph)) {
			if (type === 'M') ops.push(`${point(v[0], v[1])} m`);
			else if (type === 'L') ops.push(`${point(v[0], v[1])} l`);
			else if (type === 'Q') {
				// a quadratic curve is the cubic with controls 2/3 of the way to its control
				const c1 = point(cx + (2 / 3) * (v[0] - cx), cy + (2 / 3) * (v[1] - cy));
				const c2 = point(v[2] + (2 / 3) * (v[0] - v[2]), v[3] + (2 / 3) * (v[1] - v[3]));
				ops.push(`${c1} ${c2} ${point(v[2], v[3])} c`);
			} else if (type === 'C') {
				ops.push(`${point(v[0], v[1])} ${point(v[2], v[3])} ${point(v[4], v[5])} c`);
			} else if (type === 'Z') ops.push('h');
			if (v.length >= 2) [cx, cy] = [v[v.length - 2], v[v.length - 1]];
		}
		const outline: Outline | null =
			xs.length === 0
				? null
				: {
						path: ops.join('\n'),
						box: [
							Math.floor(Math.min(...xs)),
							Math.floor(Math.min(...ys)),
							Math.ceil(Math.max(...xs)),
							Math.ceil(Math.max(...ys))
						]
					};
		this.outlines.set(glyph, outline);
		return outline;
	}
}

/** A shaper for the face in `bytes` (a TrueType file); null when HarfBuzz cannot be had. */
export async function loadShaper(bytes: Uint8Array): Promise<Shaper | null> {
	const hb = await loadHarfBuzz();
	if (!hb) return null;
	try {
		const face = new hb.Face(new hb.Blob(bytes.slice().buffer));
		return new Shaper(hb, new hb.Font(face), face.upem);
	} catch (error) {
		console.warn('A face could not be read for shaping:', error);
		return null;
	}
}

/** Writes PDF operators into the page (or form) being drawn. */
function write(doc: jsPDF, operators: string): void {
	(doc.internal as unknown as { write(text: string): void }).write(operators);
}

/** The glyph forms already in a document, by their key. */
const formsOf = new WeakMap<jsPDF, Set<string>>();

/**
 * Draws `text` shaped at (x, y) (the baseline, in the document's units) in
 * the current font size, the run's glyphs as outlines and its characters as
 * invisible text in the current font, which must be the face the shaper
 * reads. `key` names the face among the document's glyph forms. Answers the
 * run's width in the document's units.
 */
export function drawShaped(
	doc: jsPDF,
	shaper: Shaper,
	key: string,
	text: string,
	x: number,
	y: number,
	textOptions: Record<string, unknown>
): number {
	const run = shaper.shape(text);
	const k = doc.internal.scaleFactor;
	const scale = doc.getFontSize() / shaper.unitsPerEm;
	const width = (run.advance * scale) / k;
	const left = x * k;
	const baseline = doc.internal.pageSize.getHeight() * k - y * k;
	const forms = formsOf.get(doc) ?? new Set<string>();
	formsOf.set(doc, forms);
	for (const { glyph, x: gx, y: gy } of run.glyphs) {
		const outline = shaper.outline(glyph);
		if (!outline) continue;
		const name = `${key}-glyph-${glyph}`;
		if (!forms.has(name)) {
			const [x0, y0, x1, y1] = outline.box;
			doc.beginFormObject(x0, y0, x1 - x0, y1 - y0, doc.Matrix(1, 0, 0, 1, 0, 0));
			write(doc, `${outline.path}\nf`);
			doc.endFormObject(name);
			forms.add(name);
		}
		const at = doc.Matrix(scale, 0, 0, scale, left + gx * scale, baseline + gy * scale);
		doc.doFormObject(name, at);
	}
	// The text under the glyphs: found and copied as written. The stretch and
	// the invisible mode are text state, kept inside this run by q … Q.
	const natural = doc.getTextWidth(text);
	write(doc, 'q');
	doc.text(text, x, y, {
		...textOptions,
		renderingMode: 'invisible',
		...(natural > 0 && width > 0 ? { horizontalScale: width / natural } : {})
	});
	write(doc, 'Q');
	return width;
}

/** The width of `text` shaped, in the document's units at its current font size. */
export function shapedWidth(doc: jsPDF, shaper: Shaper, text: string): number {
	const scale = doc.getFontSize() / shaper.unitsPerEm;
	return (shaper.shape(text).advance * scale) / doc.internal.scaleFactor;
}
