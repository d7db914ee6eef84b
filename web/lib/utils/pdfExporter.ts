// The annotated-PDF export, and the one save path of every editor export:
// the native save dialog in the desktop program, a browser download otherwise.
import {
	PDFDocument,
	PDFName,
	PDFRawStream,
	degrees,
	drawImage,
	type PDFPage,
	type PDFRef
} from 'pdf-lib';
import { invoke } from '$lib/utils/bridge';
import { isDesktopHost } from '$lib/utils/desktop';

const FILE_TYPES: Record<string, { filterName: string; extension: string }> = {
	'application/pdf': { filterName: 'PDF Documents', extension: '.pdf' },
	'image/png': { filterName: 'PNG Images', extension: '.png' },
	'image/jpeg': { filterName: 'JPEG Images', extension: '.jpg' },
	'image/webp': { filterName: 'WebP Images', extension: '.webp' },
	'application/zip': { filterName: 'VPDF Files', extension: '.vpdf' },
	'application/vnd.openxmlformats-officedocument.wordprocessingml.document': {
		filterName: 'Microsoft Word (.docx)',
		extension: '.docx'
	}
};

export type ExportData = Uint8Array | ArrayBuffer | Blob;

/** The picture's placement on a page: where its bottom-left corner goes, its size, its turn. */
export interface PicturePlacement {
	x: number;
	y: number;
	width: number;
	height: number;
	rotate: number;
}

/**
 * Places a picture of the page as it is shown (its visible box, turned by the
 * page's rotation) over the page in the page's own coordinates: the visible
 * box is the CropBox clipped to the MediaBox, and a page turned by 90° shows
 * that box on its side.
 */
export function picturePlacement(page: PDFPage): PicturePlacement {
	const media = page.getMediaBox();
	const crop = page.getCropBox();
	const left = Math.max(media.x, crop.x);
	const bottom = Math.max(media.y, crop.y);
	const right = Math.min(media.x + media.width, crop.x + crop.width);
	const top = Math.min(media.y + media.height, crop.y + crop.height);
	const box =
		right > left && top > bottom
			? { x: left, y: bottom, w: right - left, h: top - bottom }
			: { x: media.x, y: media.y, w: media.width, h: media.height };
	const turn = (((page.getRotation().angle % 360) + 360) % 360) as number;
	// Positive pdf-lib rotation turns the picture counter-clockwise about its
	// bottom-left corner, undoing the clockwise turn of the page's /Rotate.
	switch (turn) {
		case 90:
			return { x: box.x + box.w, y: box.y, width: box.h, height: box.w, rotate: 90 };
		case 180:
			return { x: box.x + box.w, y: box.y + box.h, width: box.w, height: box.h, rotate: 180 };
		case 270:
			return { x: box.x, y: box.y + box.h, width: box.h, height: box.w, rotate: 270 };
		default:
			return { x: box.x, y: box.y, width: box.w, height: box.h, rotate: 0 };
	}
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

/** zlib-wrapped deflate (what PDF's FlateDecode reads), done by the browser. */
async function deflate(bytes: Uint8Array): Promise<Uint8Array> {
	const stream = new CompressionStream('deflate');
	const writer = stream.writable.getWriter();
	// Read while writing: the stream applies back-pressure.
	const written = writer.write(bytes as BufferSource).then(() => writer.close());
	const reader = stream.readable.getReader();
	const chunks: Uint8Array[] = [];
	let length = 0;
	for (;;) {
		const { done, value } = await reader.read();
		if (done) break;
		chunks.push(value);
		length += value.length;
	}
	await written;
	const out = new Uint8Array(length);
	let offset = 0;
	for (const chunk of chunks) {
		out.set(chunk, offset);
		offset += chunk.length;
	}
	return out;
}

/**
 * The canvas's pixels as a lossless image object of the document: RGB
 * compressed with Flate, plus a soft mask where the picture is not opaque.
 * Null when the canvas gives no pixels or the browser cannot compress; the
 * caller then goes through PNG. Skips the PNG encode and pdf-lib's PNG decode
 * and re-compression, which are most of an annotated page's export cost.
 */
async function embedCanvasPixels(
	doc: PDFDocument,
	canvas: HTMLCanvasElement
): Promise<PDFRef | null> {
	if (typeof CompressionStream === 'undefined') return null;
	const { width, height } = canvas;
	let pixels: Uint8ClampedArray;
	try {
		const ctx = canvas.getContext('2d');
		if (!ctx || !(width > 0) || !(height > 0)) return null;
		pixels = ctx.getImageData(0, 0, width, height).data;
	} catch {
		return null; // a tainted canvas, for instance
	}
	const count = width * height;
	const rgb = new Uint8Array(count * 3);
	let alpha: Uint8Array | null = null;
	for (let i = 0, j = 0; i < count; i++, j += 3) {
		const k = i * 4;
		rgb[j] = pixels[k];
		rgb[j + 1] = pixels[k + 1];
		rgb[j + 2] = pixels[k + 2];
		if (pixels[k + 3] !== 255 && !alpha) {
			alpha = new Uint8Array(count);
			for (let m = 0; m < i; m++) alpha[m] = pixels[m * 4 + 3];
		}
		if (alpha) alpha[i] = pixels[k + 3];
	}
	const { context } = doc;
	const imageDict = (colorSpace: 'DeviceRGB' | 'DeviceGray') =>
		context.obj({
			Type: 'XObject',
			Subtype: 'Image',
			Width: width,
			Height: height,
			ColorSpace: colorSpace,
			BitsPerComponent: 8,
			Filter: 'FlateDecode'
		});
	const dict = imageDict('DeviceRGB');
	if (alpha) {
		const mask = PDFRawStream.of(imageDict('DeviceGray'), await deflate(alpha));
		dict.set(PDFName.of('SMask'), context.register(mask));
	}
	return context.register(PDFRawStream.of(dict, await deflate(rgb)));
}

function describeError(error: unknown): string {
	if (error instanceof Error)
		return error.stack ? `${error.message}\n${error.stack}` : error.message;
	return String(error);
}

function errorText(error: unknown): string {
	if (error instanceof Error) return error.message;
	return typeof error === 'string' ? error : String(error);
}

class ProbeFailure extends Error {}

export class PDFExporter {
	originalPdfBytes: Uint8Array | null = null;
	canvasElements = new Map<number, HTMLCanvasElement | null>();

	setOriginalPDF(bytes: Uint8Array | ArrayBuffer): void {
		this.originalPdfBytes = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
	}

	setPageCanvas(pageNumber: number, canvas: HTMLCanvasElement | null): void {
		this.canvasElements.set(pageNumber, canvas);
	}

	static pixelsToPoints(pixels: number): number {
		return (72 * pixels) / 96;
	}

	async embedCanvasInPage(pdfDoc: PDFDocument, page: PDFPage, canvas: HTMLCanvasElement) {
		const place = picturePlacement(page);
		const pixels = await embedCanvasPixels(pdfDoc, canvas);
		if (!pixels) {
			const image = await pdfDoc.embedPng(await canvasToPng(canvas));
			page.drawImage(image, {
				x: place.x,
				y: place.y,
				width: place.width,
				height: place.height,
				rotate: degrees(place.rotate)
			});
			return;
		}
		const name: PDFName = page.node.newXObject('Image', pixels);
		page.pushOperators(
			...drawImage(name, {
				x: place.x,
				y: place.y,
				width: place.width,
				height: place.height,
				rotate: degrees(place.rotate),
				xSkew: degrees(0),
				ySkew: degrees(0)
			})
		);
	}

	async exportToPDF(): Promise<Uint8Array> {
		if (!this.originalPdfBytes) throw new Error('No original PDF loaded');
		try {
			const pdfDoc = await PDFDocument.load(this.originalPdfBytes, { ignoreEncryption: true });
			const pages = pdfDoc.getPages();
			for (let n = 1; n <= pages.length; n++) {
				const canvas = this.canvasElements.get(n);
				if (canvas) await this.embedCanvasInPage(pdfDoc, pages[n - 1], canvas);
			}
			return await pdfDoc.save();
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

	/** When the original cannot be used: a new document of the pictured pages only. */
	private async exportPicturesOnly(): Promise<Uint8Array> {
		const pdfDoc = await PDFDocument.create();
		const numbers = [...this.canvasElements.keys()].sort((a, b) => a - b);
		if (numbers.length === 0) throw new Error('No rendered pages available for export');
		for (const n of numbers) {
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
			const page = pdfDoc.addPage([
				PDFExporter.pixelsToPoints(width),
				PDFExporter.pixelsToPoints(height)
			]);
			await this.embedCanvasInPage(pdfDoc, page, canvas);
		}
		return pdfDoc.save();
	}

	static getFilterName(mimeType: string): string {
		return FILE_TYPES[mimeType]?.filterName ?? 'All Files';
	}

	static getFileExtension(mimeType: string): string {
		return FILE_TYPES[mimeType]?.extension ?? '.bin';
	}

	static downloadFile(data: ExportData, filename: string, mimeType: string): void {
		const blob =
			data instanceof Blob
				? data
				: new Blob([new Uint8Array(data) as BlobPart], { type: mimeType });
		const url = URL.createObjectURL(blob);
		const link = document.createElement('a');
		link.href = url;
		link.download = filename;
		document.body.appendChild(link);
		link.click();
		link.remove();
		URL.revokeObjectURL(url);
	}

	/** True when saved or handed to the browser as a download; false when the user declined. */
	static async exportFile(data: ExportData, filename: string, mimeType: string): Promise<boolean> {
		if (!isDesktopHost) {
			PDFExporter.downloadFile(data, filename, mimeType);
			return true;
		}
		return PDFExporter.exportWithNativeShell(data, filename, mimeType);
	}

	static async exportWithNativeShell(
		data: ExportData,
		filename: string,
		mimeType: string
	): Promise<boolean> {
		try {
			let bytes: Uint8Array;
			if (data instanceof Uint8Array) bytes = data;
			else if (data instanceof ArrayBuffer) bytes = new Uint8Array(data);
			else {
				try {
					bytes = new Uint8Array(await data.arrayBuffer());
				} catch {
					throw new Error('Invalid file data format');
				}
			}
			if (!bytes || bytes.length === 0) throw new Error('File data is empty');
			try {
				await invoke('test_backend_detection');
			} catch (error) {
				throw new ProbeFailure(errorText(error));
			}
			// The bridge sends the bytes through its bulk route; the command sees
			// the array of byte values its contract names.
			const path = await invoke<string | null>('export_file', {
				content: bytes,
				defaultFilename: filename,
				filterName: PDFExporter.getFilterName(mimeType),
				extension: PDFExporter.getFileExtension(mimeType).slice(1)
			});
			return path !== null && path !== undefined;
		} catch (error) {
			const text = errorText(error);
			const shellUnavailable =
				error instanceof ProbeFailure ||
				text.includes('dialog') ||
				text.includes('plugin') ||
				/__VANTIR_|vantir shell|window shell/i.test(text);
			if (shellUnavailable) {
				PDFExporter.downloadFile(data, filename, mimeType);
				return true;
			}
			const question = `${text}\n\nWould you like to try downloading the file through your browser instead?`;
			// The dialogs plugin makes confirm asynchronous in the desktop program.
			const yes = await Promise.resolve(window.confirm(question) as boolean | Promise<boolean>);
			if (yes) {
				PDFExporter.downloadFile(data, filename, mimeType);
				return true;
			}
			return false;
		}
	}
}

/** The save path of the editor's exports. */
export const exportFile = PDFExporter.exportFile;
