// Folder intake/: files coming in (picked, dropped, linked, templates), the temporary store, document routes.
// File intake of the editor pages: how a picked, dropped, linked or
// command-line file becomes a document. Every editor route runs the one
// intake (`intakeFiles`), told only which kinds it takes and where a PDF
// goes, so the checks and their messages exist once.
import { toastStore } from '$lib/stores/toastStore';
import { MAX_FILE_SIZE } from '$lib/utils/limits';
import { handOverUploadedFile } from '$lib/utils/intake/fileStorage';
import { documentSession } from '$lib/utils/pdf/documentSession.svelte';
import { isValidMarkdownFile, isValidPDFFile, isValidVPDFFile } from '$lib/utils/fileTypes';
import { isWebLink } from '$lib/utils/webLink';

const MIB = 1_048_576;

export type IntakeKind = 'vpdf' | 'markdown' | 'pdf';

/** A toast's title and message. */
export type Notice = [title: string, message: string];

/** Result of a project-file import: its inner PDF when the import worked. */
export type ProjectImport = { success: boolean; pdfFile?: File };

/**
 * What an intake needs from its surroundings. `navigate` is the router's
 * goto; the two converters are the project-file import and the Markdown
 * layout (left out where a route does not take those kinds, or while the
 * converter does not exist: the intake then reports the conversion failure).
 */
export interface IntakeDeps {
	navigate: (path: string) => unknown;
	/**
	 * Told as soon as an accepted PDF or project file starts opening: what
	 * follows (unpacking, the worker's first parse, the route change) can take
	 * a second, and a page without a view of its own shows the user meanwhile.
	 */
	onOpening?: () => void;
	importProjectFile?: (file: File) => Promise<ProjectImport>;
	convertMarkdown?: (file: File, pdfName: string) => Promise<File>;
	/** The kinds the route takes (all three unless given). */
	kinds?: readonly IntakeKind[];
	/**
	 * Where an accepted PDF goes: shown on this page (`show`), or handed on to
	 * the uploaded-file route (`handOver`, in memory unless given).
	 */
	show?: (file: File) => void;
	handOver?: (file: File) => Promise<boolean>;
	/**
	 * The kinds whose size refusal reads "File too large. Please choose a file
	 * under 50MB." (the link and template routes' words); the others give the
	 * file's size and the limit.
	 */
	shortSizeNotice?: readonly IntakeKind[];
	/**
	 * The route's one notice for a PDF or Markdown file that failed while
	 * opening (the uploaded-file route's "Processing Failed"); without it a
	 * failed layout reads "Conversion Failed" and any other failure "Upload
	 * Error".
	 */
	openFailed?: Notice;
}

const ALL_KINDS: readonly IntakeKind[] = ['vpdf', 'markdown', 'pdf'];

/**
 * The converters of the editor pages: the project-file import and the
 * Markdown layout, each fetched with the first file of its kind (a failed
 * fetch is a failed conversion, reported as such).
 */
export function editorIntakeDeps(navigate: IntakeDeps['navigate']): IntakeDeps {
	return {
		navigate,
		importProjectFile: async (file) =>
			(await import('$lib/utils/project-file/vpdf')).importVPDFFile(file),
		convertMarkdown: async (file, pdfName) => {
			const { convertMarkdownToPDF, readMarkdownFile } = await import(
				'$lib/utils/export/markdownToPdf'
			);
			return convertMarkdownToPDF(await readMarkdownFile(file), pdfName);
		}
	};
}

// ---------------------------------------------------------------- pure parts

/** The first file of a pick or drop, or null for an empty one. */
export function firstFile(files: FileList | ArrayLike<File> | null | undefined): File | null {
	if (!files || files.length === 0) return null;
	return files[0] ?? null;
}

/** Project file first, then Markdown, then PDF; null for anything else. */
export function classifyFile(file: File): IntakeKind | null {
	if (isValidVPDFFile(file)) return 'vpdf';
	if (isValidMarkdownFile(file)) return 'markdown';
	if (isValidPDFFile(file)) return 'pdf';
	return null;
}

/** Size in MiB with one decimal, as the size messages show it (one byte over 50 MiB reads "50.0"). */
export function sizeInMB(bytes: number): string {
	return (bytes / MIB).toFixed(1);
}

/** The limit in whole MiB ("50"). */
export function limitInMB(limit = MAX_FILE_SIZE): string {
	return String(limit / MIB);
}

export function isTooLarge(file: { size: number }, limit = MAX_FILE_SIZE): boolean {
	return file.size > limit;
}

/** report.MD → report.pdf; the Markdown endings are replaced, any case. */
export function markdownPdfName(name: string): string {
	return name.replace(/\.(md|markdown|mdown|mkd|mkdn)$/i, '.pdf');
}

export function uploadRoute(id: string): string {
	return `/pdf-upload?fileId=${encodeURIComponent(id)}`;
}

export function linkRoute(link: string): string {
	return `/pdf/${encodeURIComponent(link)}`;
}

export type LinkCheck = { ok: true; url: string } | { ok: false; error: string };

/** The link form's test: trimmed, absolute, http or https. */
export function checkPdfLink(text: string): LinkCheck {
	const url = text.trim();
	if (!url) return { ok: false, error: 'Please enter a URL' };
	if (!isWebLink(url)) {
		return { ok: false, error: 'Please enter a valid URL starting with http:// or https://' };
	}
	return { ok: true, url };
}

/** The route a home address with `?pdf=<link>` goes to, or null without one. */
export function routeForPdfQuery(search: URLSearchParams): string | null {
	const link = search.get('pdf');
	return link ? linkRoute(link) : null;
}

// ----------------------------------------------------------- the messages

/** Every refusal of the intake, worded once for all routes. */
export const intakeNotices = {
	noFile: (): Notice => ['No File Selected', 'No file selected — please choose a PDF to upload.'],
	invalid: (kinds: readonly IntakeKind[] = ALL_KINDS): Notice => [
		'Invalid File',
		kinds.includes('markdown')
			? 'Please choose a valid PDF, Markdown, or VPDF file.'
			: 'Please choose a valid PDF or VPDF file.'
	],
	tooLarge: (size: number): Notice => [
		'File Too Large',
		`File size (${sizeInMB(size)}MB) exceeds the maximum limit of ${limitInMB()}MB.`
	],
	tooLargeShort: (): Notice => [
		'File Too Large',
		`File too large. Please choose a file under ${limitInMB()}MB.`
	],
	innerTooLarge: (size: number): Notice => [
		'Extracted PDF Too Large',
		`The PDF inside the VPDF file (${sizeInMB(size)}MB) exceeds the maximum limit of ${limitInMB()}MB.`
	],
	importFailed: (): Notice => ['Import Failed', 'VPDF import failed. Please try again.'],
	conversionFailed: (): Notice => [
		'Conversion Failed',
		'Failed to convert markdown to PDF. Please check your file.'
	],
	uploadFailed: (): Notice => ['Upload Error', 'Failed to process the PDF file. Please try again.'],
	processingFailed: (): Notice => [
		'Processing Failed',
		'Failed to process the file. Please check your file.'
	],
	linkStoreFailed: (): Notice => [
		'Storage Error',
		'Failed to process the PDF file. Please try again.'
	]
};

function refuse([title, message]: Notice): false {
	toastStore.error(title, message);
	return false;
}

// ------------------------------------------------------------- the branches

let handOvers = 0;

/**
 * Hands a PDF to the uploaded-file route; true when it navigated. The file
 * goes over in memory (and starts opening before the route change): the
 * route shows it at once and puts it into the temporary store once its
 * first page is drawn.
 */
export async function handOverPdf(file: File, deps: IntakeDeps): Promise<boolean> {
	// The file's read and the worker start before anything else, even the
	// status shown meanwhile: the route change that follows holds the main
	// thread (see DocumentSession.openEarly).
	const handOver = ++handOvers;
	const underWay = documentSession.openEarly(file);
	deps.onOpening?.();
	await underWay;
	if (handOver !== handOvers) return false; // a file picked since then goes instead
	await deps.navigate(uploadRoute(handOverUploadedFile(file)));
	return true;
}

/**
 * A project file: import it (annotations go into the stores), test the PDF
 * inside against the limit and pass it on. True when it went on.
 */
async function openProjectFile(file: File, deps: IntakeDeps): Promise<boolean> {
	try {
		if (!deps.importProjectFile) throw new Error('Project files cannot be opened here');
		deps.onOpening?.();
		const result = await deps.importProjectFile(file);
		if (!result.success || !result.pdfFile) return false; // the import reported itself
		const pdf = result.pdfFile;
		if (isTooLarge(pdf)) return refuse(intakeNotices.innerTooLarge(pdf.size));
		return await deliverPdf(pdf, deps);
	} catch {
		return refuse(intakeNotices.importFailed());
	}
}

/** An accepted PDF goes where the route wants it; true when it went. */
async function deliverPdf(pdf: File, deps: IntakeDeps): Promise<boolean> {
	if (deps.show) {
		deps.show(pdf);
		return true;
	}
	if (deps.handOver) {
		deps.onOpening?.();
		return deps.handOver(pdf);
	}
	return handOverPdf(pdf, deps);
}

/** A Markdown file laid out as a PDF, or null after the failure toast. */
export async function convertMarkdownFile(file: File, deps: IntakeDeps): Promise<File | null> {
	// Shown for as long as the conversion runs, and not a moment longer.
	const converting = toastStore.info(
		'Converting...',
		'Converting markdown to PDF, please wait...',
		{
			duration: 0
		}
	);
	try {
		if (!deps.convertMarkdown) throw new Error('Markdown layout is not available');
		const pdf = await deps.convertMarkdown(file, markdownPdfName(file.name));
		toastStore.removeToast(converting);
		return pdf;
	} catch {
		toastStore.removeToast(converting);
		refuse(deps.openFailed ?? intakeNotices.conversionFailed());
		return null;
	}
}

/**
 * The intake of a picked or dropped file list, on every editor route: the
 * first file is checked against the kinds the route takes and the limit, a
 * project file is unpacked, Markdown laid out, and the PDF shown or handed
 * on (see IntakeDeps). Gives true when a PDF went on; every refusal has told
 * the user why.
 */
export async function intakeFiles(
	files: FileList | ArrayLike<File> | null | undefined,
	deps: IntakeDeps
): Promise<boolean> {
	const file = firstFile(files);
	if (!file) return refuse(intakeNotices.noFile());
	const kinds = deps.kinds ?? ALL_KINDS;
	const kind = classifyFile(file);
	if (!kind || !kinds.includes(kind)) return refuse(intakeNotices.invalid(kinds));
	if (isTooLarge(file)) {
		const short = deps.shortSizeNotice?.includes(kind);
		return refuse(short ? intakeNotices.tooLargeShort() : intakeNotices.tooLarge(file.size));
	}
	if (kind === 'vpdf') return openProjectFile(file, deps);
	try {
		let pdf: File | null = file;
		if (kind === 'markdown') {
			pdf = await convertMarkdownFile(file, deps);
			if (!pdf) return false;
		}
		return await deliverPdf(pdf, deps);
	} catch {
		return refuse(deps.openFailed ?? intakeNotices.uploadFailed());
	}
}
