// The layering of the web side, checked by dependency-cruiser (`make lint`):
//   npx depcruise web --config .dependency-cruiser.cjs
//
// A feature is a folder below lib/utils/ or lib/components/ (other than the
// shared widgets of lib/components/ui/), or a route. Shared modules are those
// directly in lib/utils/ and the widgets of lib/components/ui/.
const feature = '^web/(lib/(utils|components)/(?!ui/)[^/]+/|routes/)';
const shared = '^web/lib/(utils/[^/]+$|components/ui/)';

/** @type {import('dependency-cruiser').IConfiguration} */
module.exports = {
	forbidden: [
		{
			name: 'shared-imports-feature',
			comment: 'A shared module serves every feature, so it knows none of them.',
			severity: 'error',
			from: { path: shared },
			to: { path: feature }
		},
		{
			name: 'utils-imports-component',
			comment: 'Utilities hold logic, not interface: they import no component.',
			severity: 'error',
			from: { path: '^web/lib/utils/' },
			to: { path: ['^web/lib/components/', '\\.svelte$'] }
		},
		{
			name: 'store-imports-feature',
			comment: 'The stores hold state every feature reads, so they import no feature module.',
			severity: 'error',
			from: { path: '^web/lib/stores/' },
			to: { path: feature }
		},
		{
			name: 'import-cycle',
			// Imports of types alone are left out: they vanish from the built
			// code, so a type known both ways makes no cycle when it runs (and
			// the layering rules above still see them).
			comment: 'Modules that import each other, directly or round a loop.',
			severity: 'error',
			from: {},
			to: { circular: true, viaOnly: { dependencyTypesNot: ['type-only'] } }
		},
		{
			name: 'feature-folder-cycle',
			comment:
				'Feature folders of lib/utils/ import in one direction: a folder that another imports does not import it back, directly or round a loop.',
			severity: 'error',
			scope: 'folder',
			from: { path: '^web/lib/utils/[^/]+$' },
			to: { path: '^web/lib/utils/[^/]+$', circular: true }
		},
		{
			name: 'unresolved-import',
			comment: 'A module of our own, named relatively or through $lib, that is not there.',
			severity: 'error',
			from: {},
			// SvelteKit's generated route types ("./$types") live outside web/.
			to: { couldNotResolve: true, path: '^(\\$lib/|\\.)', pathNot: '/\\$types$' }
		}
	],
	options: {
		// Units may reach into any layer to test it; they are not part of the build.
		exclude: { path: ['\\.test\\.ts$', '^web/static/'] },
		doNotFollow: { path: 'node_modules' },
		// `$lib` and the other aliases SvelteKit gives; `.svelte` files are read
		// through the Svelte compiler.
		webpackConfig: { fileName: 'tools/import-aliases.mjs' },
		// Keeps imports of types alone, marked "type-only", so each rule can
		// decide whether they count.
		tsPreCompilationDeps: true,
		enhancedResolveOptions: {
			extensions: ['.ts', '.js', '.mjs', '.svelte', '.json'],
			conditionNames: ['import', 'svelte', 'default']
		},
		reporterOptions: { text: { highlightFocused: true } }
	}
};
