// Folder export/: what leaves the editor (annotated PDF, its incremental update, page pictures, Word, Markdown).
// The annotated-PDF export: pictures and strokes of the pages written into
// the original document.
import type { PDFDocument, PDFPage } from 'pdf-lib';
import {
	encodeCanvasPicture,
	pictureFrame,
	pictureImageEntries,
	pictureMatrices,
	releaseCanvas,
	strokeOperators,
	type Box,
	type PageStroke,
	type PagePicture,
	type PictureFrame,
	type PictureRegion
} from '$lib/utils/export/pagePicture';

// pdf-lib and the update writer are fetched on the first export, not with
// the pages that only show documents.
const loadPdfLib = () => import('pdf-lib');
const loadUpdateWriter = () => import('$lib/utils/export/pdfIncrementalUpdate');

/** The picture's placement on a page: where its bottom-left corner goes, its size, its turn. */
export type PicturePlacement = PictureFrame;

function boxOf(r: { x: number; y: number; width: number; height: number }): Box {
	return [r.x, r.y, r.x + r.width, r.y + r.height];
}

/** Where a picture of the page as it is shown goes on a pdf-lib page. */
export function picturePlacement(page: PDFPage): PicturePlacement {
	return pictureFrame(
		boxOf(page.getMediaBox()),
		boxOf(page.getCropBox()),
		page.getRotation().angle
	);
}

function canvasToPng(canvas: HTMLCanvasElement): Promise<Uint8Array> {
	return new Promise((resolve, reject) => {
		canvas.toBlob((blob) => {
			if (!blob) {
				reject(new Error('Canvas toBlob failed'));
				return;
			}
			blob.arrayBuffer().then((buf) => resolve(new Uint8Array(buf)), reject);
		}, 'image/png');
	});
}

type PdfLib = typeof import('pdf-lib');

/** Draws an image object of the document over its place on the page (whole-document path). */
function drawPicture(
	lib: PdfLib,
	page: PDFPage,
	image: import('pdf-lib').PDFRef,
	region?: PagePicture['region'],
	blend?: PagePicture['blend']
): void {
	const name = page.node.newXObject('Image', image);
	const state = blend
		? [
				lib.setGraphicsState(
					page.node.newExtGState(
						'VantirBlend',
						page.doc.context.obj({ Type: 'ExtGState', BM: blend })
					)
				)
			]
		: [];
	page.pushOperators(
		lib.pushGraphicsState(),
		...state,
		...pictureMatrices(picturePlacement(page), region).map((m) =>
			lib.concatTransformationMatrix(m[0], m[1], m[2], m[3], m[4], m[5])
		),
		lib.drawObject(name),
		lib.popGraphicsState()
	);
}

/** Registers an already compressed picture as an image object (with its soft mask). */
function pictureObject(lib: PdfLib, doc: PDFDocument, picture: PagePicture) {
	const { context } = doc;
	const imageDict = (colorSpace: 'DeviceRGB' | 'DeviceGray') =>
		context.obj(pictureImageEntries(picture, colorSpace));
	const dict = imageDict('DeviceRGB');
	if (picture.alpha) {
		const mask = lib.PDFRawStream.of(imageDict('DeviceGray'), picture.alpha);
		dict.set(lib.PDFName.of('SMask'), context.register(mask));
	}
	return context.register(lib.PDFRawStream.of(dict, picture.rgb));
}

function describeError(error: unknown): string {
	if (error instanceof Error)
		return error.stack ? `${error.message}\n${error.stack}` : error.message;
	return String(error);
}

const ENCRYPTED = 'encrypted document';

/** The original is encrypted: pictures cannot be written into it as it is. */
export class EncryptedDocumentError extends Error {
	constructor() {
		super(ENCRYPTED);
	}
}

export class PDFExporter {
	originalPdfBytes: Uint8Array | null = null;
	canvasElements = new Map<number, HTMLCanvasElement | null>();
	/** Pictures already taken from their canvases (see addPagePicture), in drawing order. */
	pictures = new Map<number, PagePicture[]>();
	/** The part of the page a registered canvas covers, where it is not the whole page. */
	canvasRegions = new Map<number, PictureRegion>();
	/** How a registered canvas meets the page, where it is not painted over it. */
	canvasBlends = new Map<number, NonNullable<PagePicture['blend']>>();
	/** Pen and highlighter strokes written as paths, under the page's pictures. */
	strokes = new Map<number, PageStroke[]>();

	/** Strokes for a page, written into it as paths (under its pictures). */
	addPageStrokes(pageNumber: number, strokes: PageStroke[]): void {
		if (strokes.length === 0) return;
		this.strokes.set(pageNumber, [...(this.strokes.get(pageNumber) ?? []), ...strokes]);
	}

	setOriginalPDF(bytes: Uint8Array | ArrayBuffer): void {
		this.originalPdfBytes = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
	}

	setPageCanvas(pageNumber: number, canvas: HTMLCanvasElement | null): void {
		this.pictures.delete(pageNumber);
		this.canvasRegions.delete(pageNumber);
		this.canvasBlends.delete(pageNumber);
		this.canvasElements.set(pageNumber, canvas);
	}

	private addPicture(pageNumber: number, picture: PagePicture): void {
		this.pictures.set(pageNumber, [...(this.pictures.get(pageNumber) ?? []), picture]);
	}

	/**
	 * Registers the page's picture and takes its pixels at once, freeing the
	 * canvas: an export then holds compressed pictures only, however many
	 * pages carry annotations. A canvas that gives no pixels is kept and goes
	 * through PNG at export time. `region`: the part of the shown page the
	 * canvas pictures, when not the whole page; `blend`: how it meets the page.
	 * A page may take several pictures: they are drawn in the order added.
	 */
	async addPagePicture(
		pageNumber: number,
		canvas: HTMLCanvasElement,
		region?: PictureRegion,
		blend?: PagePicture['blend']
	): Promise<void> {
		const picture = await encodeCanvasPicture(canvas);
		if (!picture) {
			this.canvasElements.set(pageNumber, canvas);
			if (region) this.canvasRegions.set(pageNumber, region);
			if (blend) this.canvasBlends.set(pageNumber, blend);
			return;
		}
		this.addPicture(pageNumber, { ...picture, ...(region && { region }), ...(blend && { blend }) });
		releaseCanvas(canvas);
	}

	static pixelsToPoints(pixels: number): number {
		return (72 * pixels) / 96;
	}

	async embedCanvasInPage(
		pdfDoc: PDFDocument,
		page: PDFPage,
		canvas: HTMLCanvasElement,
		region?: PictureRegion,
		blend?: PagePicture['blend']
	) {
		const lib = await loadPdfLib();
		const picture = await encodeCanvasPicture(canvas);
		if (picture) {
			drawPicture(lib, page, pictureObject(lib, pdfDoc, picture), region, blend);
			return;
		}
		const image = await pdfDoc.embedPng(await canvasToPng(canvas));
		drawPicture(lib, page, image.ref, region, blend);
	}

	/** Takes the pixels of the canvases registered with setPageCanvas where they give them. */
	private async takeRegisteredCanvases(): Promise<void> {
		for (const [n, canvas] of [...this.canvasElements]) {
			if (!canvas) continue;
			const picture = await encodeCanvasPicture(canvas);
			if (!picture) continue;
			const region = this.canvasRegions.get(n);
			const blend = this.canvasBlends.get(n);
			this.canvasElements.delete(n);
			this.addPicture(n, { ...picture, ...(region && { region }), ...(blend && { blend }) });
		}
	}

	/**
	 * The original with the pictures drawn over its pages: an update appended
	 * to it where its structure allows one, else the whole document rewritten.
	 * Raises EncryptedDocumentError for an encrypted original, whose content
	 * neither way can keep (the pictures would be written in the clear into a
	 * file the reader decrypts), and any error of a file pdf-lib cannot read.
	 */
	async exportOver(original: Uint8Array): Promise<Uint8Array> {
		await this.takeRegisteredCanvases();
		// Pictures drawn over their pages by an update appended to the
		// untouched original, when its structure allows one.
		if (![...this.canvasElements.values()].some(Boolean)) {
			const writer = await loadUpdateWriter();
			const pictures = [...this.pictures].flatMap(([pageNumber, list]) =>
				list.map((p) => ({ ...p, pageNumber }))
			);
			try {
				return await writer.appendPagePictures(original, pictures, this.strokes);
			} catch (error) {
				if (!(error instanceof writer.PdfStructureError)) throw error;
				if (error.message === ENCRYPTED) throw new EncryptedDocumentError();
				// Irregular: rewrite the whole document below.
			}
		}
		return this.rewriteWholeDocument(original);
	}

	/**
	 * A document of the pictured pages only, each picture stretched over a
	 * page of `pageSize(n)` (page units), or of 0.75 pt per pixel without it:
	 * for an original that cannot be kept, pictured whole page by page.
	 */
	async exportPagePictures(pageSize?: (n: number) => [number, number] | null): Promise<Uint8Array> {
		return this.exportPicturesOnly(pageSize);
	}

	async exportToPDF(): Promise<Uint8Array> {
		const original = this.originalPdfBytes;
		if (!original) throw new Error('No original PDF loaded');
		try {
			return await this.exportOver(original);
		} catch (primary) {
			try {
				return await this.exportPicturesOnly();
			} catch (fallback) {
				throw new Error(
					`Failed to export annotated PDF: Primary load error: ${describeError(primary)}. ` +
						`Fallback error: ${describeError(fallback)}`
				);
			}
		}
	}

	/** Loads and saves the whole document with pdf-lib, at its fastest settings. */
	private async rewriteWholeDocument(original: Uint8Array): Promise<Uint8Array> {
		const lib = await loadPdfLib();
		const pdfDoc = await lib.PDFDocument.load(original, {
			ignoreEncryption: true,
			parseSpeed: lib.ParseSpeeds.Fastest
		});
		if (pdfDoc.isEncrypted) throw new EncryptedDocumentError();
		const pages = pdfDoc.getPages();
		for (let n = 1; n <= pages.length; n++) {
			const canvas = this.canvasElements.get(n);
			const strokes = this.strokes.get(n);
			if (strokes?.length) {
				const page = pages[n - 1];
				const state = page.node.newExtGState(
					'VantirHighlight',
					pdfDoc.context.obj({ Type: 'ExtGState', CA: 0.3, BM: 'Multiply' })
				);
				const text = strokeOperators(picturePlacement(page), strokes, state.asString().slice(1));
				page.node.addContentStream(pdfDoc.context.register(pdfDoc.context.stream(text)));
			}
			for (const picture of this.pictures.get(n) ?? []) {
				const image = pictureObject(lib, pdfDoc, picture);
				drawPicture(lib, pages[n - 1], image, picture.region, picture.blend);
			}
			if (canvas) {
				const [region, blend] = [this.canvasRegions.get(n), this.canvasBlends.get(n)];
				await this.embedCanvasInPage(pdfDoc, pages[n - 1], canvas, region, blend);
			}
		}
		return pdfDoc.save({ objectsPerTick: Infinity });
	}

	/** When the original cannot be used: a new document of the pictured pages only. */
	private async exportPicturesOnly(
		pageSize?: (n: number) => [number, number] | null
	): Promise<Uint8Array> {
		const lib = await loadPdfLib();
		const pdfDoc = await lib.PDFDocument.create();
		const numbers = [...new Set([...this.canvasElements.keys(), ...this.pictures.keys()])].sort(
			(a, b) => a - b
		);
		if (numbers.length === 0) throw new Error('No rendered pages available for export');
		for (const n of numbers) {
			const list = this.pictures.get(n) ?? [];
			if (list.length) {
				// A picture of part of the page still makes a page of the whole.
				const [first] = list;
				const region = first.region ?? { left: 0, top: 0, right: 1, bottom: 1 };
				const page = pdfDoc.addPage(
					pageSize?.(n) ?? [
						PDFExporter.pixelsToPoints(first.width / (region.right - region.left)),
						PDFExporter.pixelsToPoints(first.height / (region.bottom - region.top))
					]
				);
				for (const picture of list) {
					const image = pictureObject(lib, pdfDoc, picture);
					drawPicture(lib, page, image, picture.region, picture.blend);
				}
				continue;
			}
			if (!this.canvasElements.has(n)) {
				throw new Error(`Canvas for page ${n} not found in export buffer`);
			}
			const canvas = this.canvasElements.get(n);
			if (!canvas) throw new Error(`Canvas for page ${n} is null`);
			const { width, height } = canvas;
			if (!Number.isFinite(width) || !Number.isFinite(height) || width <= 0 || height <= 0) {
				throw new Error(
					`Invalid canvas dimensions for page ${n}: width=${width}, height=${height}`
				);
			}
			const region = this.canvasRegions.get(n) ?? { left: 0, top: 0, right: 1, bottom: 1 };
			const page = pdfDoc.addPage(
				pageSize?.(n) ?? [
					PDFExporter.pixelsToPoints(width / (region.right - region.left)),
					PDFExporter.pixelsToPoints(height / (region.bottom - region.top))
				]
			);
			await this.embedCanvasInPage(pdfDoc, page, canvas, this.canvasRegions.get(n));
		}
		return pdfDoc.save({ objectsPerTick: Infinity });
	}
}
