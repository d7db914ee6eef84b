import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { EmbeddedFace, readWideCmap, wideGlyphOf, type WideCmap } from './markdownFaces';

const face = (file: string) => new Uint8Array(readFileSync(join('web', 'static', 'fonts', file)));

describe('the 32-bit character map of a face', () => {
	it.each([
		// glyph numbers as the faces' own tables give them
		['Symbola.ttf', 0x1f389, 8143],
		['Symbola.ttf', 0x1d400, 6529],
		['Symbola.ttf', 0x1fa80, 0],
		['DejaVuSans.ttf', 0x1f600, 5857],
		['DejaVuSans.ttf', 0x1f389, 0],
		['DroidSansFallback.ttf', 0x20bb7, 0]
	])('%s maps U+%s to glyph %i', (file, code, glyph) => {
		expect(existsSync(join('web', 'static', 'fonts', file))).toBe(true);
		const cmap = readWideCmap(face(file));
		expect(cmap).not.toBeNull();
		expect(wideGlyphOf(cmap!, code)).toBe(glyph);
	});

	it('a damaged or foreign file has none, without throwing', () => {
		const symbola = face('Symbola.ttf');
		expect(readWideCmap(new Uint8Array(0))).toBeNull();
		expect(readWideCmap(new TextEncoder().encode('%PDF-1.7 not a font at all'))).toBeNull();
		// cut inside the table directory, then inside the map's groups
		expect(readWideCmap(symbola.subarray(0, 40))).toBeNull();
		const view = new DataView(symbola.buffer, symbola.byteOffset);
		let cmapAt = 0;
		for (let at = 12; at < 12 + 16 * view.getUint16(4); at += 16) {
			if (String.fromCharCode(...symbola.subarray(at, at + 4)) === 'cmap')
				cmapAt = view.getUint32(at + 8);
		}
		expect(cmapAt).toBeGreaterThan(0);
		expect(readWideCmap(symbola.subarray(0, cmapAt + 200))).toBeNull();
	});
});

describe('stand-in codes for characters past 16 bits', () => {
	const wide: WideCmap = {
		starts: Uint32Array.of(0x1f389, 0x1f600),
		ends: Uint32Array.of(0x1f389, 0x1f601),
		glyphs: Uint32Array.of(8143, 9000)
	};
	function fakeFace() {
		// the face itself maps U+E000 (a private glyph) and "A"
		const metadata = {
			cmap: { unicode: { codeMap: { 0x41: 36, 0xe000: 50 } as Record<number, number> } },
			toUnicode: {} as Record<number, number>
		};
		return { metadata, face: new EmbeddedFace({ metadata }, wide) };
	}

	it('each character gets its own unused private code mapped to its glyph', () => {
		const { metadata, face } = fakeFace();
		expect(face.usesStandIns).toBe(false);
		expect(face.textFor('A')).toBe('A');
		expect(face.textFor('🎉')).toBe('\ue001');
		expect(face.textFor('😁')).toBe('\ue002');
		expect(face.textFor('🎉')).toBe('\ue001');
		expect(metadata.cmap.unicode.codeMap[0xe001]).toBe(8143);
		expect(metadata.cmap.unicode.codeMap[0xe002]).toBe(9001);
		expect(face.usesStandIns).toBe(true);
		// a character the face has no glyph for gets none
		expect(face.covers(0x1f38a)).toBe(false);
		expect(face.textFor('🎊')).toBe('🎊');
	});

	it('a private code taken as a stand-in does not count as the face setting that code', () => {
		const { face } = fakeFace();
		expect(face.covers(0xe000)).toBe(true);
		expect(face.covers(0xe001)).toBe(false);
		face.textFor('🎉');
		expect(face.covers(0xe001)).toBe(false);
		expect(face.covers(0x1f389)).toBe(true);
	});

	it('the text map names the real characters, as surrogate pairs past 16 bits', () => {
		const { metadata, face } = fakeFace();
		face.textFor('🎉');
		// what the PDF library records while setting "A🎉"
		metadata.toUnicode[36] = 0x41;
		metadata.toUnicode[8143] = 0xe001;
		const cmap = face.toUnicodeCmap();
		expect(cmap).toContain('2 beginbfchar\n<0024><0041>\n<1fcf><d83cdf89>\nendbfchar');
		expect(cmap).toContain('<0000><ffff>');
	});
});
