// "Start Fresh": a new document of one empty US Letter page.
import { unusedDocumentName } from '$lib/stores/autosave';

export async function createBlankPDF(): Promise<File> {
	try {
		const { PDFDocument } = await import('pdf-lib');
		const doc = await PDFDocument.create();
		doc.addPage([612, 792]);
		const bytes = await doc.save();
		return new File([bytes as BlobPart], unusedDocumentName('blank', bytes.length), {
			type: 'application/pdf',
			lastModified: Date.now()
		});
	} catch {
		throw new Error('Failed to create blank PDF');
	}
}
