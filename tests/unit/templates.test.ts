// The committed template files are exactly what the generator draws, and
// each has the page count and page size of its kind.
import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { PDFDocument } from 'pdf-lib';
import { A4, LETTER, TEMPLATE_NAMES, buildTemplate } from '../../tools/make-templates.mjs';

const committed = (name: string) =>
	readFileSync(resolve(import.meta.dirname, `../../web/static/templates/${name}.pdf`));

describe('built-in templates', () => {
	it.each([
		['ThreeThings', 3, A4],
		['CollegeRuled', 2, LETTER],
		['CollegeRuled2', 1, LETTER],
		['Cornell', 1, A4]
	])('%s: %d pages of the right size, committed as generated', async (name, pages, size) => {
		const bytes = await buildTemplate(name);
		expect(Buffer.from(bytes).equals(committed(name))).toBe(true);
		const doc = await PDFDocument.load(bytes);
		expect(doc.getPageCount()).toBe(pages);
		for (const page of doc.getPages()) {
			expect([page.getWidth(), page.getHeight()]).toEqual(size);
		}
	});

	it('lists the four names the picker links to', () => {
		expect(TEMPLATE_NAMES).toEqual(['ThreeThings', 'CollegeRuled', 'CollegeRuled2', 'Cornell']);
	});
});
