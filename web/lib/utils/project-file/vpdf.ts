// Folder project-file/: the .vpdf project file (its format, the archive guard, reading and writing).
/**
 * Project files (.vpdf): a ZIP holding the untouched PDF ("original.pdf") and
 * every annotation ("annotations.json"). Writing takes the stores as they are;
 * reading checks everything (the archive guard, then the format) before the
 * stores are touched, because a project file may come from anyone.
 */
import { get } from 'svelte/store';
import { KINDS, perKind } from '$lib/annotations';
import { collectionOf } from '$lib/stores/annotations';
import { forceSaveAllAnnotations } from '$lib/stores/autosave';
import { documentSession } from '$lib/utils/pdf/documentSession.svelte';
import { pdfState } from '$lib/stores/document';
import { toastStore } from '$lib/stores/toastStore';
import { readBlobBytes } from '$lib/utils/blobBytes';
import { FileSave } from '$lib/utils/desktop/fileSave';
import { readProjectArchive, writeProjectArchive } from '$lib/utils/project-file/vpdfArchive';
import {
	buildAnnotationData,
	buildStoreMaps,
	defaultVPDFFilename,
	documentNameFor,
	failureMessage,
	parseAnnotationsText,
	serializeAnnotationData,
	type AnnotationData
} from '$lib/utils/project-file/vpdfFormat';

export * from '$lib/utils/project-file/vpdfFormat';

async function readProjectFile(
	file: Blob & { name?: string }
): Promise<{ pdfFile: File; annotations: AnnotationData }> {
	const { pdfBytes, annotationsText } = await readProjectArchive(await readBlobBytes(file));

	// 7. The JSON.
	const annotations = parseAnnotationsText(annotationsText);

	// 8, 9. The document.
	const name = documentNameFor(annotations.metadata?.originalFilename, file.name ?? '');
	const pdfFile = new File([pdfBytes as BlobPart], name, { type: 'application/pdf' });
	return { pdfFile, annotations };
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
			perKind((kind) => get(collectionOf(kind))),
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
			forceSaveAllAnnotations();
			const data = this.collectAnnotationData();
			return await writeProjectArchive(this.originalPdfBytes, serializeAnnotationData(data));
		} catch (err) {
			throw new Error(`Failed to create .vpdf file: ${failureMessage(err)}`);
		}
	}

	async exportVPDFFile(fileName?: string): Promise<boolean> {
		try {
			const bytes = await this.exportToVPDF();
			return await FileSave.exportFile(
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
		fileSize: number,
		key?: string
	): Promise<void> {
		try {
			// Built completely first: a file that cannot be turned into maps
			// leaves the stores and what they saved untouched.
			const { maps, leftOut } = buildStoreMaps(data);
			documentSession.makeCurrent(fileName, fileSize, key);
			for (const kind of KINDS) collectionOf(kind).set(maps[kind.member]);
			forceSaveAllAnnotations();
			if (leftOut === 0) {
				toastStore.success('VPDF Imported', `Loaded ${fileName} with all annotations restored`);
			} else {
				const records = leftOut === 1 ? '1 annotation' : `${leftOut} annotations`;
				toastStore.warning(
					'VPDF Imported',
					`Loaded ${fileName}; ${records} that could not be drawn ${leftOut === 1 ? 'was' : 'were'} left out`
				);
			}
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
