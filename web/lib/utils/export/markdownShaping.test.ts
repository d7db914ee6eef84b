import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { convertMarkdownToPDF, type FaceLoader } from './markdownToPdf';

// Counts the loads of HarfBuzz (its module and its WebAssembly).
const harfBuzz = vi.hoisted(() => ({ loads: 0 }));
vi.mock('harfbuzzjs', async (importOriginal) => {
	harfBuzz.loads += 1;
	return importOriginal();
});

const fromStatic: FaceLoader = async (file) => {
	const path = join('web', 'static', 'fonts', file);
	return existsSync(path) ? new Uint8Array(readFileSync(path)) : null;
};

describe('shaping is loaded only for the scripts that need it', () => {
	it('not for Latin, Greek or Arabic; for Devanagari, when a document holds it', async () => {
		await convertMarkdownToPDF('# Title\n\ncafé Καλημέρα نص حكيم', 'a.pdf', undefined, fromStatic);
		expect(harfBuzz.loads).toBe(0);
		await convertMarkdownToPDF('हिन्दी भाषा', 'b.pdf', undefined, fromStatic);
		expect(harfBuzz.loads).toBe(1);
	});
});
