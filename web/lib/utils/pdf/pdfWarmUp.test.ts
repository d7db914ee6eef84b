// @vitest-environment node
// The warm-up document as other programs read it: it must be a sound PDF
// (PDF.js would otherwise run its repair path, not the one real documents
// take), with the parts that make it worth opening: compressed object and
// cross-reference streams, text in a standard font.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { warmUpDocument } from './pdfWarmUp';

const dir = mkdtempSync(join(tmpdir(), 'warm-up-'));
let saved = 0;
function save(bytes: Uint8Array): string {
	const path = join(dir, `doc-${saved++}.pdf`);
	writeFileSync(path, bytes);
	return path;
}

describe('warm-up document', () => {
	afterEach(() => vi.unstubAllGlobals());

	it.each([
		['compressed', true],
		['without CompressionStream (stored as is)', false]
	])('%s: passes qpdf --check, holds its text and the streams', async (_label, compress) => {
		if (!compress) vi.stubGlobal('CompressionStream', undefined);
		const bytes = await warmUpDocument();
		const path = save(bytes);
		const check = spawnSync('qpdf', ['--check', path], { encoding: 'utf8' });
		expect(check.status, check.stdout + check.stderr).toBe(0);
		expect(check.stdout + check.stderr).not.toMatch(/WARNING/i);
		const text = execFileSync('pdftotext', [path, '-'], { encoding: 'utf8' });
		expect(text).toContain('Page view ready');
		expect(text).toContain('Line 6: the quick brown fox');
		// Catalog, page tree, page and font live in the object stream.
		const xref = execFileSync('qpdf', ['--show-xref', path], { encoding: 'utf8' });
		expect(xref.trim().split('\n')).toEqual([
			'1/0: compressed; stream = 6, index = 0',
			'2/0: compressed; stream = 6, index = 1',
			'3/0: compressed; stream = 6, index = 2',
			expect.stringMatching(/^4\/0: uncompressed; offset = \d+$/),
			'5/0: compressed; stream = 6, index = 3',
			expect.stringMatching(/^6\/0: uncompressed; offset = \d+$/),
			expect.stringMatching(/^7\/0: uncompressed; offset = \d+$/)
		]);
		const raw = new TextDecoder('latin1').decode(bytes);
		expect(raw).toContain('/Type /XRef');
		expect(raw.includes('/FlateDecode')).toBe(compress);
		// Compressed, the page description is not readable in the file.
		expect(raw.includes('(Page view ready) Tj')).toBe(!compress);
		const info = execFileSync('pdfinfo', [path], { encoding: 'utf8' });
		expect(info).toMatch(/Pages:\s+1\b/);
		expect(info).toMatch(/Page size:\s+300 x 180 pts/);
	});
});
