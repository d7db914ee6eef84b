// The annotated export must leave every pixel of the page that no annotation
// paints exactly as the original shows it: the strokes go over the page's
// own content, never over a picture of it whose edge cuts through the text.
// Real pdfTeX pages (Debian's r-doc-pdf and shared-mime-info), at several
// page sizes and turns, carry highlighter and pen strokes whose boxes cut
// through text lines at their top, bottom, left and right edges; poppler
// renders the exported page and the original, and every pixel outside the
// strokes' ink is compared.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument } from 'pdf-lib';
import { expect, test, type Page } from './support/test';
import { downloadAnnotatedPdf, waitForDocument } from './support/editor';
import { readPpm } from '../support/pictures';

test.describe.configure({ timeout: 120_000 });

const REFMAN = '/usr/share/doc/r-doc-pdf/manual/refman.pdf';
const MIME_SPEC = '/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf';
/** Rendering resolution: pixels a page unit (the export pictures at the same density). */
const SCALE = 2;

interface Stroke {
	tool: 'pencil' | 'highlight';
	color: string;
	lineWidth: number;
	/** Points as fractions of the unturned page's width and height. */
	at: [number, number][];
}

// Over the body text of the page: a highlighter along a line (its box's top
// and bottom cut the lines above and below), a wavy pen stroke, a short
// upright pen stroke (its box's left and right cut every line it crosses)
// and a slanted highlighter.
const STROKES: Stroke[] = [
	{
		tool: 'highlight',
		color: '#FFEB3B',
		lineWidth: 4,
		at: [
			[0.2, 0.228],
			[0.85, 0.229]
		]
	},
	{
		tool: 'pencil',
		color: '#2D3748',
		lineWidth: 2,
		at: [
			[0.22, 0.262],
			[0.5, 0.277],
			[0.8, 0.266]
		]
	},
	{
		tool: 'pencil',
		color: '#E53E3E',
		lineWidth: 3,
		at: [
			[0.5, 0.3],
			[0.503, 0.36]
		]
	},
	{
		tool: 'highlight',
		color: '#68D391',
		lineWidth: 6,
		at: [
			[0.3, 0.38],
			[0.6, 0.43]
		]
	}
];

interface Case {
	name: string;
	source: string;
	pageNumber: number;
	rotate: 0 | 90 | 180 | 270;
	/** A CropBox to set (left, bottom, right, top), making the shown page smaller. */
	crop?: [number, number, number, number];
}

const CASES: Case[] = [
	{ name: 'R reference manual p. 121, Letter', source: REFMAN, pageNumber: 121, rotate: 0 },
	{ name: 'R reference manual p. 121, turned 90°', source: REFMAN, pageNumber: 121, rotate: 90 },
	{
		name: 'R reference manual p. 121, cropped to 541 × 709.5, turned 270°',
		source: REFMAN,
		pageNumber: 121,
		rotate: 270,
		crop: [40, 50.5, 581, 760]
	},
	{
		name: 'shared-mime-info spec p. 3, 609.714 × 789.041, turned 180°',
		source: MIME_SPEC,
		pageNumber: 3,
		rotate: 180
	}
];

const work = mkdtempSync(join(tmpdir(), 'vantir-export-pixels-'));
test.afterAll(() => rmSync(work, { recursive: true, force: true }));

/** The case's page alone as a one-page document, turned and cropped as asked. */
async function casePdf(c: Case, file: string): Promise<Buffer> {
	const single = join(work, `single-${file}`);
	execFileSync('qpdf', [c.source, '--pages', c.source, String(c.pageNumber), '--', single]);
	const doc = await PDFDocument.load(readFileSync(single));
	const page = doc.getPage(0);
	if (c.rotate) page.setRotation({ type: 'degrees', angle: c.rotate } as never);
	if (c.crop) {
		const [l, b, r, t] = c.crop;
		page.setCropBox(l, b, r - l, t - b);
	}
	return Buffer.from(await doc.save());
}

/** Where a point of the unturned page (fractions) shows on the turned page (fractions). */
function turned([u, v]: [number, number], rotate: number): [number, number] {
	switch (rotate) {
		case 90:
			return [1 - v, u];
		case 180:
			return [1 - u, 1 - v];
		case 270:
			return [v, 1 - u];
		default:
			return [u, v];
	}
}

interface Rendered {
	width: number;
	height: number;
	data: Buffer;
}

/** Page 1 as a viewer shows it (CropBox, turn), rendered by poppler at SCALE pixels a unit. */
function render(pdf: Buffer, name: string): Rendered {
	const input = join(work, `${name}.pdf`);
	writeFileSync(input, pdf);
	const out = join(work, name);
	execFileSync('pdftoppm', [
		'-cropbox',
		'-r',
		String(72 * SCALE),
		'-f',
		'1',
		'-l',
		'1',
		'-singlefile',
		input,
		out
	]);
	const bytes = readFileSync(`${out}.ppm`);
	const ppm = readPpm(bytes);
	return {
		width: ppm.width,
		height: ppm.height,
		data: bytes.subarray(bytes.length - ppm.width * ppm.height * 3)
	};
}

function distanceToSegment(px: number, py: number, [ax, ay]: number[], [bx, by]: number[]): number {
	const [dx, dy] = [bx - ax, by - ay];
	const length = dx * dx + dy * dy;
	const t = length ? Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / length)) : 0;
	return Math.hypot(ax + t * dx - px, ay + t * dy - py);
}

/**
 * Opens the document with records stored for it before it opens, as a
 * user's earlier session leaves them: each storage prefix's records, all on
 * page 1.
 */
async function openWithRecords(
	page: Page,
	name: string,
	pdf: Buffer,
	records: Record<string, object[]>,
	pages = 1
): Promise<void> {
	await page.goto('/');
	await page.evaluate(
		({ key, records }) => {
			for (const [prefix, list] of Object.entries(records)) {
				localStorage.setItem(
					`${prefix}_${key}`,
					JSON.stringify({ 1: list.map((r) => ({ ...r, pageNumber: 1 })) })
				);
			}
		},
		{ key: `${name}_${pdf.length}`, records }
	);
	await page.locator('input[type="file"]').first().setInputFiles({
		name,
		mimeType: 'application/pdf',
		buffer: pdf
	});
	await expect(page).toHaveURL(/\/pdf-upload\?fileId=/);
	await waitForDocument(page, pages);
}

async function openWithStrokes(
	page: Page,
	name: string,
	pdf: Buffer,
	strokes: { tool: string; color: string; lineWidth: number; points: { x: number; y: number }[] }[],
	pages = 1
): Promise<void> {
	const records = strokes.map((s) => ({
		...s,
		points: s.points.map((p) => ({ ...p, pressure: 1 }))
	}));
	await openWithRecords(page, name, pdf, { vantirpdf_drawings: records }, pages);
}

for (const [index, c] of CASES.entries()) {
	test(`${c.name}: every pixel outside the strokes' ink is the original's`, async ({ page }) => {
		const name = `page-${index}.pdf`;
		const pdf = await casePdf(c, name);
		const shownDoc = await PDFDocument.load(pdf);
		const shownPage = shownDoc.getPage(0);
		const box = shownPage.getCropBox();
		const turnedSideways = c.rotate % 180 !== 0;
		const [W, H] = turnedSideways ? [box.height, box.width] : [box.width, box.height];
		const strokes = STROKES.map((s) => ({
			tool: s.tool,
			color: s.color,
			lineWidth: s.lineWidth,
			points: s.at.map((p) => {
				const [fx, fy] = turned(p, c.rotate);
				return { x: fx * W, y: fy * H };
			})
		}));

		await openWithStrokes(page, name, pdf, strokes);
		const { bytes } = await downloadAnnotatedPdf(page);

		const original = render(pdf, `original-${index}`);
		const exported = render(bytes, `exported-${index}`);
		expect([exported.width, exported.height]).toEqual([original.width, original.height]);

		// The ink: within a stroke's half width of its line (the highlighter
		// paints three times its width), and two pixels for soft edges.
		const margin = 2 / SCALE;
		const inInk = (x: number, y: number) => {
			const [px, py] = [(x + 0.5) / SCALE, (y + 0.5) / SCALE];
			return strokes.some((s) => {
				const reach = ((s.tool === 'highlight' ? 3 : 1) * s.lineWidth) / 2 + margin;
				for (let i = 1; i < s.points.length; i++) {
					const [a, b] = [s.points[i - 1], s.points[i]];
					if (distanceToSegment(px, py, [a.x, a.y], [b.x, b.y]) <= reach) return true;
				}
				return false;
			});
		};
		// The ink's centre: painted (the strokes did reach the export).
		const core = (x: number, y: number) => {
			const [px, py] = [(x + 0.5) / SCALE, (y + 0.5) / SCALE];
			return strokes.some((s) => {
				const reach = ((s.tool === 'highlight' ? 3 : 1) * s.lineWidth) / 4;
				for (let i = 1; i < s.points.length; i++) {
					const [a, b] = [s.points[i - 1], s.points[i]];
					if (distanceToSegment(px, py, [a.x, a.y], [b.x, b.y]) <= reach) return true;
				}
				return false;
			});
		};

		let outside = 0;
		let changedOutside = 0;
		let worst = { diff: 0, x: 0, y: 0 };
		let coreCount = 0;
		let coreChanged = 0;
		const { width, height } = original;
		for (let y = 0; y < height; y++) {
			for (let x = 0; x < width; x++) {
				const i = (y * width + x) * 3;
				const diff = Math.max(
					Math.abs(original.data[i] - exported.data[i]),
					Math.abs(original.data[i + 1] - exported.data[i + 1]),
					Math.abs(original.data[i + 2] - exported.data[i + 2])
				);
				if (core(x, y)) {
					coreCount++;
					if (diff > 20) coreChanged++;
				}
				if (inInk(x, y)) continue;
				outside++;
				if (diff > 4) changedOutside++;
				if (diff > worst.diff) worst = { diff, x, y };
			}
		}
		expect(outside).toBeGreaterThan(width * height * 0.9);
		expect(
			changedOutside,
			`pixels outside the ink differ from the original (worst ${worst.diff} at ${worst.x}, ${worst.y})`
		).toBe(0);
		// Most of the ink's centre shows the strokes (a highlighter over black
		// text leaves it black: not all of it changes).
		expect(coreChanged).toBeGreaterThan(coreCount * 0.5);
	});
}

// An encrypted document (empty user password, so it opens without asking):
// the export keeps every page with its text, and the stroke is drawn over
// page 1's own content.
const INTRO = '/usr/share/doc/r-doc-pdf/manual/R-intro.pdf';
const CIPHERS = [
	{ name: 'AES-256', before: [], args: ['256'] },
	{ name: 'RC4-128', before: ['--allow-weak-crypto'], args: ['128', '--use-aes=n'] }
];
for (const cipher of CIPHERS) {
	test(`an encrypted document (${cipher.name}): every page kept with its text, the stroke over page 1`, async ({
		page
	}) => {
		const plain = join(work, `plain-${cipher.name}.pdf`);
		const locked = join(work, `locked-${cipher.name}.pdf`);
		execFileSync('qpdf', [INTRO, '--pages', INTRO, '2-3', '--', plain]);
		execFileSync('qpdf', [
			...cipher.before,
			'--encrypt',
			'',
			'owner',
			...cipher.args,
			'--',
			plain,
			locked
		]);
		const pdf = readFileSync(locked);
		const name = `locked-${cipher.name}.pdf`;
		const stroke = {
			tool: 'pencil',
			color: '#E53E3E',
			lineWidth: 4,
			points: [
				{ x: 150, y: 300 },
				{ x: 450, y: 320 }
			]
		};
		await openWithStrokes(page, name, pdf, [stroke], 2);
		const { bytes } = await downloadAnnotatedPdf(page);

		const out = join(work, `exported-${cipher.name}.pdf`);
		writeFileSync(out, bytes);
		expect(execFileSync('qpdf', ['--show-npages', out]).toString().trim()).toBe('2');
		for (const n of [1, 2]) {
			const text = (file: string) =>
				execFileSync('pdftotext', ['-f', String(n), '-l', String(n), file, '-']).toString();
			const expected = text(plain).replace(/\s+/g, ' ').trim();
			expect(expected.length).toBeGreaterThan(100);
			expect(text(out).replace(/\s+/g, ' ').trim()).toBe(expected);
		}
		// Page 2 shows as the original; page 1 too, but for the stroke.
		const original = render(readFileSync(plain), `plain-${cipher.name}`);
		const exported = render(Buffer.from(bytes), `locked-out-${cipher.name}`);
		let changedOff = 0;
		let changedOn = 0;
		for (let y = 0; y < original.height; y++) {
			for (let x = 0; x < original.width; x++) {
				const i = (y * original.width + x) * 3;
				const diff = Math.max(
					...[0, 1, 2].map((c) => Math.abs(original.data[i + c] - exported.data[i + c]))
				);
				const [px, py] = [(x + 0.5) / SCALE, (y + 0.5) / SCALE];
				const d = distanceToSegment(px, py, [150, 300], [450, 320]);
				if (d <= 1 && diff > 60) changedOn++;
				if (d > 2 + 2 / SCALE && diff > 4) changedOff++;
			}
		}
		expect(changedOff).toBe(0);
		expect(changedOn).toBeGreaterThan(300);
		const second = (file: Buffer, label: string) => {
			const input = join(work, `${label}.pdf`);
			writeFileSync(input, file);
			return execFileSync('pdftoppm', ['-r', '36', '-f', '2', '-l', '2', input]);
		};
		expect(
			second(Buffer.from(bytes), `p2-out-${cipher.name}`).equals(
				second(readFileSync(plain), `p2-in-${cipher.name}`)
			)
		).toBe(true);
	});
}

// Stamps turned on screen come out turned the same way, about their centres:
// a checkmark (no turn maps it onto itself) upright, and turned by 45°, 90°
// and 330°. The upright one's ink, turned by each angle, must be where each
// turned one's ink is, and the other way round.
test('turned stamps are drawn turned about their centres, as on screen', async ({ page }) => {
	const TURNS = [0, 45, 90, 330];
	const SIDE = 120;
	const doc = await PDFDocument.create();
	doc.addPage([612, 792]);
	const pdf = Buffer.from(await doc.save());
	const centres = TURNS.map((_, i) => ({
		x: 150 + (i % 2) * 300,
		y: 200 + Math.floor(i / 2) * 350
	}));
	const stamps = TURNS.map((rotation, i) => ({
		id: `stamp-${i}`,
		stampId: 'checkmark',
		x: centres[i].x - SIDE / 2,
		y: centres[i].y - SIDE / 2,
		width: SIDE,
		height: SIDE,
		size: SIDE,
		rotation,
		relativeX: (centres[i].x - SIDE / 2) / 612,
		relativeY: (centres[i].y - SIDE / 2) / 792,
		relativeSize: SIDE / 612
	}));
	await openWithRecords(page, 'stamps.pdf', pdf, { vantirpdf_stamp_annotations: stamps });
	const { bytes } = await downloadAnnotatedPdf(page);
	const shown = render(bytes, 'stamps-exported');

	/** The ink within reach of a stamp's centre, as pixel offsets from it. */
	const inkAround = (centre: { x: number; y: number }): [number, number][] => {
		const [cx, cy] = [centre.x * SCALE, centre.y * SCALE];
		const reach = SIDE * SCALE;
		const ink: [number, number][] = [];
		for (let y = Math.max(0, cy - reach); y < Math.min(shown.height, cy + reach); y++) {
			for (let x = Math.max(0, cx - reach); x < Math.min(shown.width, cx + reach); x++) {
				const i = (y * shown.width + x) * 3;
				if (Math.min(shown.data[i], shown.data[i + 1], shown.data[i + 2]) < 200) {
					ink.push([x + 0.5 - cx, y + 0.5 - cy]);
				}
			}
		}
		return ink;
	};
	const cell = ([x, y]: [number, number]) => `${Math.floor(x)},${Math.floor(y)}`;
	/** Share of `points` that lie within a pixel of one of `of`. */
	const covered = (points: [number, number][], of: [number, number][]): number => {
		const near = new Set<string>();
		for (const [x, y] of of) {
			for (const dx of [-1, 0, 1]) for (const dy of [-1, 0, 1]) near.add(cell([x + dx, y + dy]));
		}
		return points.filter((p) => near.has(cell(p))).length / points.length;
	};
	const upright = inkAround(centres[0]);
	expect(upright.length).toBeGreaterThan(2000);
	for (const [i, turn] of TURNS.entries()) {
		if (!turn) continue;
		const a = (turn * Math.PI) / 180;
		// Clockwise on the page (y grows downwards), as the page view turns it.
		const expected = upright.map(([x, y]): [number, number] => [
			x * Math.cos(a) - y * Math.sin(a),
			x * Math.sin(a) + y * Math.cos(a)
		]);
		const actual = inkAround(centres[i]);
		expect(
			covered(actual, expected),
			`${turn}°: drawn ink where the turned stamp is`
		).toBeGreaterThan(0.9);
		expect(covered(expected, actual), `${turn}°: the turned stamp's ink drawn`).toBeGreaterThan(
			0.9
		);
	}
});
