// Checks the web side's import graph: no import cycle between modules, and
// the shared pieces (the modules directly in lib/utils/ and the widgets of
// lib/components/ui/) import no feature folder. Prints each offence and exits
// 1 when there is one; `node tools/check-imports.mjs --graph` prints the edges.
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '..');
const web = join(root, 'web');
const lib = join(web, 'lib');
const endings = ['', '.ts', '.svelte', '.js', '.svelte.ts', '/index.ts'];

function sources(dir, out = []) {
	for (const name of readdirSync(dir)) {
		const path = join(dir, name);
		if (statSync(path).isDirectory()) {
			if (name !== 'static') sources(path, out);
		} else if (/\.(ts|svelte|js)$/.test(name) && !/\.test\.ts$/.test(name)) out.push(path);
	}
	return out;
}

function target(spec, from) {
	let base;
	if (spec.startsWith('$lib/')) base = join(lib, spec.slice(5));
	else if (spec.startsWith('.')) base = resolve(dirname(from), spec);
	else return null;
	for (const ending of endings) {
		const path = base + ending;
		if (existsSync(path) && statSync(path).isFile()) return path;
	}
	return null;
}

// Type-only imports are left out: they vanish from the built code, and a
// type shared both ways is no cycle at run time.
const importPattern =
	/(?:^|[;\n])\s*(?:import|export)\s+(type\s+)?(?:[^'";]*?\s+from\s+)?['"]([^'"]+)['"]|import\(\s*['"]([^'"]+)['"]\s*\)/g;

export function importGraph() {
	const graph = new Map();
	for (const file of sources(web)) {
		const text = readFileSync(file, 'utf8');
		const edges = new Set();
		for (const match of text.matchAll(importPattern)) {
			if (match[1]) continue;
			const to = target(match[2] ?? match[3], file);
			if (to) edges.add(to);
		}
		graph.set(file, edges);
	}
	return graph;
}

/** Strongly connected components of more than one module (Tarjan). */
export function cycles(graph) {
	let index = 0;
	const order = new Map();
	const low = new Map();
	const stack = [];
	const onStack = new Set();
	const found = [];
	const visit = (node) => {
		order.set(node, index);
		low.set(node, index++);
		stack.push(node);
		onStack.add(node);
		for (const next of graph.get(node) ?? []) {
			if (!order.has(next)) {
				visit(next);
				low.set(node, Math.min(low.get(node), low.get(next)));
			} else if (onStack.has(next)) low.set(node, Math.min(low.get(node), order.get(next)));
		}
		if (low.get(node) === order.get(node)) {
			const component = [];
			let member;
			do {
				member = stack.pop();
				onStack.delete(member);
				component.push(member);
			} while (member !== node);
			if (component.length > 1 || graph.get(node)?.has(node)) found.push(component);
		}
	};
	for (const node of graph.keys()) if (!order.has(node)) visit(node);
	return found;
}

const shared = (file) =>
	dirname(file) === join(lib, 'utils') || dirname(file) === join(lib, 'components', 'ui');
const feature = (file) => {
	const place = relative(lib, file).split('/');
	return (
		place.length > 2 && (place[0] === 'utils' || place[0] === 'components') && place[1] !== 'ui'
	);
};

if (import.meta.main || process.argv[1] === import.meta.filename) {
	const graph = importGraph();
	const name = (file) => relative(root, file);
	if (process.argv.includes('--graph')) {
		for (const [from, edges] of graph)
			for (const to of edges) console.log(name(from), '->', name(to));
	}
	const problems = [];
	for (const component of cycles(graph))
		problems.push(`import cycle: ${component.map(name).sort().join(', ')}`);
	for (const [from, edges] of graph)
		for (const to of edges)
			if (shared(from) && feature(to))
				problems.push(`shared module ${name(from)} imports the feature module ${name(to)}`);
	for (const problem of problems) console.error(problem);
	console.log(
		problems.length
			? `${problems.length} import problem(s) in ${graph.size} modules`
			: `imports: ${graph.size} modules, no cycle, shared modules import no feature`
	);
	process.exit(problems.length ? 1 : 0);
}
