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
	it('reaches the file intake statically, and no module on the way imports a PDF library', () => {
		const reached = staticReach(['web/routes/+layout.svelte', 'web/routes/+page.svelte']);
		const names = [...reached.keys()].map((f) => relative(root, f));
		// the walk goes where a picked file goes: Markdown conversion included
		expect(names).toContain('web/lib/utils/intake/fileIntake.ts');
		expect(names).toContain('web/lib/utils/export/markdownToPdf.ts');
		// pdf-lib (export, merge, blank document) and jsPDF (the Markdown
		// conversion's writer) load on first use.
		for (const library of ['pdf-lib', 'jspdf']) {
			const eager = [...reached]
				.filter(([, packages]) => packages.includes(library))
				.map(([file]) => relative(root, file));
			expect(eager, library).toEqual([]);
		}
	});
});

/** Code points of a CSS unicode-range list or of hb-subset's `--unicodes` list. */
function codePoints(list: string): Set<number> {
	const points = new Set<number>();
	for (const part of list.split(',')) {
		const [from, to = from] = part.trim().replace(/^U\+/i, '').split('-');
		for (let c = parseInt(from, 16); c <= parseInt(to, 16); c++) points.add(c);
	}
	return points;
}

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
		const subset = codePoints(/const BASIC_CHARACTERS = '([^']+)'/.exec(copier)![1]);
		const basics = faces.filter((face) => face.file.endsWith('-basic.woff2'));
		expect(basics.map((face) => face.file)).toEqual(
			expect.arrayContaining([
				'inter-v20-latin-regular-basic.woff2',
				'inter-v20-latin-500-basic.woff2',
				'inter-v20-latin-600-basic.woff2',
				'dancing-script-v29-latin-600-basic.woff2'
			])
		);
		for (const basic of basics) {
			const fullName = basic.file.replace('-basic.woff2', '.woff2');
			const full = faces.find((face) => face.file === fullName);
			expect(full, fullName).toBeDefined();
			// Declared after the full face, so the browser tries it first.
			expect(faces.indexOf(basic)).toBeGreaterThan(faces.indexOf(full!));
			const small = codePoints(basic.range!);
			const rest = codePoints(full!.range!);
			expect([...small].sort((a, b) => a - b)).toEqual([...subset].sort((a, b) => a - b));
			const overlap = [...small].filter((c) => rest.has(c));
			expect(overlap, basic.file).toEqual([]);
			expect(small.size + rest.size, basic.file).toBe(0x110000);
		}
	});
});
