// The annotated export keeps what the document carries besides its pages:
// outline, page labels, links, form fields, producer and, for an encrypted
// document, its encryption and permissions. A pen stroke drawn with the
// mouse shows in the exported page. Checked with qpdf and poppler.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { expect, test } from './support/test';
import { fixtures } from '../fixtures/make-fixtures.mjs';
import {
	downloadAnnotatedPdf,
	drawStroke,
	expectStoredStrokes,
	fixturePath,
	openViaFileInput,
	selectTool
} from './support/editor';

test.describe.configure({ timeout: 120_000 });

type Json = Record<string, unknown>;

/** What qpdf reads of a document's structure. */
function structure(file: string) {
	const json = JSON.parse(
		execFileSync('qpdf', [
			'--json',
			'--json-key=outlines',
			'--json-key=pagelabels',
			'--json-key=encrypt',
			'--json-key=pages',
			'--json-key=qpdf',
			'--warning-exit-0',
			file
		]).toString()
	) as Json;
	const objects = (json.qpdf as Json[])[1] as Record<string, { value?: unknown }>;
	const value = (v: unknown): unknown =>
		typeof v === 'string' && / R$/.test(v) ? objects[`obj:${v}`]?.value : v;
	const pages = json.pages as { object: string }[];
	const links = pages.map((p) => {
		const annots = (value((value(p.object) as Json)['/Annots']) ?? []) as unknown[];
		return annots.filter((a) => (value(a) as Json)['/Subtype'] === '/Link').length;
	});
	// A form whose fields were lost (widgets left pointing at no field)
	// makes qpdf give up on the form: that is said in place of the fields.
	let fields: unknown;
	try {
		const form = JSON.parse(
			execFileSync('qpdf', ['--json', '--json-key=acroform', file], { stdio: 'pipe' }).toString()
		) as { acroform: { fields: { fullname: string; fieldtype: string; value: unknown }[] } };
		fields = form.acroform.fields.map((f) => [f.fullname, f.fieldtype, f.value]);
	} catch (error) {
		fields = `unreadable form: ${(error as { stderr?: Buffer }).stderr?.toString().trim()}`;
	}
	const encrypt = json.encrypt as { encrypted: boolean; capabilities: Json };
	const producer = /^Producer:\s*(.*)$/m.exec(execFileSync('pdfinfo', [file]).toString())?.[1];
	return {
		pages: pages.length,
		outline: (json.outlines as { title: string }[]).map((o) => o.title),
		labels: json.pagelabels,
		links,
		fields,
		encrypted: encrypt.encrypted,
		capabilities: encrypt.capabilities,
		producer
	};
}

/** Page 1 rendered by poppler at one pixel a page unit (greyscale). */
function grey(file: string, label: string): { width: number; data: Buffer } {
	const base = test.info().outputPath(label);
	execFileSync('pdftoppm', ['-r', '72', '-f', '1', '-l', '1', '-gray', '-singlefile', file, base]);
	const pgm = readFileSync(`${base}.pgm`);
	// P5 <width> <height> 255 then the pixels.
	const header = /^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(pgm.toString('latin1'))!;
	return { width: Number(header[1]), data: pgm.subarray(header[0].length) };
}

// Across the blank band between the boxes and the lines of text.
const FROM = { x: 150, y: 470 };
const TO = { x: 450, y: 490 };

for (const name of [fixtures.structured, fixtures.structuredEncrypted]) {
	test(`${name}: the export keeps the outline, labels, links, form field and protection, with the stroke`, async ({
		page
	}) => {
		const source = fixturePath(name);
		const before = structure(source);
		expect(before.outline).toEqual(['Chapter 1', 'Chapter 2']);
		expect(before.links).toEqual([1, 1]);
		expect(before.fields).toHaveLength(1);

		await openViaFileInput(page, name, 2);
		await selectTool(page, 'Pencil tool');
		await drawStroke(page, FROM, TO);
		await expectStoredStrokes(page, 1);
		const { bytes } = await downloadAnnotatedPdf(page);
		const out = test.info().outputPath(`exported-${name}`);
		writeFileSync(out, bytes);

		const after = structure(out);
		expect(after).toEqual(before);
		// A field that can still be filled: qpdf sees it as a text field of
		// the form, with its value.
		expect(after.fields).toEqual([['reader.name', '/Tx', 'u:Ada']]);
		expect(before.encrypted).toBe(name === fixtures.structuredEncrypted);

		// The stroke shows along its line on page 1 (the page is blank there).
		const original = grey(source, `in-${name}`);
		const exported = grey(out, `out-${name}`);
		let inked = 0;
		const samples = 60;
		for (let i = 0; i <= samples; i++) {
			const x = Math.round(FROM.x + ((TO.x - FROM.x) * i) / samples);
			const y = Math.round(FROM.y + ((TO.y - FROM.y) * i) / samples);
			const at = y * original.width + x;
			if (original.data[at] - exported.data[at] > 60) inked++;
		}
		expect(inked).toBeGreaterThan(samples * 0.8);
		// Nothing was said to be lost.
		await expect(page.getByText('Not all kept')).toHaveCount(0);
	});
}
