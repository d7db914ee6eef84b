// Long documents for the page benchmarks, made once into the fixtures folder:
// every page carries text in one shared font and a few shapes, as a real
// manual's pages share their fonts.
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PDFDocument, StandardFonts, rgb } from 'pdf-lib';

export async function longDocument(dir, pageCount, tag = 'Long') {
	const name = `bench-${tag.toLowerCase()}-${pageCount}.pdf`;
	const file = join(dir, name);
	if (existsSync(file)) return name;
	const doc = await PDFDocument.create();
	const font = await doc.embedFont(StandardFonts.Helvetica);
	for (let n = 1; n <= pageCount; n++) {
		const page = doc.addPage([612, 792]);
		page.drawText(`${tag} document, page ${n}`, { x: 72, y: 700, size: 24, font });
		for (let line = 0; line < 20; line++) {
			page.drawText(`Line ${line + 1} of page ${n}: some running text to lay out.`, {
				x: 72,
				y: 640 - line * 22,
				size: 11,
				font
			});
		}
		page.drawRectangle({ x: 72, y: 120, width: 200, height: 60, color: rgb(0.5, 0.66, 0.42) });
	}
	writeFileSync(file, await doc.save());
	return name;
}
