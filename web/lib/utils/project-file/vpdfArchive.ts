/**
 * The archive guard: every use of JSZip, including the internals that a
 * project file from anyone must be read with (each entry as archive order has
 * it, the name before JSZip rewrote it, the declared size, a stream that can
 * be stopped at a limit). Writes and reads the two-entry archive; knows
 * nothing of the annotations inside.
 */
import { joinBytes } from '$lib/utils/blobBytes';
import type JSZipType from 'jszip';
import { MAX_PROJECT_ANNOTATIONS_SIZE, MAX_PROJECT_PDF_SIZE } from '$lib/utils/limits';
import { ANNOTATIONS_ENTRY, PDF_ENTRY } from '$lib/utils/project-file/vpdfFormat';

let jszipLoader: Promise<typeof JSZipType> | null = null;

/** The archive library, loaded the first time a project file is written or read. */
function loadJSZip(): Promise<typeof JSZipType> {
	jszipLoader ??= import('jszip').then((m) => (m.default ?? m) as typeof JSZipType);
	return jszipLoader;
}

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
	/** The name as the archive writes it, before any rewriting. */
	rawName: string;
	dir: boolean;
	object: JSZipType.JSZipObject & {
		unsafeOriginalName?: string;
		_data?: { uncompressedSize?: number };
		internalStream(type: 'uint8array'): StreamHelper;
	};
}

const NOT_AN_ARCHIVE = 'Invalid .vpdf file: it is not a ZIP archive (it may be damaged).';

/**
 * The entry names of the archive's central directory, in order, exactly as
 * written; null when the directory cannot be read here (JSZip then decides).
 * JSZip only keeps a rewritten name, and for a directory entry not even the
 * original ("../" becomes ""), so a refusal could not say which entry it was.
 */
export function centralDirectoryNames(bytes: Uint8Array): string[] | null {
	const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
	const EOCD = 0x06054b50;
	const CENTRAL = 0x02014b50;
	let end = -1;
	for (let at = bytes.length - 22; at >= 0 && at >= bytes.length - 22 - 0xffff; at--) {
		if (view.getUint32(at, true) === EOCD) {
			end = at;
			break;
		}
	}
	if (end < 0) return null;
	const count = view.getUint16(end + 10, true);
	let at = view.getUint32(end + 16, true);
	const decoder = new TextDecoder('utf-8');
	const names: string[] = [];
	for (let i = 0; i < count; i++) {
		if (at + 46 > bytes.length || view.getUint32(at, true) !== CENTRAL) return null;
		const nameLength = view.getUint16(at + 28, true);
		const extraLength = view.getUint16(at + 30, true);
		const commentLength = view.getUint16(at + 32, true);
		if (at + 46 + nameLength > bytes.length) return null;
		names.push(decoder.decode(bytes.subarray(at + 46, at + 46 + nameLength)));
		at += 46 + nameLength + extraLength + commentLength;
	}
	return names;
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
				rawName: name,
				dir: Boolean(options.dir || stored?.dir),
				object: stored as LoadedEntry['object']
			});
		}
		return result;
	};
	(zip as unknown as { file: typeof recorder }).file = recorder;
	try {
		await zip.loadAsync(data);
	} catch {
		// The library's own words ("Corrupted zip?", offsets) tell the user nothing.
		throw new Error(NOT_AN_ARCHIVE);
	}
	const raw = centralDirectoryNames(new Uint8Array(data));
	if (raw && raw.length === entries.length) {
		entries.forEach((entry, i) => (entry.rawName = raw[i]));
	} else {
		for (const entry of entries) entry.rawName = entry.object?.unsafeOriginalName ?? entry.name;
	}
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
				resolve(joinBytes(chunks));
			});
		helper.resume();
	});
}

/** The project file's bytes: the PDF, then the annotations' text, DEFLATE level 6. */
export async function writeProjectArchive(
	pdf: Uint8Array,
	annotationsText: string
): Promise<Uint8Array> {
	const JSZip = await loadJSZip();
	const zip = new JSZip();
	zip.file(PDF_ENTRY, pdf);
	zip.file(ANNOTATIONS_ENTRY, annotationsText);
	return zip.generateAsync({
		type: 'uint8array',
		compression: 'DEFLATE',
		compressionOptions: { level: 6 }
	});
}

const PDF_HEADER = [37, 80, 68, 70, 45]; // "%PDF-"

/**
 * The two entries of a project file, checked in a fixed order (the first
 * failure ends the read with its message): entry names and kinds, both
 * present, the PDF's size and header, the annotations' size as UTF-8 text.
 */
export async function readProjectArchive(
	data: ArrayBuffer
): Promise<{ pdfBytes: Uint8Array; annotationsText: string }> {
	// 1. The archive.
	const entries = await loadArchive(data);

	// 2. Every entry, in archive order.
	const seen = new Map<string, LoadedEntry>();
	for (const entry of entries) {
		const shownName = entry.rawName;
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

	return { pdfBytes, annotationsText: text };
}
