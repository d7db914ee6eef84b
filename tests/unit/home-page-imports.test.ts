// What the home page loads before a file is picked: the modules its route
// reaches through static imports. The PDF library is fetched on its first
// use (an export, a merge, a new blank document), never with the page.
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
	it('reaches the file intake statically, and no module on the way imports the PDF library', () => {
		const reached = staticReach(['web/routes/+layout.svelte', 'web/routes/+page.svelte']);
		const names = [...reached.keys()].map((f) => relative(root, f));
		// the walk goes where a picked file goes: Markdown conversion included
		expect(names).toContain('web/lib/utils/intake/fileIntake.ts');
		expect(names).toContain('web/lib/utils/export/markdownToPdf.ts');
		const eager = [...reached]
			.filter(([, packages]) => packages.includes('pdf-lib'))
			.map(([file]) => relative(root, file));
		expect(eager).toEqual([]);
	});
});
