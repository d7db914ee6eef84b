import { afterAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
	PDFArray,
	PDFDict,
	PDFDocument,
	PDFHexString,
	PDFName,
	PDFPageLeaf,
	PDFString,
	StandardFonts,
	type PDFObject
} from 'pdf-lib';
import { mergePages } from './pageOperations';

/** A named destination: in the name tree (a string) or in the catalog's /Dests (a name). */
interface NamedDest {
	name: string;
	page: number;
	in: 'tree' | 'dict';
}

/** A link on page `on` to the page labelled `to`, by one of the ways a link can say where it goes. */
interface LinkSpec {
	on: number;
	to: string;
	by: 'string' | 'name' | 'array' | 'goto-string' | 'goto-array';
	/** The destination's name (named ways only). */
	name?: string;
}

interface SourceSpec {
	tag: string;
	pages: number;
	dests: NamedDest[];
	links: LinkSpec[];
}

// Two files whose names clash ("intro", "sec"), one of whose own names is
// what a renamed clash would first become ("intro-2"), with links of every
// way to every kind of target, some to page A3, which the merge leaves out.
const A: SourceSpec = {
	tag: 'A',
	pages: 3,
	dests: [
		{ name: 'intro', page: 1, in: 'tree' },
		{ name: 'end', page: 3, in: 'tree' },
		{ name: 'intro-2', page: 2, in: 'tree' },
		{ name: 'sec', page: 2, in: 'dict' }
	],
	links: [
		{ on: 1, to: 'A3', by: 'string', name: 'end' },
		{ on: 1, to: 'A2', by: 'name', name: 'sec' },
		{ on: 1, to: 'A2', by: 'array' },
		{ on: 1, to: 'A2', by: 'goto-string', name: 'intro-2' },
		{ on: 1, to: 'A1', by: 'goto-array' },
		{ on: 2, to: 'A1', by: 'string', name: 'intro' },
		{ on: 2, to: 'A3', by: 'array' }
	]
};
const B: SourceSpec = {
	tag: 'B',
	pages: 2,
	dests: [
		{ name: 'intro', page: 2, in: 'tree' },
		{ name: 'sec', page: 1, in: 'dict' }
	],
	links: [
		{ on: 1, to: 'B2', by: 'string', name: 'intro' },
		{ on: 1, to: 'B1', by: 'name', name: 'sec' },
		{ on: 1, to: 'B2', by: 'goto-array' },
		{ on: 2, to: 'B2', by: 'goto-string', name: 'intro' },
		{ on: 2, to: 'B1', by: 'array' }
	]
};
/** The merge: B1 A1 B2 A2; A3 is deleted. */
const STRIP = [
	{ sourceFileId: 'B', pageNumber: 1 },
	{ sourceFileId: 'A', pageNumber: 1 },
	{ sourceFileId: 'B', pageNumber: 2 },
	{ sourceFileId: 'A', pageNumber: 2 }
];

/** The source as a PDF: each page shows its label; each link's /Contents names its target's. */
async function sourcePdf(spec: SourceSpec): Promise<Uint8Array> {
	const doc = await PDFDocument.create();
	const ctx = doc.context;
	const font = await doc.embedFont(StandardFonts.Helvetica);
	const pages = Array.from({ length: spec.pages }, (_, i) => {
		const page = doc.addPage([300, 300]);
		page.drawText(`${spec.tag}${i + 1}`, { x: 20, y: 250, size: 20, font });
		return page;
	});
	const refOf = (label: string) => pages[Number(label.slice(spec.tag.length)) - 1].ref;
	const tree = spec.dests
		.filter((d) => d.in === 'tree')
		.sort((a, b) => (a.name < b.name ? -1 : 1))
		.flatMap((d) => [PDFString.of(d.name), ctx.obj([pages[d.page - 1].ref, 'Fit'])]);
	doc.catalog.set(
		PDFName.of('Names'),
		ctx.obj({ Dests: ctx.register(ctx.obj({ Names: ctx.obj(tree) })) })
	);
	const dict: Record<string, PDFObject> = {};
	for (const d of spec.dests.filter((d) => d.in === 'dict')) {
		dict[d.name] = ctx.obj({ D: ctx.obj([pages[d.page - 1].ref, 'XYZ', 0, 300, null]) });
	}
	doc.catalog.set(PDFName.of('Dests'), ctx.register(ctx.obj(dict)));
	spec.links.forEach((link, i) => {
		const dest = {
			string: () => PDFString.of(link.name!),
			name: () => PDFName.of(link.name!),
			array: () => ctx.obj([refOf(link.to), 'XYZ', 10, 290, 0]),
			'goto-string': () => PDFHexString.of(Buffer.from(link.name!).toString('hex')),
			'goto-array': () => ctx.obj([refOf(link.to), 'Fit'])
		}[link.by]();
		const goto = link.by.startsWith('goto');
		const annot = ctx.obj({
			Type: 'Annot',
			Subtype: 'Link',
			Rect: [20, 20 + i * 20, 120, 35 + i * 20],
			Border: [0, 0, 0],
			Contents: PDFString.of(link.to),
			P: pages[link.on - 1].ref,
			...(goto ? { A: ctx.obj({ S: 'GoTo', D: dest }) } : { Dest: dest })
		});
		const page = pages[link.on - 1].node;
		const annots = page.lookup(PDFName.of('Annots'));
		const ref = ctx.register(annot);
		if (annots instanceof PDFArray) annots.push(ref);
		else page.set(PDFName.of('Annots'), ctx.obj([ref]));
	});
	return doc.save();
}

/**
 * Every link of the file and every named destination, resolved by PDF.js
 * (its Node build, in a process of its own): the label of the page they land
 * on, null when they land on none.
 */
const RESOLVE = `
	import { getDocument } from 'pdfjs-dist/legacy/build/pdf.mjs';
	import { readFileSync } from 'node:fs';
	const doc = await getDocument({ data: new Uint8Array(readFileSync(process.argv[1])), verbosity: 0 }).promise;
	const labels = [];
	for (let n = 1; n <= doc.numPages; n++) {
		const { items } = await (await doc.getPage(n)).getTextContent();
		labels.push(items.map((i) => i.str).join('').trim());
	}
	const land = async (dest) => {
		try {
			const explicit = typeof dest === 'string' ? await doc.getDestination(dest) : dest;
			if (!Array.isArray(explicit)) return null;
			const target = explicit[0];
			const index = typeof target === 'object' && target ? await doc.getPageIndex(target) : target;
			return labels[index] ?? null;
		} catch {
			return null;
		}
	};
	const links = [];
	for (let n = 1; n <= doc.numPages; n++) {
		for (const a of await (await doc.getPage(n)).getAnnotations()) {
			if (a.subtype !== 'Link') continue;
			links.push({ on: labels[n - 1], to: a.contentsObj?.str, lands: await land(a.dest) });
		}
	}
	const names = {};
	for (const [name, dest] of Object.entries(await doc.getDestinations())) names[name] = await land(dest);
	console.log(JSON.stringify({ labels, links, names }));
`;

const work = mkdtempSync(join(tmpdir(), 'vantir-merge-links-'));
afterAll(() => rmSync(work, { recursive: true, force: true }));

function resolved(bytes: Uint8Array): {
	labels: string[];
	links: { on: string; to: string; lands: string | null }[];
	names: Record<string, string | null>;
} {
	const path = join(work, 'merged.pdf');
	writeFileSync(path, bytes);
	const out = execFileSync('node', ['--input-type=module', '-e', RESOLVE, path], {
		cwd: process.cwd()
	});
	return JSON.parse(out.toString());
}

const byText = <T>(list: T[]) =>
	list.map((x) => JSON.stringify(x)).sort((a, b) => (a < b ? -1 : 1));

// Each case merges and reads back with PDF.js in a process of its own: the
// limits are sized for a loaded machine.
describe('merging keeps the internal links', () => {
	it('every link lands on its page; links to the deleted page are gone; clashing names are renamed', async () => {
		const files = new Map<string, Blob>();
		for (const spec of [A, B]) files.set(spec.tag, new Blob([(await sourcePdf(spec)) as BlobPart]));
		const bytes = await mergePages(STRIP, files);
		const { labels, links, names } = resolved(bytes);

		const kept = STRIP.map((p) => `${p.sourceFileId}${p.pageNumber}`);
		expect(labels).toEqual(kept);
		// Each source link whose target was kept, landing on that target.
		const expected = [A, B].flatMap((spec) =>
			spec.links
				.filter((l) => kept.includes(`${spec.tag}${l.on}`) && kept.includes(l.to))
				.map((l) => ({ on: `${spec.tag}${l.on}`, to: l.to, lands: l.to }))
		);
		expect(expected.length).toBeLessThan(A.links.length + B.links.length);
		expect(byText(links)).toEqual(byText(expected));

		// Every named destination of a kept page is carried, each landing where
		// it did in its source; the second file's clashing names are renamed.
		const carried = Object.values(names);
		const wantedNames = [A, B].flatMap((spec) =>
			spec.dests.map((d) => `${spec.tag}${d.page}`).filter((label) => kept.includes(label))
		);
		expect(carried.sort()).toEqual(wantedNames.sort());
		// The file first in the strip keeps its names; the other's clashing
		// names get a suffix (which avoids the names it has itself).
		const [first, second] = STRIP[0].sourceFileId === A.tag ? [A, B] : [B, A];
		const keptDests = (spec: SourceSpec) =>
			spec.dests.filter((d) => kept.includes(`${spec.tag}${d.page}`));
		for (const d of keptDests(first)) expect(names[d.name], d.name).toBe(`${first.tag}${d.page}`);
		for (const d of keptDests(second)) {
			const label = `${second.tag}${d.page}`;
			if (!keptDests(first).some((f) => f.name === d.name)) {
				expect(names[d.name], d.name).toBe(label);
				continue;
			}
			const renamed = Object.keys(names).filter(
				(n) => n.startsWith(`${d.name}-`) && names[n] === label
			);
			expect(renamed, d.name).toHaveLength(1);
		}
	}, 120_000);

	it('the merged file holds no page objects beyond its pages (a link target is not copied in beside them)', async () => {
		const files = new Map<string, Blob>();
		for (const spec of [A, B]) files.set(spec.tag, new Blob([(await sourcePdf(spec)) as BlobPart]));
		const merged = await PDFDocument.load(await mergePages(STRIP, files));
		const pageObjects = merged.context
			.enumerateIndirectObjects()
			.filter(
				([, o]) =>
					o instanceof PDFPageLeaf ||
					(o instanceof PDFDict && o.get(PDFName.of('Type')) === PDFName.of('Page'))
			);
		expect(pageObjects).toHaveLength(STRIP.length);
	}, 120_000);
});
