// @vitest-environment node
// The layering rules of .dependency-cruiser.cjs, run on small made-up trees:
// each offending tree is caught by its own rule, and a tree that keeps the
// layers (feature over shared, a loop through types alone) passes.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { cruise, type ICruiseResult } from 'dependency-cruiser';
import extractDepcruiseConfig from 'dependency-cruiser/config-utl/extract-depcruise-config';

const root = resolve(import.meta.dirname, '../..');
const scratch = mkdtempSync(join(tmpdir(), 'vantir-layers-'));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

const component = (script: string) => `<script lang="ts">\n${script}\n</script>\n<p>hi</p>\n`;

/** Cruises a tree of `files` (paths below web/) with the project's rules. */
async function violations(name: string, files: Record<string, string>) {
	const base = join(scratch, name);
	for (const [path, text] of Object.entries(files)) {
		mkdirSync(dirname(join(base, 'web', path)), { recursive: true });
		writeFileSync(join(base, 'web', path), text);
	}
	const config = await extractDepcruiseConfig(join(root, '.dependency-cruiser.cjs'));
	// The project's own resolver settings name the real tree; this one resolves
	// `$lib` to the made-up tree the same way.
	const { webpackConfig: _aliases, ...options } = config.options!;
	const result = await cruise(
		['web'],
		{ ...options, ruleSet: config, validate: true, baseDir: base },
		{ alias: { $lib: join(base, 'web/lib') } }
	);
	const output = result.output as ICruiseResult;
	return output.summary.violations.map((v) => `${v.rule.name}: ${v.from} -> ${v.to}`).sort();
}

describe('import layering rules', () => {
	it.each([
		[
			'a shared module importing a feature',
			{
				'lib/utils/download.ts': `import { share } from './share/link';\nexport const d = share;`,
				'lib/utils/share/link.ts': `export const share = 1;`
			},
			['shared-imports-feature: web/lib/utils/download.ts -> web/lib/utils/share/link.ts']
		],
		[
			'a shared widget importing a feature component through $lib',
			{
				'lib/components/ui/Button.svelte': component(
					`import Toolbar from '$lib/components/toolbar/Toolbar.svelte';`
				),
				'lib/components/toolbar/Toolbar.svelte': component(`let a = 1;`)
			},
			[
				'shared-imports-feature: web/lib/components/ui/Button.svelte -> web/lib/components/toolbar/Toolbar.svelte'
			]
		],
		[
			'a utility importing a component',
			{
				'lib/utils/pdf/render.ts': `import Button from '$lib/components/ui/Button.svelte';\nexport const b = Button;`,
				'lib/components/ui/Button.svelte': component(`let a = 1;`)
			},
			[
				'utils-imports-component: web/lib/utils/pdf/render.ts -> web/lib/components/ui/Button.svelte'
			]
		],
		[
			'a store importing a feature module',
			{
				'lib/stores/session.ts': `import { open } from '$lib/utils/intake/open';\nexport const s = open;`,
				'lib/utils/intake/open.ts': `export const open = 1;`
			},
			['store-imports-feature: web/lib/stores/session.ts -> web/lib/utils/intake/open.ts']
		],
		[
			'two modules importing each other, one of them a component',
			{
				'lib/components/viewer/Viewer.svelte': component(
					`import { zoom } from './zoom';\nconsole.log(zoom);`
				),
				'lib/components/viewer/zoom.ts': `import Viewer from './Viewer.svelte';\nexport const zoom = Viewer;`
			},
			[
				// a loop is reported once, at the first of its modules
				'import-cycle: web/lib/components/viewer/Viewer.svelte -> web/lib/components/viewer/zoom.ts'
			]
		],
		[
			'an import of a module that is not there',
			{ 'lib/stores/tools.ts': `import { x } from '$lib/stores/gone';\nexport const t = x;` },
			['unresolved-import: web/lib/stores/tools.ts -> $lib/stores/gone']
		]
	])('%s is caught', async (name, files, expected) => {
		expect(await violations(name.replace(/\W+/g, '-'), files)).toEqual(expected);
	});

	it('passes features over shared modules, and a loop through types alone', async () => {
		expect(
			await violations('layered', {
				'lib/utils/limits.ts': `export const max = 5;`,
				'lib/stores/tools.ts': `import { max } from '$lib/utils/limits';\nexport const t = max;`,
				'lib/components/ui/Button.svelte': component(`import { max } from '$lib/utils/limits';`),
				'lib/components/ui/Menu.svelte': component(`import Button from './Button.svelte';`),
				'lib/utils/pdf/load.ts': `import { t } from '$lib/stores/tools';\nimport type { Page } from './page';\nexport const load = (p: Page) => t + p.n;\nexport interface Doc { n: number }`,
				'lib/utils/pdf/page.ts': `import type { Doc } from './load';\nexport interface Page { n: number; doc?: Doc }`,
				'routes/+page.svelte': component(
					`import Menu from '$lib/components/ui/Menu.svelte';\nimport { load } from '$lib/utils/pdf/load';`
				)
			})
		).toEqual([]);
	});
});
