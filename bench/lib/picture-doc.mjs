// A picture-heavy PDF of about 20 MB for the opening bench, made once into
// the fixtures folder: A4 pages each covered by one large JPEG photograph
// stand-in (smooth colour fields, shapes and grain, so that the JPEG is as
// large as a camera's), with a caption line of text. The JPEGs are encoded
// by the bench's own Chromium (canvas.toBlob), the PDF by pdf-lib.
import { existsSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PDFDocument, StandardFonts, rgb } from 'pdf-lib';

export const PICTURE_DOC = 'bench-pictures-20mb.pdf';
const TARGET_BYTES = 20 * 1024 * 1024;

/** One JPEG of `width`×`height` drawn from `seed`, as bytes. */
async function photo(page, seed, width, height) {
	const b64 = await page.evaluate(
		async ({ seed, width, height }) => {
			let s = seed * 7919 + 17;
			const random = () => ((s = (s * 16807) % 2147483647) - 1) / 2147483646;
			const canvas = document.createElement('canvas');
			canvas.width = width;
			canvas.height = height;
			const ctx = canvas.getContext('2d');
			const sky = ctx.createLinearGradient(0, 0, 0, height);
			sky.addColorStop(0, `hsl(${random() * 360}, 60%, 70%)`);
			sky.addColorStop(1, `hsl(${random() * 360}, 50%, 35%)`);
			ctx.fillStyle = sky;
			ctx.fillRect(0, 0, width, height);
			for (let i = 0; i < 60; i++) {
				ctx.fillStyle = `hsla(${random() * 360}, ${30 + random() * 50}%, ${20 + random() * 60}%, 0.6)`;
				ctx.beginPath();
				ctx.ellipse(
					random() * width,
					random() * height,
					20 + random() * width * 0.3,
					20 + random() * height * 0.2,
					random() * Math.PI,
					0,
					Math.PI * 2
				);
				ctx.fill();
			}
			// Grain, as a photograph has: what makes its JPEG large.
			const image = ctx.getImageData(0, 0, width, height);
			const d = image.data;
			for (let i = 0; i < d.length; i += 4) {
				const g = (random() - 0.5) * 40;
				d[i] += g;
				d[i + 1] += g;
				d[i + 2] += g;
			}
			ctx.putImageData(image, 0, 0);
			const blob = await new Promise((ok) => canvas.toBlob(ok, 'image/jpeg', 0.9));
			const bytes = new Uint8Array(await blob.arrayBuffer());
			let text = '';
			for (let i = 0; i < bytes.length; i += 0x8000) {
				text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
			}
			return btoa(text);
		},
		{ seed, width, height }
	);
	return Buffer.from(b64, 'base64');
}

/** Makes (once) the picture-heavy PDF in `dir` with `browser`; gives its path. */
export async function pictureDocument(browser, dir) {
	const file = join(dir, PICTURE_DOC);
	if (existsSync(file) && statSync(file).size > TARGET_BYTES * 0.9) return file;
	const context = await browser.newContext();
	const page = await context.newPage();
	const doc = await PDFDocument.create();
	const font = await doc.embedFont(StandardFonts.Helvetica);
	let bytes = 0;
	for (let n = 1; bytes < TARGET_BYTES; n++) {
		const jpeg = await photo(page, n, 2000, 2800);
		bytes += jpeg.length;
		const image = await doc.embedJpg(jpeg);
		const p = doc.addPage([595, 842]);
		p.drawImage(image, { x: 36, y: 90, width: 523, height: 732 });
		p.drawText(`Plate ${n}: a photograph of ${(jpeg.length / 1048576).toFixed(1)} MB`, {
			x: 36,
			y: 60,
			size: 12,
			font,
			color: rgb(0.1, 0.1, 0.1)
		});
	}
	writeFileSync(file, await doc.save());
	await context.close();
	return file;
}
