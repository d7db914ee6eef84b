/**
 * The project file's annotation data as a pure format: building it from the
 * collections, its text, reading the text back with its shape checks, and the
 * store maps it becomes. Each kind's field table (`KINDS`) says what is
 * written and which types are relied on. No archive and no stores here.
 */
import {
	generateId,
	KINDS,
	type AnnotationKind,
	type FieldType,
	type PageMap,
	type PerKind
} from '$lib/annotations';
import { stampCatalogue, type StampDefinition } from '$lib/annotations/stampCatalogue';

export const PDF_ENTRY = 'original.pdf';
export const ANNOTATIONS_ENTRY = 'annotations.json';
export const VPDF_FORMAT_VERSION = '1.0';
export const VPDF_APP_VERSION = '2.7.0';

type Grouped = Record<string, Record<string, unknown>[]>;

export interface VPDFMetadata {
	version: string;
	created: number;
	appVersion: string;
	totalPages: number;
	stamps: StampDefinition[];
	originalFilename: string;
	originalSize: number;
}

export type AnnotationData = PerKind<Grouped> & { metadata: VPDFMetadata };

/** Error text of anything thrown. */
export function failureMessage(err: unknown): string {
	return err instanceof Error ? err.message : 'Unknown error';
}

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
	v !== null && typeof v === 'object' && !Array.isArray(v);

function pick(record: object, fields: string[]): Record<string, unknown> {
	const src = record as Record<string, unknown>;
	const out: Record<string, unknown> = {};
	for (const f of fields) if (src[f] !== undefined) out[f] = src[f];
	return out;
}

const writtenFields = (kind: AnnotationKind) =>
	Object.keys(kind.fields).filter((f) => kind.fields[f].written);

/** A record as its kind writes it: the written fields in order, points as {x, y, pressure}. */
export function writeRecord(kind: AnnotationKind, record: object): Record<string, unknown> {
	const out = pick(record, writtenFields(kind));
	for (const [field, spec] of Object.entries(kind.fields)) {
		if (spec.type === 'points' && Array.isArray(out[field])) {
			out[field] = (out[field] as object[]).map((p) => pick(p, ['x', 'y', 'pressure']));
		}
	}
	return out;
}

/** One collection grouped by page, pages ascending, empty pages left out. */
export function groupByPage(
	map: PageMap<object>,
	copy: (record: object) => Record<string, unknown>
): Grouped {
	const out: Grouped = {};
	const pages = Object.keys(map)
		.map(Number)
		.filter((p) => Number.isInteger(p))
		.sort((a, b) => a - b);
	for (const page of pages) {
		const list = map[page];
		if (Array.isArray(list) && list.length > 0) out[String(page)] = list.map(copy);
	}
	return out;
}

/** The annotation data of a project file from every kind's collection. */
export function buildAnnotationData(
	collections: PerKind<PageMap<object>>,
	meta: { created: number; totalPages: number; originalFilename: string; originalSize: number }
): AnnotationData {
	const data: Record<string, unknown> = {};
	for (const kind of KINDS) {
		data[kind.member] = groupByPage(collections[kind.member] ?? {}, (r) => writeRecord(kind, r));
	}
	data.metadata = {
		version: VPDF_FORMAT_VERSION,
		created: meta.created,
		appVersion: VPDF_APP_VERSION,
		totalPages: meta.totalPages,
		stamps: stampCatalogue.map((s) => ({
			id: s.id,
			name: s.name,
			category: s.category,
			svg: s.svg
		})),
		originalFilename: meta.originalFilename,
		originalSize: meta.originalSize
	};
	return data as AnnotationData;
}

/** The text of annotations.json: two-space indent, no line feed after the last brace. */
export function serializeAnnotationData(data: AnnotationData): string {
	return JSON.stringify(data, null, 2);
}

/** "<name without its first .pdf>_annotated_<YYYYMMDDTHHMM UTC>.vpdf". */
export function defaultVPDFFilename(fileName: string, now: Date = new Date()): string {
	const base = fileName.replace('.pdf', '') || 'document';
	const two = (n: number) => String(n).padStart(2, '0');
	const stamp =
		`${now.getUTCFullYear()}${two(now.getUTCMonth() + 1)}${two(now.getUTCDate())}` +
		`T${two(now.getUTCHours())}${two(now.getUTCMinutes())}`;
	return `${base}_annotated_${stamp}.vpdf`;
}

/** The document's name from the metadata, else from the project file's name. */
export function documentNameFor(originalFilename: unknown, projectName: string): string {
	if (typeof originalFilename === 'string' && originalFilename !== '') {
		return /\.pdf$/i.test(originalFilename) ? originalFilename : `${originalFilename}.pdf`;
	}
	const stripped = projectName.replace(/\.vpdf$/i, '');
	const candidate = `${stripped}.pdf`;
	if (stripped !== '' && candidate !== projectName) return candidate;
	return 'document.pdf';
}

// ---------------------------------------------------------------- reading

const REQUIRED_MEMBERS = ['metadata', ...KINDS.map((k) => k.member)];

function hasType(value: unknown, type: FieldType): boolean {
	switch (type) {
		case 'number':
			return typeof value === 'number' && Number.isFinite(value);
		case 'points':
			return (
				Array.isArray(value) &&
				value.every((p) => isPlainObject(p) && hasType(p.x, 'number') && hasType(p.y, 'number'))
			);
		case 'any':
			return true;
		default:
			return typeof value === type;
	}
}

/** The parsed annotations, or the failure of step 7 with its wrapped message. */
export function parseAnnotationsText(text: string): AnnotationData {
	try {
		const data: unknown = JSON.parse(text);
		if (!isPlainObject(data)) throw new Error('Annotations data is not a valid object');
		if (REQUIRED_MEMBERS.some((m) => !data[m])) {
			throw new Error('Annotations data is missing required properties');
		}
		return data as unknown as AnnotationData;
	} catch (err) {
		throw new Error(
			`Invalid .vpdf file: annotations.json contains invalid JSON data - ${failureMessage(err)}`
		);
	}
}

/**
 * One record of the file as the stores take it, or null when it cannot be
 * drawn: not an object, a field of the wrong type, or a field the kind needs
 * missing. A null field counts as absent (JSON writes NaN as null); a record
 * of a kind with ids that has none gets a new one.
 */
export function readRecord(kind: AnnotationKind, raw: unknown): Record<string, unknown> | null {
	if (!isPlainObject(raw)) return null;
	const record: Record<string, unknown> = {};
	for (const [field, value] of Object.entries(raw)) if (value !== null) record[field] = value;
	for (const [field, spec] of Object.entries(kind.fields)) {
		if (record[field] !== undefined && !hasType(record[field], spec.type)) return null;
	}
	if (kind.required.some((field) => record[field] === undefined)) return null;
	if (kind.canDraw && !kind.canDraw(record)) return null;
	if (kind.idPrefix !== null && typeof record.id !== 'string') {
		record.id = generateId(kind.idPrefix);
	}
	return kind.idPrefix === null ? pick(record, writtenFields(kind)) : record;
}

/**
 * The store maps of a file's annotations, each record given its page, and how
 * many records were left out because they cannot be drawn (records of a
 * member that is not a page number 1 or above, or not a list, count too).
 * Strokes keep exactly their written fields; the other kinds keep every field
 * the file holds.
 */
export function buildStoreMaps(data: AnnotationData): {
	maps: PerKind<PageMap<object>>;
	leftOut: number;
} {
	const maps = {} as PerKind<PageMap<object>>;
	let leftOut = 0;
	for (const kind of KINDS) {
		const map: PageMap<object> = {};
		const group: unknown = data[kind.member];
		for (const [name, list] of Object.entries(isPlainObject(group) ? group : {})) {
			const page = /^\d+$/.test(name) ? parseInt(name, 10) : 0;
			if (!Array.isArray(list)) {
				leftOut++;
				continue;
			}
			if (page < 1) {
				leftOut += list.length;
				continue;
			}
			const records: object[] = [];
			for (const raw of list) {
				const record = readRecord(kind, raw);
				if (record) records.push({ ...record, pageNumber: page });
				else leftOut++;
			}
			map[page] = records;
		}
		maps[kind.member] = map;
	}
	return { maps, leftOut };
}
