/**
 * Project files (.vpdf): a ZIP holding the untouched PDF ("original.pdf") and
 * every annotation ("annotations.json"). Writing takes the stores as they are;
 * reading checks everything in a fixed order before the stores are touched,
 * because a project file may come from anyone.
 */
import { get } from 'svelte/store';
import type JSZipType from 'jszip';
import {
	arrowAnnotations,
	drawingPaths,
	forceSaveAllAnnotations,
	pdfState,
	setCurrentPDF,
	stampAnnotations,
	stickyNotes,
	textAnnotations,
	type ArrowAnnotation,
	type DrawingPath,
	type PageMap,
	type StampPlacement,
	type StickyNote,
	type TextAnnotation
} from '$lib/stores/drawing';
import { toastStore } from '$lib/stores/toastStore';
import { MAX_PROJECT_ANNOTATIONS_SIZE, MAX_PROJECT_PDF_SIZE } from '$lib/utils/limits';
import { PDFExporter } from '$lib/utils/pdfExporter';
import { stampCatalogue, type StampDefinition } from '$lib/utils/stamps';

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

export interface AnnotationData {
	drawings: Grouped;
	textAnnotations: Grouped;
	stickyNotes: Grouped;
	stamps: Grouped;
	arrows: Grouped;
	metadata: VPDFMetadata;
}

// The fields each kind writes, in the order they are written.
const STROKE_FIELDS = [
	'tool',
	'color',
	'lineWidth',
	'points',
	'highlightColor',
	'highlightOpacity',
	'viewerScale'
];
const TEXT_FIELDS = [
	'id',
	'x',
	'y',
	'text',
	'fontSize',
	'color',
	'fontFamily',
	'relativeX',
	'relativeY'
];
const NOTE_FIELDS = [
	'id',
	'x',
	'y',
	'text',
	'fontSize',
	'fontFamily',
	'backgroundColor',
	'width',
	'height',
	'relativeX',
	'relativeY',
	'relativeWidth',
	'relativeHeight'
];
const STAMP_FIELDS = [
	'id',
	'x',
	'y',
	'stampId',
	'size',
	'rotation',
	'relativeX',
	'relativeY',
	'relativeSize',
	'width',
	'height'
];
const ARROW_FIELDS = [
	'id',
	'x1',
	'y1',
	'x2',
	'y2',
	'stroke',
	'strokeWidth',
	'arrowHead',
	'relativeX1',
	'relativeY1',
	'relativeX2',
	'relativeY2'
];

/** Error text of anything thrown. */
export function failureMessage(err: unknown): string {
	return err instanceof Error ? err.message : 'Unknown error';
}

function pick(record: object, fields: string[]): Record<string, unknown> {
	const src = record as Record<string, unknown>;
	const out: Record<string, unknown> = {};
	for (const f of fields) if (src[f] !== undefined) out[f] = src[f];
	return out;
}

function pickStroke(stroke: object): Record<string, unknown> {
	const out = pick(stroke, STROKE_FIELDS);
	if (Array.isArray(out.points)) {
		out.points = (out.points as Record<string, unknown>[]).map((p) =>
			pick(p, ['x', 'y', 'pressure'])
		);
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

export interface CollectionsSnapshot {
	drawings: PageMap<object>;
	textAnnotations: PageMap<object>;
	stickyNotes: PageMap<object>;
	stamps: PageMap<object>;
	arrows: PageMap<object>;
}

/** The annotation data of a project file from five collections. */
export function buildAnnotationData(
	collections: CollectionsSnapshot,
	meta: { created: number; totalPages: number; originalFilename: string; originalSize: number }
): AnnotationData {
	return {
		drawings: groupByPage(collections.drawings, pickStroke),
		textAnnotations: groupByPage(collections.textAnnotations, (r) => pick(r, TEXT_FIELDS)),
		stickyNotes: groupByPage(collections.stickyNotes, (r) => pick(r, NOTE_FIELDS)),
		stamps: groupByPage(collections.stamps, (r) => pick(r, STAMP_FIELDS)),
		arrows: groupByPage(collections.arrows, (r) => pick(r, ARROW_FIELDS)),
		metadata: {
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
		}
	};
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

let jszipLoader: Promise<typeof JSZipType> | null = null;

/** The archive library, loaded the first time a project file is written or read. */
function loadJSZip(): Promise<typeof JSZipType> {
	jszipLoader ??= import('jszip').then((m) => (m.default ?? m) as typeof JSZipType);
	return jszipLoader;
}

// ---------------------------------------------------------------- reading

const MIB = 1_048_576;

function sizeError(entry: string, size: number, limit: number): Error {
	return new Error(
		`Invalid .vpdf file: ${entry} size (${Math.round(size / MIB)}MB) exceeds limit of ${Math.round(limit / MIB)}MB.`
	);
}

interface StreamHelper {
	on(event: 'data', fn: (chunk: Uint8Array) => void): StreamHelper;
	on(event: 'error', fn: (err: unknown) => void): StreamHelper;
	on(event: 'end', fn: () => void): StreamHelper;
	resume(): StreamHelper;
	pause(): StreamHelper;
	_worker?: { error?: (e: Error) => void };
}

export interface LoadedEntry {
	/** The name JSZip kept (after resolving "..", "." and empty segments). */
	name: string;
	dir: boolean;
	object: JSZipType.JSZipObject & {
		unsafeOriginalName?: string;
		_data?: { uncompressedSize?: number };
		internalStream(type: 'uint8array'): StreamHelper;
	};
}

/**
 * Loads the archive and records every entry in archive order. JSZip keeps one
 * object per name, so a repeated name would silently replace the first one;
 * recording the calls it makes while loading shows all of them.
 */
async function loadArchive(data: ArrayBuffer): Promise<LoadedEntry[]> {
	const JSZip = await loadJSZip();
	const zip = new JSZip();
	const entries: LoadedEntry[] = [];
	const addFile = zip.file;
	const recorder = function (this: JSZipType, ...args: unknown[]) {
		// eslint-disable-next-line @typescript-eslint/no-explicit-any
		const result = (addFile as any).apply(this, args);
		if (args.length >= 3) {
			const name = args[0] as string;
			const options = (args[2] ?? {}) as { dir?: boolean };
			const stored = Object.values(this.files).find(
				(f) => f.name === name || f.name === name + '/'
			);
			entries.push({
				name,
				dir: Boolean(options.dir || stored?.dir),
				object: stored as LoadedEntry['object']
			});
		}
		return result;
	};
	(zip as unknown as { file: typeof recorder }).file = recorder;
	await zip.loadAsync(data);
	return entries;
}

/**
 * Inflates one entry, refusing a declared size over the limit before any work
 * and stopping as soon as the inflated bytes pass it (a small archive may
 * declare a false size and inflate to gigabytes).
 */
export function inflateEntry(entry: LoadedEntry, limit: number): Promise<Uint8Array> {
	const declared = entry.object._data?.uncompressedSize;
	if (typeof declared === 'number' && declared > limit) {
		return Promise.reject(sizeError(entry.name, declared, limit));
	}
	return new Promise((resolve, reject) => {
		const chunks: Uint8Array[] = [];
		let total = 0;
		let settled = false;
		const helper = entry.object.internalStream('uint8array');
		helper
			.on('data', (chunk: Uint8Array) => {
				if (settled) return;
				total += chunk.length;
				if (total > limit) {
					settled = true;
					helper.pause();
					try {
						helper._worker?.error?.(new Error('stopped at the size limit'));
					} catch {
						// the stream is dropped either way
					}
					reject(sizeError(entry.name, total, limit));
					return;
				}
				chunks.push(chunk);
			})
			.on('error', (err: unknown) => {
				if (settled) return;
				settled = true;
				reject(err);
			})
			.on('end', () => {
				if (settled) return;
				settled = true;
				const out = new Uint8Array(total);
				let at = 0;
				for (const c of chunks) {
					out.set(c, at);
					at += c.length;
				}
				resolve(out);
			});
		helper.resume();
	});
}

const REQUIRED_MEMBERS = [
	'metadata',
	'drawings',
	'textAnnotations',
	'stickyNotes',
	'stamps',
	'arrows'
] as const;

type FieldType = 'number' | 'string' | 'boolean';

// Fields whose type the interface relies on when it shows or exports a
// record; other fields are kept as they come.
const FIELD_TYPES: Record<string, Record<string, FieldType>> = {
	drawings: { tool: 'string', color: 'string', lineWidth: 'number' },
	textAnnotations: {
		id: 'string',
		x: 'number',
		y: 'number',
		text: 'string',
		fontSize: 'number',
		color: 'string',
		fontFamily: 'string',
		width: 'number',
		height: 'number',
		relativeX: 'number',
		relativeY: 'number',
		relativeWidth: 'number',
		relativeHeight: 'number'
	},
	stickyNotes: {
		id: 'string',
		x: 'number',
		y: 'number',
		text: 'string',
		fontSize: 'number',
		fontFamily: 'string',
		backgroundColor: 'string',
		width: 'number',
		height: 'number',
		relativeX: 'number',
		relativeY: 'number',
		relativeWidth: 'number',
		relativeHeight: 'number'
	},
	stamps: {
		id: 'string',
		x: 'number',
		y: 'number',
		stampId: 'string',
		stamp: 'string',
		size: 'number',
		rotation: 'number',
		relativeX: 'number',
		relativeY: 'number',
		relativeSize: 'number',
		width: 'number',
		height: 'number'
	},
	arrows: {
		id: 'string',
		x1: 'number',
		y1: 'number',
		x2: 'number',
		y2: 'number',
		stroke: 'string',
		strokeWidth: 'number',
		arrowHead: 'boolean',
		relativeX1: 'number',
		relativeY1: 'number',
		relativeX2: 'number',
		relativeY2: 'number'
	}
};

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
	v !== null && typeof v === 'object' && !Array.isArray(v);

function hasType(value: unknown, type: FieldType): boolean {
	return type === 'number'
		? typeof value === 'number' && Number.isFinite(value)
		: typeof value === type;
}

/** Where a record of the file has a shape the interface cannot show, or null. */
export function findShapeProblem(data: Record<string, unknown>): string | null {
	if (!isPlainObject(data.metadata)) return 'metadata';
	const meta = data.metadata;
	if (meta.originalFilename !== undefined && typeof meta.originalFilename !== 'string') {
		return 'metadata.originalFilename';
	}
	for (const member of Object.keys(FIELD_TYPES)) {
		const group = data[member];
		if (!isPlainObject(group)) return member;
		for (const [page, list] of Object.entries(group)) {
			const where = `${member}, page ${page}`;
			if (!/^\d+$/.test(page) || parseInt(page, 10) < 1 || !Array.isArray(list)) return where;
			for (const record of list) {
				if (!isPlainObject(record)) return where;
				for (const [field, type] of Object.entries(FIELD_TYPES[member])) {
					if (record[field] !== undefined && !hasType(record[field], type))
						return `${where}, ${field}`;
				}
				if (member === 'drawings') {
					const points = record.points;
					if (
						!Array.isArray(points) ||
						!points.every(
							(p) => isPlainObject(p) && hasType(p.x, 'number') && hasType(p.y, 'number')
						)
					) {
						return `${where}, points`;
					}
				} else if (typeof record.id !== 'string') {
					return `${where}, id`;
				}
			}
		}
	}
	return null;
}

/** The parsed annotations, or the failure of step 7 with its wrapped message. */
export function parseAnnotationsText(text: string): AnnotationData {
	try {
		const data: unknown = JSON.parse(text);
		if (!isPlainObject(data)) throw new Error('Annotations data is not a valid object');
		if (REQUIRED_MEMBERS.some((m) => !data[m])) {
			throw new Error('Annotations data is missing required properties');
		}
		const problem = findShapeProblem(data);
		if (problem) throw new Error(`Annotations data has records of the wrong shape (${problem})`);
		return data as unknown as AnnotationData;
	} catch (err) {
		throw new Error(
			`Invalid .vpdf file: annotations.json contains invalid JSON data - ${failureMessage(err)}`
		);
	}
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

const PDF_HEADER = [37, 80, 68, 70, 45]; // "%PDF-"

/** A blob's bytes; FileReader where Blob.arrayBuffer is missing (older web views). */
export function readBlobBytes(blob: Blob): Promise<ArrayBuffer> {
	if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer();
	return new Promise((resolve, reject) => {
		const reader = new FileReader();
		reader.onload = () => resolve(reader.result as ArrayBuffer);
		reader.onerror = () => reject(reader.error ?? new Error('Could not read the file'));
		reader.readAsArrayBuffer(blob);
	});
}

async function readProjectFile(
	file: Blob & { name?: string }
): Promise<{ pdfFile: File; annotations: AnnotationData }> {
	// 1. The archive.
	const entries = await loadArchive(await readBlobBytes(file));

	// 2. Every entry, in archive order.
	const seen = new Map<string, LoadedEntry>();
	for (const entry of entries) {
		const original = entry.object?.unsafeOriginalName;
		const shownName = original !== undefined && original !== entry.name ? original : entry.name;
		if (shownName !== PDF_ENTRY && shownName !== ANNOTATIONS_ENTRY) {
			throw new Error(
				`Invalid .vpdf file: unexpected file '${shownName}'. Only 'original.pdf' and 'annotations.json' are allowed.`
			);
		}
		if (entry.dir) {
			throw new Error(
				`Invalid .vpdf file: '${entry.name}' is a directory entry, only files are allowed.`
			);
		}
		if (seen.has(entry.name)) {
			throw new Error(
				`Invalid .vpdf file: '${entry.name}' appears more than once. Each file may appear only once.`
			);
		}
		seen.set(entry.name, entry);
	}

	// 3. Both entries present.
	const pdfEntry = seen.get(PDF_ENTRY);
	if (!pdfEntry) throw new Error('Invalid .vpdf file: missing original.pdf');
	const annotationsEntry = seen.get(ANNOTATIONS_ENTRY);
	if (!annotationsEntry) throw new Error('Invalid .vpdf file: missing annotations.json');

	// 4, 5. The PDF: size, then header.
	const pdfBytes = await inflateEntry(pdfEntry, MAX_PROJECT_PDF_SIZE);
	if (pdfBytes.length < 5 || PDF_HEADER.some((b, i) => pdfBytes[i] !== b)) {
		throw new Error(
			'Invalid .vpdf file: original.pdf does not have a valid PDF header. File may be corrupted or not a real PDF.'
		);
	}

	// 6. The annotations as UTF-8 text.
	const jsonBytes = await inflateEntry(annotationsEntry, MAX_PROJECT_ANNOTATIONS_SIZE);
	const text = new TextDecoder('utf-8').decode(jsonBytes);
	const utf8Length = new TextEncoder().encode(text).length;
	if (utf8Length > MAX_PROJECT_ANNOTATIONS_SIZE) {
		throw sizeError(ANNOTATIONS_ENTRY, utf8Length, MAX_PROJECT_ANNOTATIONS_SIZE);
	}

	// 7. The JSON.
	const annotations = parseAnnotationsText(text);

	// 8, 9. The document.
	const name = documentNameFor(annotations.metadata?.originalFilename, file.name ?? '');
	const pdfFile = new File([pdfBytes as BlobPart], name, { type: 'application/pdf' });
	return { pdfFile, annotations };
}

type RecordOf<T> = T & Record<string, unknown>;

/** The five store maps of a file's annotations, each record given its page. */
export function buildStoreMaps(data: AnnotationData): {
	drawings: PageMap<DrawingPath>;
	textAnnotations: PageMap<TextAnnotation>;
	stickyNotes: PageMap<StickyNote>;
	stamps: PageMap<StampPlacement>;
	arrows: PageMap<ArrowAnnotation>;
} {
	const toMap = <T>(
		group: Grouped | undefined,
		copy: (r: Record<string, unknown>, page: number) => T
	): PageMap<T> => {
		const map: PageMap<T> = {};
		if (!group) return map;
		for (const [name, list] of Object.entries(group)) {
			const page = parseInt(name, 10);
			map[page] = list.map((r) => copy(r, page));
		}
		return map;
	};
	const keepAll = <T>(r: Record<string, unknown>, page: number) =>
		({ ...r, pageNumber: page }) as unknown as RecordOf<T>;
	return {
		drawings: toMap(
			data.drawings,
			(r, page) => ({ ...pick(r, STROKE_FIELDS), pageNumber: page }) as unknown as DrawingPath
		),
		textAnnotations: toMap(data.textAnnotations, keepAll<TextAnnotation>),
		stickyNotes: toMap(data.stickyNotes, keepAll<StickyNote>),
		stamps: toMap(data.stamps, keepAll<StampPlacement>),
		arrows: toMap(data.arrows, keepAll<ArrowAnnotation>)
	};
}

// ---------------------------------------------------------------- the exporter

export class VPDFExporter {
	originalPdfBytes: Uint8Array | null = null;
	currentFileName = '';

	setOriginalPDF(bytes: Uint8Array | ArrayBuffer, fileName = 'document.pdf'): void {
		this.originalPdfBytes = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
		this.currentFileName = fileName;
	}

	collectAnnotationData(now: number = Date.now()): AnnotationData {
		return buildAnnotationData(
			{
				drawings: get(drawingPaths),
				textAnnotations: get(textAnnotations),
				stickyNotes: get(stickyNotes),
				stamps: get(stampAnnotations),
				arrows: get(arrowAnnotations)
			},
			{
				created: now,
				totalPages: get(pdfState).totalPages || 0,
				originalFilename: this.currentFileName || 'document.pdf',
				originalSize: this.originalPdfBytes?.length ?? 0
			}
		);
	}

	async exportToVPDF(): Promise<Uint8Array> {
		if (!this.originalPdfBytes) {
			throw new Error('No original PDF loaded. Please set the PDF data first.');
		}
		try {
			const JSZip = await loadJSZip();
			forceSaveAllAnnotations();
			const data = this.collectAnnotationData();
			const zip = new JSZip();
			zip.file(PDF_ENTRY, this.originalPdfBytes);
			zip.file(ANNOTATIONS_ENTRY, serializeAnnotationData(data));
			return await zip.generateAsync({
				type: 'uint8array',
				compression: 'DEFLATE',
				compressionOptions: { level: 6 }
			});
		} catch (err) {
			throw new Error(`Failed to create .vpdf file: ${failureMessage(err)}`);
		}
	}

	async exportVPDFFile(fileName?: string): Promise<boolean> {
		try {
			const bytes = await this.exportToVPDF();
			return await PDFExporter.exportFile(
				bytes,
				fileName || this.getDefaultVPDFFilename(),
				'application/zip'
			);
		} catch (err) {
			toastStore.error('Export Failed', `Could not create .vpdf file: ${failureMessage(err)}`);
			return false;
		}
	}

	getDefaultVPDFFilename(now: Date = new Date()): string {
		return defaultVPDFFilename(this.currentFileName, now);
	}

	static async importFromVPDF(
		file: Blob & { name?: string }
	): Promise<{ pdfFile: File; annotations: AnnotationData }> {
		try {
			return await readProjectFile(file);
		} catch (err) {
			throw new Error(`Failed to read .vpdf file: ${failureMessage(err)}`);
		}
	}

	static async loadAnnotationsIntoStores(
		data: AnnotationData,
		fileName: string,
		fileSize: number
	): Promise<void> {
		try {
			// Built completely first: a file that cannot be turned into maps
			// leaves the stores and what they saved untouched.
			const maps = buildStoreMaps(data);
			setCurrentPDF(fileName, fileSize);
			drawingPaths.set(maps.drawings);
			textAnnotations.set(maps.textAnnotations);
			stickyNotes.set(maps.stickyNotes);
			stampAnnotations.set(maps.stamps);
			arrowAnnotations.set(maps.arrows);
			forceSaveAllAnnotations();
			toastStore.success('VPDF Imported', `Loaded ${fileName} with all annotations restored`);
		} catch (err) {
			throw new Error(`Failed to load annotations: ${failureMessage(err)}`);
		}
	}

	static async importVPDFFile(
		file: Blob & { name?: string }
	): Promise<{ success: true; pdfFile: File } | { success: false }> {
		try {
			const { pdfFile, annotations } = await VPDFExporter.importFromVPDF(file);
			// The key is made of the PDF's real length: the routes open the PDF
			// under that key, so a stated size that differs would hide the
			// annotations. A correct `originalSize` is the same number.
			await VPDFExporter.loadAnnotationsIntoStores(annotations, pdfFile.name, pdfFile.size);
			return { success: true, pdfFile };
		} catch (err) {
			toastStore.error('Import Failed', `Could not load .vpdf file: ${failureMessage(err)}`);
			return { success: false };
		}
	}
}

/** Writes the open document's project file: its bytes (with the flag) or saves it. */
export async function exportCurrentPDFAsVPDF(
	bytes: Uint8Array | ArrayBuffer,
	fileName = 'document.pdf',
	returnBytes = false
): Promise<Uint8Array | boolean> {
	const exporter = new VPDFExporter();
	exporter.setOriginalPDF(bytes, fileName);
	if (returnBytes) return exporter.exportToVPDF();
	return exporter.exportVPDFFile();
}

export function importVPDFFile(
	file: Blob & { name?: string }
): Promise<{ success: true; pdfFile: File } | { success: false }> {
	return VPDFExporter.importVPDFFile(file);
}
