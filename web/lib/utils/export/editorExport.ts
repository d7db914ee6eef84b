// The one export procedure of the editor pages: annotated PDF, project file
// and Word document all start from the same source bytes and base name, and
// all save through the exporter's save path.
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { get } from 'svelte/store';
import { toastStore } from '$lib/stores/toastStore';
import { pdfState } from '$lib/stores/document';
import { forceSaveAllAnnotations } from '$lib/stores/autosave';
import { PDFExporter } from '$lib/utils/export/pdfExporter';
import { FileSave } from '$lib/utils/desktop/fileSave';
import {
	collectPageAnnotations,
	getMergedCanvasForPage,
	getMergedPictureForPage,
	pageHasAnnotations,
	type MergedPicture
} from '$lib/utils/export/pageMerge';
import type { DocumentSession } from '$lib/utils/pdf/documentSession.svelte';
import { pageStrokes } from '$lib/utils/export/pagePicture';
import { baseName, extractFilenameFromUrl } from '$lib/utils/fileNames';
import { exportCurrentPDFAsVPDF } from '$lib/utils/project-file/vpdf';
import { readBlobBytes } from '$lib/utils/blobBytes';
import { exportCurrentPDFAsDocx } from '$lib/utils/export/docxExport';

export type EditorExportFormat = 'pdf' | 'vpdf' | 'docx';

/** The pages the export writes in, with their annotations merged (see `sessionPages`). */
export interface ExportViewer {
	pageHasAnnotations(pageNumber: number): Promise<boolean> | boolean;
	getMergedCanvasForPage(pageNumber: number): Promise<HTMLCanvasElement | null>;
	/** The part of the page its annotations paint on, merged; used in place of the whole page where offered. */
	getMergedPictureForPage?(pageNumber: number): Promise<MergedPicture | null>;
}

/** The pages of the session's open document, merged with their annotations. */
export function sessionPages(session: DocumentSession): ExportViewer {
	return {
		pageHasAnnotations,
		getMergedCanvasForPage: (n) => getMergedCanvasForPage(session.document, session.manager, n),
		getMergedPictureForPage: (n) => getMergedPictureForPage(session.document, session.manager, n)
	};
}

/** Savers of the two formats that other modules build; absent until they exist. */
export interface ExportSavers {
	/** Project file: untouched bytes and "<base>.pdf"; true when saved. */
	vpdf?: (bytes: Uint8Array, fileName: string) => Promise<boolean>;
	/** Word: annotated bytes and "<base>.pdf"; true when saved. */
	docx?: (bytes: Uint8Array, fileName: string) => Promise<boolean>;
}

export const defaultSavers: ExportSavers = {
	vpdf: async (bytes, fileName) => (await exportCurrentPDFAsVPDF(bytes, fileName)) === true,
	docx: exportCurrentPDFAsDocx
};

export interface EditorExportRequest {
	format: EditorExportFormat;
	/** The open document: a File, or the link it was opened from. */
	document: File | string | null | undefined;
	/** The open document's session: its page count and its pages. */
	session: DocumentSession | null | undefined;
	/** The pages written in; the session's unless given. */
	pages?: ExportViewer;
	/** Document routes write every annotation first; the home route does not. */
	forceSave?: boolean;
	/** Defaults to `defaultSavers`. */
	savers?: ExportSavers;
	/** Called with what was saved (home route: the usage event), only when saved. */
	onSaved?: (info: { format: EditorExportFormat; pageCount: number; byteLength?: number }) => void;
	fetchImpl?: typeof fetch;
}

const FAILURE_MESSAGES: Record<EditorExportFormat, string> = {
	pdf: 'Export failed. Please try again.',
	vpdf: 'VPDF export failed. Please try again.',
	docx: 'DOCX export failed. Please try again.'
};

/**
 * Source bytes and base name. A link is fetched afresh, directly (no relay):
 * the export must hold exactly what the link serves now.
 */
export async function readSource(
	document: File | string,
	fetchImpl: typeof fetch = fetch
): Promise<{ bytes: Uint8Array; base: string }> {
	if (typeof document === 'string') {
		const response = await fetchImpl(document);
		if (!response.ok) throw new Error(`Failed to fetch PDF: ${response.statusText}`);
		return {
			bytes: new Uint8Array(await response.arrayBuffer()),
			base: baseName(extractFilenameFromUrl(document))
		};
	}
	return { bytes: new Uint8Array(await readBlobBytes(document)), base: baseName(document.name) };
}

/** What of the open document, as PDF.js read it, the export can fall back on. */
export type OpenedDocument = Pick<PDFDocumentProxy, 'numPages' | 'extractPages' | 'getPage'> &
	Partial<Pick<PDFDocumentProxy, 'saveDocument' | 'annotationStorage'>>;

export interface AnnotatedPdfOptions {
	/**
	 * The open document as PDF.js read it (decrypted, repaired), for a source
	 * the exporter cannot write into as it is. The open document of the
	 * stores when absent.
	 */
	opened?: OpenedDocument | null;
	/** Called when the result keeps no text layer: every page pictured whole. */
	onTextLayerLost?: () => void;
	/** Called with what of the source the result could not keep, when anything. */
	onPartsLost?: (parts: string[]) => void;
}

// PDF.js's own storage kinds and key prefix for annotations it is to add.
const NEW_ANNOTATION_PREFIX = 'pdfjs_internal_editor_';
const STAMP_TYPE = 13;
const INK_TYPE = 15;
let savedAnnotationCount = 0;

/** Page box corners (shown units) as a rectangle in the page's own space. */
function pdfRect(
	viewport: { convertToPdfPoint(x: number, y: number): number[] },
	left: number,
	top: number,
	right: number,
	bottom: number
): [number, number, number, number] {
	const corners = [
		viewport.convertToPdfPoint(left, top),
		viewport.convertToPdfPoint(right, bottom)
	];
	const xs = corners.map((c) => c[0]);
	const ys = corners.map((c) => c[1]);
	return [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)];
}

/**
 * The annotations written into the open document by PDF.js as an update
 * appended to the source, which keeps everything of the source as it is
 * (outline, page labels, links, form fields, producer, and the encryption
 * with its permissions: the update is encrypted with the document's own
 * key). Strokes become ink annotations, the rest pictures in stamp
 * annotations. Null when PDF.js cannot write the document.
 */
export async function saveIntoOpened(
	opened: OpenedDocument,
	viewer: ExportViewer,
	pageCount: number
): Promise<Uint8Array | null> {
	const storage = opened.annotationStorage;
	if (!opened.saveDocument || !storage) return null;
	const keys: string[] = [];
	const put = (value: Record<string, unknown>) => {
		const key = `${NEW_ANNOTATION_PREFIX}vantir_${++savedAnnotationCount}`;
		storage.setValue(key, value);
		keys.push(key);
		return key;
	};
	try {
		for (let page = 1; page <= pageCount; page++) {
			if (!(await viewer.pageHasAnnotations(page))) continue;
			const pdfPage = await opened.getPage(page);
			const viewport = pdfPage.getViewport({ scale: 1 });
			const pageIndex = page - 1;
			if (viewer.getMergedPictureForPage) {
				for (const stroke of pageStrokes(collectPageAnnotations(page).drawings)) {
					const points = stroke.points.flatMap((p) => viewport.convertToPdfPoint(p.x, p.y));
					if (points.length < 2) continue;
					// Each point a straight segment: the curve slots left empty.
					const line: number[] = [];
					for (let i = 0; i < points.length; i += 2) {
						line.push(NaN, NaN, NaN, NaN, points[i], points[i + 1]);
					}
					const xs = points.filter((_, i) => i % 2 === 0);
					const ys = points.filter((_, i) => i % 2 === 1);
					const pad = stroke.width;
					put({
						annotationType: INK_TYPE,
						pageIndex,
						color: stroke.color.map((c) => Math.round(c * 255)),
						thickness: stroke.width,
						opacity: stroke.highlight ? 0.3 : 1,
						paths: { lines: [line], points: [points] },
						rect: [
							Math.min(...xs) - pad,
							Math.min(...ys) - pad,
							Math.max(...xs) + pad,
							Math.max(...ys) + pad
						],
						rotation: 0
					});
				}
			}
			const picture: MergedPicture | { canvas: HTMLCanvasElement | null } | null =
				viewer.getMergedPictureForPage
					? await viewer.getMergedPictureForPage(page)
					: { canvas: await viewer.getMergedCanvasForPage(page) };
			if (!picture?.canvas) continue;
			const layers =
				'region' in picture || 'below' in picture ? [picture.below, picture] : [picture];
			for (const layer of layers) {
				if (!layer?.canvas) continue;
				const region = (layer as MergedPicture).region ?? {
					left: 0,
					top: 0,
					right: 1,
					bottom: 1
				};
				const { width, height } = viewport;
				const bitmap = await createImageBitmap(layer.canvas);
				put({
					annotationType: STAMP_TYPE,
					pageIndex,
					bitmap,
					bitmapId: `vantir_picture_${savedAnnotationCount + 1}`,
					rect: pdfRect(
						viewport,
						region.left * width,
						region.top * height,
						region.right * width,
						region.bottom * height
					),
					rotation: viewport.rotation
				});
			}
		}
		const bytes = await opened.saveDocument();
		return bytes instanceof Uint8Array && bytes.length > 0 ? bytes : null;
	} catch (error) {
		console.warn('PDF.js cannot write the annotations into the document:', error);
		return null;
	} finally {
		for (const key of keys) storage.remove(key);
	}
}

/**
 * The open document written anew by PDF.js, unencrypted: its pages with
 * their own content and text. Two requests (the second takes no page) make
 * PDF.js write a new document rather than keep the source's cipher. Null
 * when PDF.js cannot.
 */
export async function plainCopy(opened: OpenedDocument): Promise<Uint8Array | null> {
	try {
		const bytes = await opened.extractPages([
			{ document: null },
			{ document: null, excludePages: [[0, opened.numPages - 1]] }
		]);
		return bytes instanceof Uint8Array && bytes.length > 0 ? bytes : null;
	} catch {
		return null;
	}
}

/** Pictures of the annotations of every annotated page, in page order. */
async function addAnnotationPictures(
	exporter: PDFExporter,
	viewer: ExportViewer,
	pageCount: number
): Promise<void> {
	for (let page = 1; page <= pageCount; page++) {
		if (!(await viewer.pageHasAnnotations(page))) continue;
		// Pen and highlighter strokes are written as paths; the viewer
		// pictures the rest (or, without that, the whole page with them).
		if (viewer.getMergedPictureForPage) {
			exporter.addPageStrokes(page, pageStrokes(collectPageAnnotations(page).drawings));
		}
		const picture: MergedPicture | { canvas: HTMLCanvasElement | null } | null =
			viewer.getMergedPictureForPage
				? await viewer.getMergedPictureForPage(page)
				: { canvas: await viewer.getMergedCanvasForPage(page) };
		if (!picture?.canvas) continue;
		// Taken at once: only the compressed pictures are kept.
		const layers = 'region' in picture || 'below' in picture ? [picture.below, picture] : [picture];
		for (const layer of layers) {
			if (layer?.canvas) {
				const { region, blend } = layer as MergedPicture;
				await exporter.addPagePicture(page, layer.canvas, region, blend);
			}
		}
	}
}

/** Every page pictured whole with its annotations, at the size it shows. */
async function wholePagePictures(
	viewer: ExportViewer,
	pageCount: number,
	opened: OpenedDocument | null
): Promise<Uint8Array> {
	const exporter = new PDFExporter();
	const sizes = new Map<number, [number, number]>();
	for (let n = 1; n <= pageCount; n++) {
		const canvas = await viewer.getMergedCanvasForPage(n);
		if (!canvas) throw new Error(`Page ${n} could not be pictured`);
		await exporter.addPagePicture(n, canvas);
		const viewport = opened && (await opened.getPage(n)).getViewport({ scale: 1 });
		if (viewport) sizes.set(n, [viewport.width, viewport.height]);
	}
	return exporter.exportPagePictures((n) => sizes.get(n) ?? null);
}

/** What PDF.js's plain copy of a document does not carry over. */
const LOST_IN_PLAIN_COPY = [
	'the outline',
	'the form fields',
	'the document information',
	'the encryption and its permissions'
];

/**
 * The annotated PDF: every page of the source, with pictures of the
 * annotated pages' annotations drawn over their own content. A source the
 * exporter cannot write into (encrypted, or past repair for pdf-lib) is
 * replaced by PDF.js's plain copy of the open document; only when there is
 * none is every page pictured whole (and `onTextLayerLost` called).
 */
export async function buildAnnotatedPdf(
	source: Uint8Array,
	viewer: ExportViewer,
	pageCount: number,
	options: AnnotatedPdfOptions = {}
): Promise<Uint8Array> {
	const opened = options.opened === undefined ? get(pdfState).document : options.opened;
	const exporter = new PDFExporter();
	await addAnnotationPictures(exporter, viewer, pageCount);
	try {
		return await exporter.exportOver(source);
	} catch (error) {
		console.warn('The document cannot take the annotations as it is:', error);
	}
	const kept = opened ? await saveIntoOpened(opened, viewer, pageCount) : null;
	if (kept) return kept;
	const copy = opened ? await plainCopy(opened) : null;
	if (copy) {
		options.onPartsLost?.(LOST_IN_PLAIN_COPY);
		try {
			return await exporter.exportOver(copy);
		} catch (error) {
			console.warn("PDF.js's copy of the document cannot take the annotations:", error);
		}
	}
	options.onTextLayerLost?.();
	return wholePagePictures(viewer, pageCount, opened);
}

/**
 * Runs one export of the open document. Gives true when the file was saved
 * (or handed to the browser as a download); every failure is reported here.
 */
export async function runEditorExport(request: EditorExportRequest): Promise<boolean> {
	const { format, document, session } = request;
	const savers = request.savers ?? defaultSavers;
	if (!document || !session) {
		toastStore.warning('No PDF', 'No PDF to export');
		return false;
	}
	try {
		if (request.forceSave) forceSaveAllAnnotations();
		const { bytes, base } = await readSource(document, request.fetchImpl);
		const pageCount = session.totalPages;
		const viewer = request.pages ?? sessionPages(session);
		let saved: boolean;
		let byteLength: number | undefined;
		if (format === 'vpdf') {
			if (!savers.vpdf) throw new Error('Project files cannot be saved here');
			saved = await savers.vpdf(bytes, `${base}.pdf`);
		} else {
			let textLayerLost = false;
			let partsLost: string[] = [];
			const annotated = await buildAnnotatedPdf(bytes, viewer, pageCount, {
				opened: session.document,
				onTextLayerLost: () => (textLayerLost = true),
				onPartsLost: (parts) => (partsLost = parts)
			});
			if (partsLost.length > 0 && !textLayerLost) {
				toastStore.warning(
					'Not all kept',
					`This PDF could only be written anew: the exported file does not keep ${partsLost.join(', ')} of the original.`
				);
			}
			if (textLayerLost) {
				toastStore.warning(
					'Text not kept',
					'This PDF could not be written with its text: every page was saved as a picture, so its text cannot be selected or searched in the exported file.'
				);
			}
			byteLength = annotated.byteLength;
			if (format === 'pdf') {
				saved = await FileSave.exportFile(annotated, `${base}_annotated.pdf`, 'application/pdf');
			} else {
				if (!savers.docx) throw new Error('Word export is not available');
				saved = await savers.docx(annotated, `${base}.pdf`);
			}
		}
		if (saved) request.onSaved?.({ format, pageCount, byteLength });
		return saved;
	} catch (err) {
		console.error(`${format} export failed:`, err);
		toastStore.error('Export Failed', FAILURE_MESSAGES[format]);
		return false;
	}
}
