// Folder pages/: the internal links of a merge. Copied pages keep their link
// annotations, but what those links point at lives outside the pages: named
// destinations sit in the source's catalog (/Dests, or the /Names /Dests
// name tree) and explicit ones name a page object of the source. Before a
// source's pages are copied, every link is rewritten to a form that survives
// the copy (a name unique in the merged file, or the target's page index);
// after the copy, the indices become the merged file's page objects and the
// named destinations of the copied pages are written into its catalog. A
// link whose target page is not copied goes nowhere and is removed.
import {
	PDFArray,
	PDFDict,
	PDFDocument,
	PDFHexString,
	PDFName,
	PDFNumber,
	PDFRef,
	PDFString,
	type PDFObject,
	type PDFPage
} from 'pdf-lib';

const N = {
	Annots: PDFName.of('Annots'),
	Subtype: PDFName.of('Subtype'),
	Link: PDFName.of('Link'),
	Dest: PDFName.of('Dest'),
	A: PDFName.of('A'),
	S: PDFName.of('S'),
	GoTo: PDFName.of('GoTo'),
	D: PDFName.of('D'),
	P: PDFName.of('P'),
	Dests: PDFName.of('Dests'),
	Names: PDFName.of('Names'),
	Kids: PDFName.of('Kids'),
	Limits: PDFName.of('Limits')
};

/** A destination name as its bytes, one character a byte (so names compare as bytes). */
type Key = string;

const keyOf = (o: PDFObject | undefined): Key | null =>
	o instanceof PDFName || o instanceof PDFString || o instanceof PDFHexString
		? String.fromCharCode(...o.asBytes())
		: null;

const hexOf = (key: Key): PDFHexString =>
	PDFHexString.of(Array.from(key, (c) => c.charCodeAt(0).toString(16).padStart(2, '0')).join(''));

/** Name trees deeper than this are taken as broken (a loop the visited set missed). */
const MAX_TREE_DEPTH = 64;

/** Every named destination of a document: its name tree's, then its /Dests dictionary's. */
function namedDestinations(doc: PDFDocument): Map<Key, PDFObject> {
	const found = new Map<Key, PDFObject>();
	const ctx = doc.context;
	const names = doc.catalog.lookupMaybe(N.Names, PDFDict);
	const seen = new Set<PDFObject>();
	const walk = (node: PDFObject | undefined, depth: number) => {
		const dict = node instanceof PDFRef ? ctx.lookup(node) : node;
		if (!(dict instanceof PDFDict) || seen.has(dict) || depth > MAX_TREE_DEPTH) return;
		seen.add(dict);
		const pairs = dict.lookup(N.Names);
		if (pairs instanceof PDFArray) {
			for (let i = 0; i + 1 < pairs.size(); i += 2) {
				const key = keyOf(pairs.lookup(i));
				if (key !== null && !found.has(key)) found.set(key, pairs.get(i + 1));
			}
		}
		const kids = dict.lookup(N.Kids);
		if (kids instanceof PDFArray) for (const kid of kids.asArray()) walk(kid, depth + 1);
	};
	walk(names?.get(N.Dests), 0);
	const dests = doc.catalog.lookup(N.Dests);
	if (dests instanceof PDFDict) {
		for (const [name, value] of dests.entries()) {
			const key = keyOf(name);
			if (key !== null && !found.has(key)) found.set(key, value);
		}
	}
	return found;
}

/** The explicit destination a destination value stands for (an array, or a dictionary's /D). */
function explicitOf(doc: PDFDocument, value: PDFObject | undefined): PDFArray | null {
	const resolved = value instanceof PDFRef ? doc.context.lookup(value) : value;
	if (resolved instanceof PDFArray) return resolved;
	if (resolved instanceof PDFDict) {
		const d = resolved.lookup(N.D);
		return d instanceof PDFArray ? d : null;
	}
	return null;
}

/**
 * Where a link goes: its /Dest, or the /D of its GoTo action, with the
 * means to replace it. Null for every other annotation and action.
 */
function linkTarget(
	annot: PDFDict
): { value: PDFObject | undefined; set: (v: PDFObject) => void } | null {
	if (annot.lookup(N.Subtype) !== N.Link) return null;
	if (annot.has(N.Dest)) {
		return { value: annot.lookup(N.Dest), set: (v) => annot.set(N.Dest, v) };
	}
	const action = annot.lookup(N.A);
	if (action instanceof PDFDict && action.get(N.S) === N.GoTo) {
		return { value: action.lookup(N.D), set: (v) => action.set(N.D, v) };
	}
	return null;
}

/** One source's named destinations that land on copied pages, under their names in the merge. */
interface CarriedName {
	key: Key;
	page: number;
	/** The destination array after its page: the view (/XYZ left top zoom, /Fit, ...). */
	view: PDFObject[];
}

/**
 * What one source gives the merge's links: its carried names, and the
 * indices of its pages (the placeholders its links now hold).
 */
export interface SourceLinks {
	names: CarriedName[];
}

/**
 * Rewrites the links on the source's pages that are to be copied, before
 * the copy: a named destination gets its name in the merge (the source's
 * own unless an earlier source took it: then `name-2`, `name-3`...), an
 * explicit one the target's page index in place of its page object, and a
 * link whose target is not copied (or that goes nowhere) is removed. Annotations
 * lose their /P (their page), which the copy would otherwise carry in as a
 * second, unplaced copy of the page; it is set again afterwards. `taken`
 * holds the names earlier sources gave the merge and gains this source's.
 */
export function prepareSourceLinks(
	doc: PDFDocument,
	copied: ReadonlySet<number>,
	taken: Set<Key>
): SourceLinks {
	const pages = doc.getPages();
	const indexOfPage = new Map<PDFRef, number>();
	pages.forEach((p, i) => indexOfPage.set(p.ref, i));
	const targetOf = (dest: PDFArray | null): number | null => {
		const first = dest && dest.size() > 0 ? dest.get(0) : undefined;
		const index =
			first instanceof PDFRef
				? indexOfPage.get(first)
				: first instanceof PDFNumber
					? first.asNumber()
					: undefined;
		return index !== undefined && Number.isInteger(index) && copied.has(index) ? index : null;
	};
	const viewOf = (dest: PDFArray): PDFObject[] =>
		dest
			.asArray()
			.slice(1)
			.map((o) => (o instanceof PDFRef ? (doc.context.lookup(o) ?? o) : o));

	// The source's names that land on a copied page, renamed where taken.
	const own = namedDestinations(doc);
	const rename = new Map<Key, Key>();
	const names: CarriedName[] = [];
	for (const [key, value] of own) {
		const dest = explicitOf(doc, value);
		const page = targetOf(dest);
		if (page === null || !dest) continue;
		let name = key;
		for (let n = 2; taken.has(name) || (name !== key && own.has(name)); n++) name = `${key}-${n}`;
		taken.add(name);
		rename.set(key, name);
		names.push({ key: name, page, view: viewOf(dest) });
	}

	for (const index of copied) {
		const page = pages[index];
		const annots = page?.node.lookup(N.Annots);
		if (!(annots instanceof PDFArray)) continue;
		const kept: PDFObject[] = [];
		for (const entry of annots.asArray()) {
			const annot = entry instanceof PDFRef ? doc.context.lookup(entry) : entry;
			if (!(annot instanceof PDFDict)) {
				kept.push(entry);
				continue;
			}
			annot.delete(N.P);
			const target = linkTarget(annot);
			if (target) {
				const key = keyOf(target.value);
				if (key !== null) {
					const name = rename.get(key);
					if (name === undefined) continue;
					target.set(hexOf(name));
				} else {
					const dest = explicitOf(doc, target.value);
					const to = targetOf(dest);
					if (to === null || !dest) continue;
					target.set(doc.context.obj([PDFNumber.of(to), ...viewOf(dest)]));
				}
			}
			kept.push(entry);
		}
		page.node.set(N.Annots, doc.context.obj(kept));
	}
	return { names };
}

/** Leaves of the written name tree hold at most this many names. */
const NAMES_PER_LEAF = 256;

/**
 * After the copy: the links' page indices become the merged file's page
 * objects, every annotation gets its page again, and the carried names are
 * written as the merged file's name tree. `copiedPage(source, index)` is the
 * merged page a source's page became (its first copy when placed twice).
 */
export function finishMergedLinks(
	merged: PDFDocument,
	sources: readonly SourceLinks[],
	sourceOfPage: ReadonlyMap<PDFPage, number>,
	copiedPage: (source: number, index: number) => PDFPage | undefined
): void {
	const ctx = merged.context;
	for (const page of merged.getPages()) {
		const source = sourceOfPage.get(page);
		const annots = page.node.lookup(N.Annots);
		if (source === undefined || !(annots instanceof PDFArray)) continue;
		for (const entry of annots.asArray()) {
			const annot = entry instanceof PDFRef ? ctx.lookup(entry) : entry;
			if (!(annot instanceof PDFDict)) continue;
			if (!annot.has(N.P)) annot.set(N.P, page.ref);
			const target = linkTarget(annot);
			if (!(target?.value instanceof PDFArray)) continue;
			const first = target.value.get(0);
			const to = first instanceof PDFNumber ? copiedPage(source, first.asNumber()) : undefined;
			if (to) target.value.set(0, to.ref);
		}
	}

	const entries: [Key, PDFArray][] = [];
	sources.forEach((s, source) => {
		for (const { key, page, view } of s.names) {
			const to = copiedPage(source, page);
			if (to) entries.push([key, ctx.obj([to.ref, ...view])]);
		}
	});
	if (!entries.length) return;
	entries.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
	const leaf = (part: [Key, PDFArray][]) =>
		ctx.obj({
			Names: ctx.obj(part.flatMap(([k, v]) => [hexOf(k), v])),
			Limits: ctx.obj([hexOf(part[0][0]), hexOf(part[part.length - 1][0])])
		});
	let root: PDFDict;
	if (entries.length <= NAMES_PER_LEAF) {
		root = ctx.obj({ Names: ctx.obj(entries.flatMap(([k, v]) => [hexOf(k), v])) });
	} else {
		const kids: PDFRef[] = [];
		for (let i = 0; i < entries.length; i += NAMES_PER_LEAF) {
			kids.push(ctx.register(leaf(entries.slice(i, i + NAMES_PER_LEAF))));
		}
		root = ctx.obj({ Kids: ctx.obj(kids) });
	}
	merged.catalog.set(N.Names, ctx.obj({ Dests: ctx.register(root) }));
}
