import { describe, expect, it } from 'vitest';
import { PDFDocument } from 'pdf-lib';
import { createBlankPDF } from './blankDocument';

describe('createBlankPDF', () => {
	it('makes one US Letter page named blank-<date>-<time>.pdf', async () => {
		const before = Date.now();
		const file = await createBlankPDF();
		expect(file.name).toMatch(/^blank-\d{4}-\d{2}-\d{2}-\d{6}(-\d+)?\.pdf$/);
		expect(file.type).toBe('application/pdf');
		expect(file.lastModified).toBeGreaterThanOrEqual(before);
		const bytes = await new Promise<ArrayBuffer>((resolve) => {
			const reader = new FileReader();
			reader.onload = () => resolve(reader.result as ArrayBuffer);
			reader.readAsArrayBuffer(file);
		});
		const doc = await PDFDocument.load(new Uint8Array(bytes));
		expect(doc.getPageCount()).toBe(1);
		expect(doc.getPage(0).getSize()).toEqual({ width: 612, height: 792 });
	});
});
