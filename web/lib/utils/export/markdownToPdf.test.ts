import {
	execFileSync,
	spawn,
	spawnSync,
	type ChildProcessWithoutNullStreams
} from 'node:child_process';
import { createInterface } from 'node:readline';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { jsPDF } from 'jspdf';
import { PDFDict, PDFDocument, PDFName, PDFRawStream } from 'pdf-lib';
import {
	classifyMarkdownLine,
	convertMarkdownToPDF,
	decodeText,
	layoutMarkdown,
	readMarkdownFile,
	toStandardFontText,
	type FaceLoader,
	type PlacedLine
} from './markdownToPdf';

const bytesOf = (blob: Blob) =>
	new Promise<Uint8Array>((resolve, reject) => {
		const reader = new FileReader();
		reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
		reader.onerror = () => reject(reader.error);
		reader.readAsArrayBuffer(blob);
	});
const a4 = () => new jsPDF({ orientation: 'portrait', unit: 'mm', format: 'a4' });
const lay = (md: string, margin?: number): PlacedLine[] => layoutMarkdown(a4(), md, { margin });

describe('Markdown line classes', () => {
	it.each([
		['', 'space', ''],
		['   \t ', 'space', ''],
		['# Title', 'h1', 'Title'],
		['  ## Sub  ', 'h2', 'Sub'],
		['### Third', 'h3', 'Third'],
		['#NoSpace', 'normal', '#NoSpace'],
		['#### Four', 'normal', '#### Four'],
		// the bold test comes before the list test: the marker stays, no bullet
		['- a **b** c **d**', 'bold', '- a b c d'],
		['```js', 'code', 'Code Block:'],
		['```', 'code', 'Code Block:'],
		['- item', 'normal', '• item'],
		['* item *x*', 'normal', '• item *x*'],
		['12. twelfth *kept*', 'normal', '12. twelfth *kept*'],
		['> quoted', 'quote', 'quoted'],
		['>no space', 'normal', '>no space'],
		['a *b* `c` ~~d~~ e', 'normal', 'a b c d e'],
		['an *open star', 'normal', 'an *open star'],
		['x `one` and `two`', 'normal', 'x one and two']
	])('%j is %s laid out as %j', (source, kind, text) => {
		expect(classifyMarkdownLine(source)).toEqual({ kind, text });
	});
});

describe('Markdown layout', () => {
	it('holds 33 body lines per page with the default margin; the 34th starts page 2', () => {
		const lines = lay(Array.from({ length: 34 }, (_, i) => `line ${i + 1}`).join('\n'));
		const first = lines.filter((l) => l.page === 1).map((l) => l.y);
		expect(first).toEqual(Array.from({ length: 33 }, (_, i) => 20 + 8 * i));
		expect(lines[33]).toMatchObject({ page: 2, y: 20, text: 'line 34' });
	});

	it('sets each class in its face and size, and headings push the next line 12 mm down', () => {
		const lines = lay('# Big\nnext\n> quote\n```\ncode line\n```\n**b**');
		expect(lines.map((l) => [l.text, l.font, l.style, l.size, l.y])).toEqual([
			['Big', 'helvetica', 'bold', 24, 20],
			['next', 'helvetica', 'normal', 12, 32],
			['quote', 'helvetica', 'italic', 11, 40],
			['Code Block:', 'courier', 'normal', 10, 48],
			['code line', 'helvetica', 'normal', 12, 56],
			['Code Block:', 'courier', 'normal', 10, 64],
			['b', 'helvetica', 'bold', 12, 72]
		]);
	});

	it('a blank line and a line of spaces each advance 8 mm', () => {
		expect(lay('a\n\n   \nb').map((l) => l.y)).toEqual([20, 28, 36, 44]);
	});

	it('wraps a long line to the text width, a page break falling inside the wrapped lines', () => {
		const filler = Array.from({ length: 32 }, () => 'x').join('\n');
		const long = Array.from({ length: 40 }, (_, i) => `word${i}`).join(' ');
		const lines = lay(`${filler}\n${long}`);
		const wrapped = lines.slice(32);
		expect(wrapped.length).toBeGreaterThan(1);
		expect(wrapped[0]).toMatchObject({ page: 1, y: 276 });
		expect(wrapped[1]).toMatchObject({ page: 2, y: 20 });
		expect(wrapped.map((l) => l.text).join(' ')).toBe(long);
	});

	it('a custom margin moves the first baseline and the page bottom', () => {
		const lines = lay(Array.from({ length: 40 }, () => 'y').join('\n'), 40);
		expect(lines[0].y).toBe(40);
		// baselines 40..256 fit below 297 - 40 = 257; the 29th goes to page 2
		expect(lines.filter((l) => l.page === 1)).toHaveLength(28);
	});
});

describe('characters the standard fonts cannot set', () => {
	it.each([
		['plain ASCII', 'plain ASCII'],
		['café – “quoted” • €5', 'café – “quoted” • €5'],
		['Ā and ﬁne', 'A and fine'],
		['漢字 ok', '?? ok'],
		['smile 😀 end', 'smile ? end'],
		['a\tb', 'a b']
	])('%j → %j', (input, output) => {
		expect(toStandardFontText(input)).toBe(output);
	});

	it('a line holding one such character is still written legibly in the PDF', async () => {
		const file = await convertMarkdownToPDF('Zürich Ā 漢 end', 'x.pdf');
		const raw = new TextDecoder('latin1').decode(await bytesOf(file));
		expect(raw).toContain('(Z\xfcrich A ? end) Tj');
	});
});

describe('convertMarkdownToPDF and readMarkdownFile', () => {
	it('answers an A4 PDF file of the given name with one page per 33 lines', async () => {
		const md = Array.from({ length: 70 }, (_, i) => `l${i}`).join('\n');
		const file = await convertMarkdownToPDF(md, 'notes.pdf');
		expect(file.name).toBe('notes.pdf');
		expect(file.type).toBe('application/pdf');
		const doc = await PDFDocument.load(await bytesOf(file));
		expect(doc.getPageCount()).toBe(3);
		const { width, height } = doc.getPage(0).getSize();
		expect([Math.round(width), Math.round(height)]).toEqual([595, 842]);
	});

	it.each([
		['notes.md', '', true],
		['NOTES.MARKDOWN', '', true],
		['anything.bin', 'text/plain', true],
		['readme.txt', 'text/markdown', true],
		['picture.png', 'image/png', false]
	])('reads %s (%s): %s', async (name, type, ok) => {
		const file = new File(['# é'], name, { type });
		if (ok) expect(await readMarkdownFile(file)).toBe('# é');
		else await expect(readMarkdownFile(file)).rejects.toThrow('Invalid markdown file');
	});

	it.each([
		['UTF-8', [0x23, 0x20, 0xc3, 0xa9], '# é'],
		['UTF-8 with its byte order mark', [0xef, 0xbb, 0xbf, 0x23, 0x20, 0xc3, 0xa9], '# é'],
		['UTF-16 little-endian with its mark', [0xff, 0xfe, 0x23, 0, 0x20, 0, 0xe9, 0], '# é'],
		['UTF-16 big-endian with its mark', [0xfe, 0xff, 0, 0x23, 0, 0x20, 0, 0xe9], '# é'],
		['a byte that is not UTF-8 becomes a replacement character', [0x61, 0xff, 0x62], 'a\ufffdb'],
		['nothing', [], '']
	])('reads %s as a browser reads text', async (_name, bytes, text) => {
		expect(decodeText(new Uint8Array(bytes))).toBe(text);
		const file = new File([new Uint8Array(bytes)], 'notes.md');
		expect(await readMarkdownFile(file)).toBe(text);
	});
});

interface Grey {
	width: number;
	height: number;
	pixels: Uint8Array;
}
/** Page 1 of a PDF drawn at 144 dpi (2 pixels a point) in grey. */
function greyPage(pdf: string, base: string): Grey {
	execFileSync('pdftoppm', ['-r', '144', '-gray', '-f', '1', '-l', '1', '-singlefile', pdf, base]);
	const pgm = readFileSync(`${base}.pgm`);
	const header = pgm.toString('latin1', 0, 40).match(/^P5\s+(\d+)\s+(\d+)\s+255\s/)!;
	const [width, height] = [Number(header[1]), Number(header[2])];
	return { width, height, pixels: pgm.subarray(header[0].length) };
}

describe('characters beyond the standard fonts', () => {
	const work = mkdtempSync(join(tmpdir(), 'vantir-markdown-'));
	afterAll(() => rmSync(work, { recursive: true, force: true }));
	/** The faces as the build copies them in, read from where Debian installs them (once each). */
	const faceFiles = new Map<string, Uint8Array | null>();
	const fromStatic: FaceLoader = async (file) => {
		if (!faceFiles.has(file)) {
			const path = join('web', 'static', 'fonts', file);
			faceFiles.set(file, existsSync(path) ? new Uint8Array(readFileSync(path)) : null);
		}
		// a copy: the conversion may keep or change what it is given
		const bytes = faceFiles.get(file);
		return bytes ? bytes.slice() : null;
	};
	async function converted(markdown: string, load: FaceLoader = fromStatic) {
		const file = await convertMarkdownToPDF(markdown, 'doc.pdf', undefined, load);
		const bytes = await bytesOf(file);
		const path = join(work, 'doc.pdf');
		writeFileSync(path, bytes);
		const run = spawnSync('pdftotext', [path, '-']);
		return { bytes, text: run.stdout.toString(), complaints: run.stderr.toString(), path };
	}
	/** The embedded font programs: their descriptors' font names, or an entry of their streams. */
	async function embeddedFonts(bytes: Uint8Array, entry?: string): Promise<string[]> {
		const pdf = await PDFDocument.load(bytes);
		return pdf.context
			.enumerateIndirectObjects()
			.filter(([, object]) => object instanceof PDFDict && object.has(PDFName.of('FontFile2')))
			.map(([, object]) => {
				const descriptor = object as PDFDict;
				if (!entry) return String(descriptor.get(PDFName.of('FontName')));
				const program = pdf.context.lookup(descriptor.get(PDFName.of('FontFile2')));
				return String((program as PDFRawStream).dict.get(PDFName.of(entry)));
			});
	}
	/**
	 * Page 1's text items as PDF.js reads them: its Node build, in one process
	 * of its own for the whole file (starting Node and loading PDF.js took ten
	 * seconds and more a time on a loaded machine), given a path a line and
	 * answering a JSON line each.
	 */
	const PDFJS_ITEMS = `
		import { getDocument } from 'pdfjs-dist/legacy/build/pdf.mjs';
		import { readFileSync } from 'node:fs';
		import { createInterface } from 'node:readline';
		for await (const path of createInterface({ input: process.stdin })) {
			const data = new Uint8Array(readFileSync(path));
			const doc = await getDocument({ data, verbosity: 0 }).promise;
			const { items } = await (await doc.getPage(1)).getTextContent();
			await doc.destroy();
			console.log(JSON.stringify(items.map((i) => ({ str: i.str, x: i.transform[4], y: i.transform[5], width: i.width }))));
		}
	`;
	type Item = { str: string; x: number; y: number; width: number };
	let reader: ChildProcessWithoutNullStreams | undefined;
	const waiting: ((line: string) => void)[] = [];
	afterAll(() => reader?.stdin.end());
	function pdfJsItems(path: string): Promise<Item[]> {
		if (!reader) {
			reader = spawn('node', ['--input-type=module', '-e', PDFJS_ITEMS], { cwd: process.cwd() });
			const errors: string[] = [];
			reader.stderr.on('data', (d) => errors.push(String(d)));
			createInterface({ input: reader.stdout }).on('line', (line) => waiting.shift()?.(line));
			reader.on('exit', (code) => {
				const message = `the PDF.js reader ended (${code}): ${errors.join('')}`;
				for (const answer of waiting.splice(0)) answer(JSON.stringify({ error: message }));
			});
		}
		return new Promise((resolve, reject) => {
			waiting.push((line) => {
				const answer = JSON.parse(line);
				if (answer.error) reject(new Error(answer.error));
				else resolve(answer);
			});
			reader!.stdin.write(`${path}\n`);
		});
	}
	/** Dark pixels of page 1 drawn at 144 dpi inside the box (in points from the top left). */
	function inkIn(path: string, box: { x: number; y: number; w: number; h: number }): number {
		const grey = greyPage(path, join(work, 'page'));
		let dark = 0;
		for (let y = Math.round(2 * box.y); y < Math.round(2 * (box.y + box.h)); y++) {
			for (let x = Math.round(2 * box.x); x < Math.round(2 * (box.x + box.w)); x++) {
				if (grey.pixels[y * grey.width + x] < 160) dark += 1;
			}
		}
		return dark;
	}

	const SAMPLES = [
		['Greek', 'normal', 'Καλημέρα κόσμε'],
		['Cyrillic', 'h1', '# Привет, мир'],
		['signs', 'bold', '**x − y ≥ 0 ≤ ∞**'],
		['CJK', 'quote', '> 日本語のテキストと中文和한국어'],
		['emoji and symbols', 'normal', 'Done ✅ and ★ party ☕ ♥ ✈'],
		['mixed in a code line', 'code', '    Ω = ≥ 漢字'],
		['a long mixed line that wraps', 'normal', 'Ελληνικά '.repeat(12) + '中文字符'.repeat(20)]
	] as const;

	it.each(SAMPLES)('%s (%s line): the PDF holds the characters', async (_label, _kind, line) => {
		const { text } = await converted(line);
		const wanted = line.replace(/^#+ |^> |\*\*/g, '').replace(/\s+/g, '');
		expect(text.replace(/\s+/g, '')).toContain(wanted);
		expect(text).not.toContain('?');
	});

	it('embeds only the faces the text needs', async () => {
		const latin = await converted('# Title\n\nPlain text, café.');
		expect(latin.bytes.length).toBeLessThan(20_000);
		const greek = await converted('Καλημέρα');
		// DejaVu Sans only, not the CJK face (3.4 MB) nor the symbols (3.2 MB).
		expect(greek.bytes.length).toBeLessThan(1_000_000);
		expect(greek.text).toContain('Καλημέρα');
	});

	// Characters past the Basic Multilingual Plane: the PDF library takes
	// none of them as they are.
	it.each([
		['normal', 'Party 🎉 ✅ end', 'Party 🎉 ✅ end'],
		['h1', '# Hello 😀 👍', 'Hello 😀 👍'],
		['bold', '**win 🏆** now', 'win 🏆 now'],
		['code', '    ok 🎉 done', 'ok 🎉 done'],
		['quote', '> 🙂🙃 mixed Ω 漢', '🙂🙃 mixed Ω 漢'],
		// a skin-tone modifier and a flag's letters are set one by one
		['normal', 'hi 👍🏽 🇺🇸 ok', 'hi 👍🏽 🇺🇸 ok'],
		// joiners and variation selectors have no glyph: the pictures stay
		['normal', 'fam 👨\u200d👩\u200d👧 ❤\ufe0f', 'fam 👨👩👧 ❤'],
		// no face sets this one: it alone becomes "?"
		['normal', 'rare 𠮷 kept 🎉', 'rare ? kept 🎉']
	])('emoji in a %s line: %j reads back as %j', async (_kind, line, wanted) => {
		const { text, path } = await converted(line);
		expect(text.trim()).toBe(wanted);
		const items = await pdfJsItems(path);
		expect(items.map((i) => i.str).join('')).toBe(wanted);
	});

	it('an emoji is drawn with its glyph where the text layer places it', async () => {
		const { path } = await converted('🎉 ✅');
		const [party] = (await pdfJsItems(path)).filter((i) => i.str === '🎉');
		expect(party.width).toBeGreaterThan(5);
		// the glyph's box on the rendered page: baseline at y, about one em high
		const box = { x: party.x, y: 841.89 - party.y - 11, w: party.width, h: 13 };
		expect(inkIn(path, box)).toBeGreaterThan(40);
		// and nothing but that glyph and the check mark: no box or "?" after them
		expect(inkIn(path, { ...box, x: box.x + 40, w: 100 })).toBe(0);
	});

	it('a character its first face lacks is set in a fallback face, fetched only then', async () => {
		const asked: string[] = [];
		const load: FaceLoader = async (file) => (asked.push(file), fromStatic(file));
		// mathematical bold letters: not in DejaVu Sans, in Symbola
		const { text } = await converted('Bold 𝐀𝐁 and Ω', load);
		expect(text.trim()).toBe('Bold 𝐀𝐁 and Ω');
		expect(asked).toEqual(['DejaVuSans.ttf', 'Symbola.ttf']);
		asked.length = 0;
		await converted('just Ω', load);
		expect(asked).toEqual(['DejaVuSans.ttf']);
		asked.length = 0;
		await converted('# Plain\n\ncafé – “quoted” €5', load);
		expect(asked).toEqual([]);
	});

	it('a character no face has becomes "?" instead of vanishing with the rest of its run', async () => {
		const asked: string[] = [];
		const load: FaceLoader = async (file) => (asked.push(file), fromStatic(file));
		// Sinhala and Tamil: none of the faces sets them
		const { text, bytes } = await converted('Ωα ක βγ க δ end', load);
		expect(text.trim()).toBe('Ωα ? βγ ? δ end');
		// every face was asked, only the one that sets something is embedded
		expect(asked).toEqual(['DejaVuSans.ttf', 'Symbola.ttf', 'DroidSansFallback.ttf']);
		expect(await embeddedFonts(bytes)).toEqual(['/sans']);
		const tamil = await converted('தமிழ்');
		expect(tamil.text.trim()).toBe('?????');
		expect(await embeddedFonts(tamil.bytes)).toEqual([]);
	});

	it('a Greek word, a CJK sentence and an emoji make a small PDF: only used glyphs, compressed', async () => {
		const { bytes, text, complaints } = await converted(
			'# Notes\n\nΚαλημέρα\n\n日本語のテキストです。\n\nParty 🎉'
		);
		// the three faces are 0.76, 3.4 and 3.2 MB whole
		expect(bytes.length).toBeLessThan(250_000);
		expect(text).toContain('Party 🎉');
		// the fonts' character collections are ones a reader knows
		expect(complaints).toBe('');
		expect(await embeddedFonts(bytes, 'Filter')).toEqual([
			'/FlateDecode',
			'/FlateDecode',
			'/FlateDecode'
		]);
	});

	it.each([
		['emoji without spaces', '🎉'.repeat(70)],
		['a Greek word longer than the line', 'Ω'.repeat(60)],
		['a long word mixing faces', 'abcΩ'.repeat(30) + ' end']
	])('%s is broken inside to stay within the margins', async (_label, line) => {
		const { path } = await converted(line);
		const items = (await pdfJsItems(path)).filter((i) => i.str.trim() !== '');
		expect(items.map((i) => i.str).join('')).toBe(line.replace(/ /g, ''));
		// 20 mm margins on an A4 page 595.28 points wide
		for (const item of items) expect(item.x + item.width).toBeLessThanOrEqual(538.6);
		expect(new Set(items.map((i) => i.y)).size).toBeGreaterThan(1);
	});

	it('a line set in two faces reads back without a gap: the runs touch', async () => {
		const { text, path } = await converted('Ωmega ünïcode');
		expect(text.trim()).toBe('Ωmega ünïcode');
		const items = await pdfJsItems(path);
		expect(items.map((i) => i.str).join('')).toBe('Ωmega ünïcode');
		const [omega, rest] = items;
		expect(omega.str).toBe('Ω');
		expect(Math.abs(rest.x - (omega.x + omega.width))).toBeLessThan(0.01);
	});

	it('without the faces, the characters become "?" and the rest stays', async () => {
		const { text } = await converted('Ωmega ok', async () => null);
		expect(text).toContain('?mega ok');
		// joiners and variation selectors have no glyph: no "?" of their own
		const heart = await converted('love ❤\ufe0f it, a\u200db', async () => null);
		expect(heart.text.trim()).toBe('love ? it, ab');
	});
});

// Lines as a reader sees them: every line of the table is laid out in one
// document (the faces are loaded and embedded once), and poppler gives each
// drawn word with its box; the words of a line, left to right, must be the
// words the line shows. A right-to-left word reads from right to left, so
// what is drawn left to right is its letters backwards, and a right-to-left
// run's words come last word first.
describe('lines in several scripts, read back word by word', () => {
	/** The dark pixels inside a box (in pixels), placed from the top left of their own bounds. */
	function inkOf(grey: Grey, x0: number, y0: number, x1: number, y1: number) {
		const dark: [number, number][] = [];
		for (let y = Math.max(0, y0); y < Math.min(grey.height, y1); y++) {
			for (let x = Math.max(0, x0); x < Math.min(grey.width, x1); x++) {
				if (grey.pixels[y * grey.width + x] < 128) dark.push([x, y]);
			}
		}
		const left = Math.min(...dark.map(([x]) => x));
		const top = Math.min(...dark.map(([, y]) => y));
		return {
			width: Math.max(...dark.map(([x]) => x)) - left + 1,
			height: Math.max(...dark.map(([, y]) => y)) - top + 1,
			dark: new Set(dark.map(([x, y]) => `${x - left},${y - top}`))
		};
	}
	type Ink = ReturnType<typeof inkOf>;
	/** The share of a's dark pixels with a dark pixel of b at most one pixel away, b moved by (dx, dy). */
	function nearShare(a: Ink, b: Ink, dx: number, dy: number): number {
		let near = 0;
		for (const key of a.dark) {
			const [x, y] = key.split(',').map(Number);
			let hit = false;
			for (let i = -1; i <= 1 && !hit; i++) {
				for (let j = -1; j <= 1 && !hit; j++) hit = b.dark.has(`${x + dx + i},${y + dy + j}`);
			}
			if (hit) near += 1;
		}
		return near / a.dark.size;
	}
	/** How alike two inks are: the smaller near share both ways, at the best shift of a few pixels. */
	function likeness(a: Ink, b: Ink): number {
		let best = 0;
		for (let dx = -2; dx <= 2; dx++) {
			for (let dy = -2; dy <= 2; dy++) {
				best = Math.max(best, Math.min(nearShare(a, b, dx, dy), nearShare(b, a, -dx, -dy)));
			}
		}
		return best;
	}

	const backwards = (word: string) => [...word].reverse().join('');
	/** The words a right-to-left run is drawn as, left to right. */
	const rtl = (...words: string[]) => words.reverse().map(backwards);
	const LINES: { label: string; line: string; drawn: string[] }[] = [
		{
			label: 'Arabic after a left-to-right word',
			line: 'Arabic: نص حكيم له سر قاطع',
			drawn: ['Arabic:', ...rtl('نص', 'حكيم', 'له', 'سر', 'قاطع')]
		},
		{
			label: 'Hebrew after a left-to-right word',
			line: 'Hebrew: דג סקרן שט בים',
			drawn: ['Hebrew:', ...rtl('דג', 'סקרן', 'שט', 'בים')]
		},
		{
			label: 'a line that starts right to left',
			line: 'שלום עולם and more',
			drawn: ['and', 'more', ...rtl('שלום', 'עולם')]
		},
		{
			label: 'brackets in a right-to-left line, turned to face their words',
			line: 'שלום (עולם)',
			drawn: ['(םלוע)', 'םולש']
		},
		{ label: 'Thai', line: 'Thai: ภาษาไทย ง่าย', drawn: ['Thai:', 'ภาษาไทย', 'ง่าย'] },
		{ label: 'Devanagari', line: 'Hindi: हिन्दी भाषा', drawn: ['Hindi:', 'हिन्दी', 'भाषा'] },
		{
			label: 'Devanagari conjuncts and half forms',
			line: 'Conjuncts: क्षत्रिय ज्ञान स्वागत',
			drawn: ['Conjuncts:', 'क्षत्रिय', 'ज्ञान', 'स्वागत']
		},
		{
			label: 'Devanagari short i before its consonant, and a reph',
			line: 'किताब धर्म and more',
			drawn: ['किताब', 'धर्म', 'and', 'more']
		},
		{ label: 'Thai marks stacked', line: 'Thai: ที่นี่ ปู่', drawn: ['Thai:', 'ที่นี่', 'ปู่'] },
		{
			label: 'a joiner asks for half forms, a non-joiner for a visible virama',
			line: 'Joiners: क्\u200dष क्\u200cष',
			drawn: ['Joiners:', 'क्\u200dष', 'क्\u200cष']
		},
		{ label: 'a run in another face after Œ', line: 'Œuvre Ł end', drawn: ['Œuvre', 'Ł', 'end'] },
		{ label: 'a run in another face after œ', line: 'Bœuf Ω end', drawn: ['Bœuf', 'Ω', 'end'] }
	];
	const work = mkdtempSync(join(tmpdir(), 'vantir-markdown-words-'));
	afterAll(() => rmSync(work, { recursive: true, force: true }));
	const fromStatic: FaceLoader = async (file) => {
		const path = join('web', 'static', 'fonts', file);
		return existsSync(path) ? new Uint8Array(readFileSync(path)) : null;
	};
	interface Word {
		x: number;
		right: number;
		yMin: number;
		y: number;
		text: string;
	}
	/** Each laid-out line's words, left to right, in the order the lines come down the page. */
	const lines: Word[][] = [];
	/** Page 1 drawn at 144 dpi, grey. */
	let page: Grey;
	// Loads and embeds five faces once: a limit generous for a loaded machine.
	beforeAll(async () => {
		const markdown = LINES.map((l) => l.line).join('\n');
		const file = await convertMarkdownToPDF(markdown, 'words.pdf', undefined, fromStatic);
		const path = join(work, 'words.pdf');
		writeFileSync(path, await bytesOf(file));
		const xml = execFileSync('pdftotext', ['-bbox', path, '-']).toString();
		const words = [
			...xml.matchAll(
				/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g
			)
		].map(([, x, yMin, right, y, text]) => ({
			x: Number(x),
			right: Number(right),
			yMin: Number(yMin),
			y: Number(y),
			text
		}));
		// Lines are 8 mm (22.7 points) apart; the faces' boxes differ by a few points.
		const top = Math.min(...words.map((w) => w.y));
		const step = (8 * 72) / 25.4;
		for (const w of words) (lines[Math.round((w.y - top) / step)] ??= []).push(w);
		for (const line of lines) line.sort((a, b) => a.x - b.x);
		page = greyPage(path, join(work, 'page'));
	}, 120_000);

	it.each(LINES.map((l, i) => [l.label, i] as const))('%s', (_label, i) => {
		const want = LINES[i].drawn.map((w) => w.normalize('NFKC'));
		expect(lines[i].map((w) => w.text.normalize('NFKC'))).toEqual(want);
		// Every space of the line is there to see: the next word starts a
		// space's width (a third of the 12-point type, less a little) after the last.
		for (let k = 1; k < lines[i].length; k++) {
			const gap = lines[i][k].x - lines[i][k - 1].right;
			expect(gap, `between ${lines[i][k - 1].text} and ${lines[i][k].text}`).toBeGreaterThan(2);
		}
	});

	// The words as HarfBuzz's own viewer sets them in the same face and size
	// (hb-view, libharfbuzz-bin): the drawn word must look the same, pixel for
	// pixel give or take one. Set unshaped, a conjunct is its letters with a
	// visible virama, the short i stands after its consonant, the reph is a
	// letter of its own and Thai marks stack on top of each other.
	it.each([
		['हिन्दी', 'NotoSansDevanagari-Regular.ttf'],
		['क्षत्रिय', 'NotoSansDevanagari-Regular.ttf'],
		['ज्ञान', 'NotoSansDevanagari-Regular.ttf'],
		['स्वागत', 'NotoSansDevanagari-Regular.ttf'],
		['किताब', 'NotoSansDevanagari-Regular.ttf'],
		['धर्म', 'NotoSansDevanagari-Regular.ttf'],
		['ที่นี่', 'NotoSansThai-Regular.ttf'],
		['क्\u200dष', 'NotoSansDevanagari-Regular.ttf'],
		['क्\u200cष', 'NotoSansDevanagari-Regular.ttf']
	])('%s is drawn shaped, as HarfBuzz sets it', (text, face) => {
		const word = lines.flat().find((w) => w.text === text);
		expect(word, `${text} read back`).toBeDefined();
		// the word's box at 2 pixels a point, with room for marks above and below
		const drawn = inkOf(
			page,
			Math.floor(2 * word!.x) - 2,
			Math.floor(2 * word!.yMin) - 4,
			Math.ceil(2 * word!.right) + 2,
			Math.ceil(2 * word!.y) + 4
		);
		const reference = join(work, `reference-${face}`);
		execFileSync('hb-view', [
			...['-O', 'pdf', '-o', `${reference}.pdf`, '--font-size=12', '--margin=8'],
			join('web', 'static', 'fonts', face),
			text
		]);
		const grey = greyPage(`${reference}.pdf`, reference);
		const set = inkOf(grey, 0, 0, grey.width, grey.height);
		expect(Math.abs(drawn.width - set.width), 'width in pixels').toBeLessThanOrEqual(2);
		expect(Math.abs(drawn.height - set.height), 'height in pixels').toBeLessThanOrEqual(2);
		expect(likeness(drawn, set)).toBeGreaterThan(0.97);
	});
});
