// What the home page loads before a file is picked: the modules its route
// reaches through static imports. The PDF libraries are fetched on their
// first use (an export, a merge, a new blank document, a Markdown file),
// never with the page.
import { existsSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const root = resolve(import.meta.dirname, '../..');
const lib = join(root, 'web/lib');
const endings = ['', '.ts', '.svelte', '.js', '.svelte.ts', '/index.ts'];
// Value imports only: type-only imports vanish from the built code, and
// `import(…)` loads on use.
const staticImport =
	/(?:^|[;\n])\s*(?:import|export)\s+(?!type\s)(?:[^'";]*?\s+from\s+)?['"]([^'"]+)['"]/g;

function resolveModule(spec: string, from: string): string | null {
	const base = spec.startsWith('$lib/')
		? join(lib, spec.slice(5))
		: spec.startsWith('.')
			? resolve(dirname(from), spec)
			: null;
	if (!base) return null;
	for (const ending of endings) {
		if (existsSync(base + ending) && statSync(base + ending).isFile()) return base + ending;
	}
	return null;
}

/** Each module reached statically from `entries`, with the packages it imports. */
function staticReach(entries: string[]): Map<string, string[]> {
	const reached = new Map<string, string[]>();
	const queue = entries.map((e) => join(root, e));
	while (queue.length > 0) {
		const file = queue.pop()!;
		if (reached.has(file)) continue;
		const packages: string[] = [];
		reached.set(file, packages);
		for (const [, spec] of readFileSync(file, 'utf8').matchAll(staticImport)) {
			const module = resolveModule(spec, file);
			if (module) queue.push(module);
			else if (!spec.startsWith('.') && !spec.startsWith('$')) packages.push(spec);
		}
	}
	return reached;
}

describe('the home page', () => {
	const reached = staticReach(['web/routes/+layout.svelte', 'web/routes/+page.svelte']);
	const names = [...reached.keys()].map((f) => relative(root, f));

	it('reaches the file intake statically, and no module on the way imports a PDF library', () => {
		// the walk goes where a picked file goes, and into the editor frame
		expect(names).toContain('web/lib/utils/intake/fileIntake.ts');
		expect(names).toContain('web/lib/components/toolbar/Toolbar.svelte');
		// pdf-lib (export, merge, blank document), jsPDF (the Markdown
		// conversion's writer) and HarfBuzz (its shaping) load on first use.
		for (const library of ['pdf-lib', 'jspdf', 'harfbuzzjs', 'appwrite']) {
			const eager = [...reached]
				.filter(([, packages]) => packages.includes(library))
				.map(([file]) => relative(root, file));
			expect(eager, library).toEqual([]);
		}
	});

	it('fetches what shows an open document, the exports, sharing and the converters when they are first wanted', () => {
		const later = [
			'web/lib/components/viewer/PDFViewer.svelte',
			'web/lib/components/viewer/PageThumbnails.svelte',
			'web/lib/components/viewer/viewerState.svelte.ts',
			'web/lib/components/overlays/StickyNoteOverlay.svelte',
			'web/lib/components/dialogs/SharePDFModal.svelte',
			'web/lib/utils/share/pdfSharing.ts',
			'web/lib/utils/export/editorExport.ts',
			'web/lib/utils/export/pdfExporter.ts',
			'web/lib/utils/export/pagePicture.ts',
			'web/lib/utils/export/markdownToPdf.ts',
			'web/lib/utils/export/markdownShaping.ts',
			'web/lib/utils/project-file/vpdf.ts'
		];
		expect(names.filter((name) => later.includes(name))).toEqual([]);
	});
});

type Span = [from: number, to: number];

/** Sorted, merged spans of code points (a full face's range covers about a million). */
function merged(spans: Span[]): Span[] {
	const out: Span[] = [];
	for (const [from, to] of [...spans].sort((a, b) => a[0] - b[0])) {
		const last = out[out.length - 1];
		if (last && from <= last[1] + 1) last[1] = Math.max(last[1], to);
		else out.push([from, to]);
	}
	return out;
}

/** The code points of a CSS unicode-range list or of hb-subset's `--unicodes` list. */
function codePoints(list: string): Span[] {
	return merged(
		list.split(',').map((part) => {
			const [from, to = from] = part.trim().replace(/^U\+/i, '').split('-');
			return [parseInt(from, 16), parseInt(to, 16)];
		})
	);
}

const spansOf = (points: Iterable<number>) => merged([...points].map((c): Span => [c, c]));
const sizeOf = (spans: Span[]) => spans.reduce((n, [from, to]) => n + to - from + 1, 0);
/** The spans of code points in both lists. */
const common = (a: Span[], b: Span[]) =>
	a.flatMap(([f1, t1]) =>
		b.flatMap(([f2, t2]): Span[] =>
			Math.max(f1, f2) <= Math.min(t1, t2) ? [[Math.max(f1, f2), Math.min(t1, t2)]] : []
		)
	);

describe('the home page, pictures and fonts', () => {
	it('reaches no full-size static brand picture through its modules; the tab icon is the small one', () => {
		const reached = staticReach(['web/routes/+layout.svelte', 'web/routes/+page.svelte']);
		const big = /["'(]\/(?:logo|logo-dark|favicon)\.png\b/;
		const users = [...reached.keys()]
			.filter((file) => big.test(readFileSync(file, 'utf8')))
			.map((file) => relative(root, file));
		expect(users).toEqual([]);
		const html = readFileSync(join(root, 'web/app.html'), 'utf8');
		expect(html).toMatch(/<link rel="icon" href="\.\/favicon-64\.png"/);
		expect(existsSync(join(root, 'web/static/favicon-64.png'))).toBe(true);
	});

	it('sends the common characters of each first-screen face to its small file and every other one to the full file', () => {
		const css = readFileSync(join(root, 'web/app.css'), 'utf8');
		const faces = [...css.matchAll(/@font-face\s*\{([^}]*)\}/g)].map(([, body]) => ({
			file: /url\('\/fonts\/([^']+)'\)/.exec(body)?.[1] ?? '',
			range: /unicode-range:\s*([^;]+);/.exec(body)?.[1]
		}));
		const copier = readFileSync(join(root, 'tools/copy-web-assets.mjs'), 'utf8');
		const basic = codePoints(/const BASIC_CHARACTERS = '([^']+)'/.exec(copier)![1]);
		const titleText = /const TITLE_TEXT = '([^']+)'/.exec(copier)![1];
		const title = spansOf([...titleText].map((c) => c.codePointAt(0)!));
		const smallFaces: [string, Span[]][] = [
			['inter-v20-latin-regular-basic.woff2', basic],
			['inter-v20-latin-500-basic.woff2', basic],
			['inter-v20-latin-600-basic.woff2', basic],
			['dancing-script-v29-latin-600-title.woff2', title]
		];
		expect(
			faces.map((face) => face.file).filter((file) => /-(basic|title)\.woff2$/.test(file))
		).toEqual(smallFaces.map(([file]) => file));
		for (const [file, subset] of smallFaces) {
			const small = faces.find((face) => face.file === file)!;
			const fullName = file.replace(/-(basic|title)\.woff2$/, '.woff2');
			const full = faces.find((face) => face.file === fullName);
			expect(full, fullName).toBeDefined();
			// Declared after the full face, so the browser tries it first.
			expect(faces.indexOf(small)).toBeGreaterThan(faces.indexOf(full!));
			const smallRange = codePoints(small.range!);
			const rest = codePoints(full!.range!);
			expect(smallRange).toEqual(subset);
			expect(common(smallRange, rest), file).toEqual([]);
			expect(sizeOf(smallRange) + sizeOf(rest), file).toBe(0x110000);
		}
	});

	it("sets the home page title, in the browser and in the desktop program, from the script face's small file", () => {
		const page = readFileSync(join(root, 'web/routes/+page.svelte'), 'utf8');
		const heading = /<h1 class="font-script[^"]*">\s*([^<]*?)\s*<\/h1>/.exec(page)?.[1];
		expect(heading).toBeDefined();
		// Each of the `{a ? 'b' : 'c'}` choices written out.
		const choice = /\{[^}]*\?\s*'([^']*)'\s*:\s*'([^']*)'\s*\}/;
		const [, first, second] = choice.exec(heading!) ?? [];
		expect(first, 'the title names the edition').toBeDefined();
		const copier = readFileSync(join(root, 'tools/copy-web-assets.mjs'), 'utf8');
		const titleText = /const TITLE_TEXT = '([^']+)'/.exec(copier)![1];
		for (const text of [heading!.replace(choice, first), heading!.replace(choice, second)]) {
			const missing = [...text.replace(/\s+/g, ' ')].filter((c) => !titleText.includes(c));
			expect(missing, text).toEqual([]);
		}
	});
});
