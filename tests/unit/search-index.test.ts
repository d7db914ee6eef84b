// The local search index over a documentation tree laid out as Debian's
// packages lay it out: manuals installed as symbolic links into another
// folder are indexed through their links, each document once, and links that
// lead nowhere or round in a loop are passed over.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { buildSearchIndex } from '../../tools/build-search-index.mjs';
import { tinyPdf } from '../fixtures/make-vpdf-fixtures.mjs';

const scratch = mkdtempSync(join(tmpdir(), 'vantir-search-index-'));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

interface IndexedDocument {
	file: string;
	title: string;
	package: string;
	text: string;
}

describe('search index', () => {
	it('follows links to the documents they lead to, each document once', async () => {
		const source = join(scratch, 'doc');
		const manuals = join(scratch, 'R', 'manual');
		mkdirSync(join(source, 'plain-pkg'), { recursive: true });
		mkdirSync(join(source, 'r-doc-pdf'), { recursive: true });
		mkdirSync(manuals, { recursive: true });
		writeFileSync(join(source, 'plain-pkg', 'guide.pdf'), await tinyPdf('A plain guide'));
		writeFileSync(join(manuals, 'R-intro.pdf'), await tinyPdf('glm by the R Core Team'));
		writeFileSync(join(manuals, 'R-data.pdf'), await tinyPdf('Data import and export'));
		const pkg = join(source, 'r-doc-pdf');
		symlinkSync(join(manuals, 'R-intro.pdf'), join(pkg, 'R-intro.pdf'));
		symlinkSync(join(manuals, 'R-intro.pdf'), join(pkg, 'An Introduction.pdf')); // same file again
		symlinkSync(manuals, join(pkg, 'manual')); // a folder link: R-intro a third time, R-data
		symlinkSync(pkg, join(pkg, 'loop')); // leads back into itself
		symlinkSync(join(manuals, 'gone.pdf'), join(pkg, 'dangling.pdf'));
		symlinkSync(join(scratch, 'nowhere'), join(pkg, 'dangling-folder'));

		const out = join(scratch, 'index');
		expect(buildSearchIndex({ source, out })).toBe(3);
		const { documents } = JSON.parse(readFileSync(join(out, 'index.json'), 'utf8')) as {
			documents: IndexedDocument[];
		};
		const texts = documents.map((d) => d.text).sort();
		expect(texts).toEqual(['A plain guide', 'Data import and export', 'glm by the R Core Team']);
		const intro = documents.find((d) => d.text.includes('glm'))!;
		expect(intro.package).toBe('r-doc-pdf');
		// The indexed copy is the document itself.
		expect(
			readFileSync(join(out, 'docs', intro.file))
				.subarray(0, 5)
				.toString('latin1')
		).toBe('%PDF-');
		// Unchanged sources: nothing is done again.
		expect(buildSearchIndex({ source, out })).toBe(-1);
	});
});
