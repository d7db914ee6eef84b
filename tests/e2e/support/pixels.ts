/**
 * Pixels as the user sees them and as a PDF reader draws an exported page:
 * a screenshot read back in the page itself (no image library needed), and a
 * rectangle of a PDF page rendered by poppler's pdftoppm.
 */
import type { Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { readPpm } from '../../support/pictures';

/** A picture's size and the RGB of its pixels, (0, 0) at its top left. */
export interface Pixels {
	width: number;
	height: number;
	rgb(x: number, y: number): number[];
}

/** The screen, or a rectangle of it, as the user sees it. */
export async function screenPixels(
	page: Page,
	clip?: { x: number; y: number; width: number; height: number }
): Promise<Pixels> {
	const png = (await page.screenshot(clip ? { clip } : {})).toString('base64');
	const { width, height, data } = await page.evaluate(async (png) => {
		const img = new Image();
		img.src = `data:image/png;base64,${png}`;
		await img.decode();
		const canvas = document.createElement('canvas');
		canvas.width = img.width;
		canvas.height = img.height;
		const ctx = canvas.getContext('2d')!;
		ctx.drawImage(img, 0, 0);
		const rgba = ctx.getImageData(0, 0, img.width, img.height).data;
		const rgb: number[] = [];
		for (let i = 0; i < rgba.length; i += 4) rgb.push(rgba[i], rgba[i + 1], rgba[i + 2]);
		return { width: img.width, height: img.height, data: rgb };
	}, png);
	return {
		width,
		height,
		rgb: (x, y) => {
			const i = (Math.round(y) * width + Math.round(x)) * 3;
			return data.slice(i, i + 3);
		}
	};
}

/**
 * A rectangle of a PDF's page (page units from its top left) rendered by
 * poppler at `scale` pixels a unit. Poppler decodes a page's whole pictures
 * for every render: ask once for all the rectangle a test needs.
 */
export function renderedPixels(
	pdf: Buffer,
	{
		scale = 1,
		pageNumber = 1,
		x,
		y,
		width,
		height
	}: { scale?: number; pageNumber?: number; x: number; y: number; width: number; height: number }
): Pixels {
	const dir = mkdtempSync(join(tmpdir(), 'vantir-pixels-'));
	try {
		const file = join(dir, 'in.pdf');
		writeFileSync(file, pdf);
		const crop = [x, y, width, height].map((v) => String(Math.round(v * scale)));
		execFileSync('pdftoppm', [
			'-r',
			String(72 * scale),
			'-f',
			String(pageNumber),
			'-l',
			String(pageNumber),
			'-x',
			crop[0],
			'-y',
			crop[1],
			'-W',
			crop[2],
			'-H',
			crop[3],
			file,
			join(dir, 'p')
		]);
		const out = execFileSync('sh', ['-c', `ls ${dir}/p*.ppm`])
			.toString()
			.trim();
		const ppm = readPpm(readFileSync(out));
		return {
			width: ppm.width,
			height: ppm.height,
			rgb: (px, py) => ppm.at(Math.round(px), Math.round(py))
		};
	} finally {
		rmSync(dir, { recursive: true, force: true });
	}
}
