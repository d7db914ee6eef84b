import { describe, expect, it } from 'vitest';
import { cycles, importGraph } from '../../tools/check-imports.mjs';

const graphOf = (edges: Record<string, string[]>) =>
	new Map(Object.entries(edges).map(([from, to]) => [from, new Set(to)]));
const sorted = (found: string[][]) => found.map((c) => [...c].sort()).sort();

describe('import cycle check', () => {
	it.each([
		['a chain', { a: ['b'], b: ['c'], c: [] }, []],
		['two modules importing each other', { a: ['b'], b: ['a'] }, [['a', 'b']]],
		['a long loop beside a tail', { a: ['b'], b: ['c'], c: ['a', 'd'], d: [] }, [['a', 'b', 'c']]],
		['a module importing itself', { a: ['a'] }, [['a']]],
		[
			'two separate loops',
			{ a: ['b'], b: ['a'], c: ['d'], d: ['c'] },
			[
				['a', 'b'],
				['c', 'd']
			]
		]
	])('%s', (_name, edges, expected) => {
		expect(sorted(cycles(graphOf(edges)))).toEqual(expected);
	});

	it('reads the real imports of the web side, relative and through $lib', () => {
		const graph: Map<string, Set<string>> = importGraph();
		const importsOf = (module: string) => {
			const file = [...graph.keys()].find((f) => f.endsWith(module));
			expect(file, module).toBeDefined();
			return [...graph.get(file!)!];
		};
		expect(importsOf('stores/autosave.ts').some((f) => f.endsWith('stores/toastStore.ts'))).toBe(
			true
		);
		expect(
			importsOf('routes/modify-pdf/+page.svelte').some((f) =>
				f.endsWith('utils/pages/pageOperations.ts')
			)
		).toBe(true);
	});
});
