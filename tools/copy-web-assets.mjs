// Copies the files the web build serves from npm packages into web/static:
// the PDF.js worker and packed CMaps under pdfjs/, and the interface fonts
// under fonts/ with the file names the styles refer to (the handwriting face
// also as TrueType, unpacked from its WOFF2 by woff2_decompress of Debian's
// woff2). The copies are not tracked; this runs before every dev server and
// build.
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const nm = join(root, 'node_modules');
const staticDir = join(root, 'web', 'static');

function copy(from, to) {
	const src = join(nm, from);
	const dest = join(staticDir, to);
	// Up to date: newer than its source, and (for a file) of its size, so a
	// copy of another source under the same name is replaced.
	if (existsSync(dest)) {
		const [s, d] = [statSync(src), statSync(dest)];
		if (d.mtimeMs >= s.mtimeMs && (s.isDirectory() || d.size === s.size)) return;
	}
	mkdirSync(dirname(dest), { recursive: true });
	cpSync(src, dest, { recursive: true });
}

// The minified worker, under the name pages and older builds ask for.
copy('pdfjs-dist/build/pdf.worker.min.mjs', 'pdfjs/pdf.worker.mjs');
copy('pdfjs-dist/cmaps', 'pdfjs/cmaps');
copy('pdfjs-dist/standard_fonts', 'pdfjs/standard_fonts');

const fonts = {
	'inter-v20-latin-300.woff2': '@fontsource/inter/files/inter-latin-300-normal.woff2',
	'inter-v20-latin-regular.woff2': '@fontsource/inter/files/inter-latin-400-normal.woff2',
	'inter-v20-latin-500.woff2': '@fontsource/inter/files/inter-latin-500-normal.woff2',
	'inter-v20-latin-600.woff2': '@fontsource/inter/files/inter-latin-600-normal.woff2',
	'inter-v20-latin-700.woff2': '@fontsource/inter/files/inter-latin-700-normal.woff2',
	'dancing-script-v29-latin-600.woff2':
		'@fontsource/dancing-script/files/dancing-script-latin-600-normal.woff2',
	'ReenieBeanie.woff2': '@fontsource/reenie-beanie/files/reenie-beanie-latin-400-normal.woff2'
};
for (const [name, from] of Object.entries(fonts)) copy(from, join('fonts', name));

// Faces the Markdown conversion embeds for what the standard PDF fonts cannot
// set (Debian's fonts-dejavu-core, fonts-dejavu-extra, fonts-droid-fallback,
// fonts-symbola, fonts-noto-core; tools/setup.sh installs them). Fetched only by a conversion
// that needs them; a missing one leaves its characters as "?".
const systemFonts = {
	'DejaVuSans.ttf': '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf',
	'DejaVuSans-Bold.ttf': '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf',
	'DejaVuSans-Oblique.ttf': '/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf',
	'DejaVuSansMono.ttf': '/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf',
	'DroidSansFallback.ttf': '/usr/share/fonts-droid-fallback/truetype/DroidSansFallback.ttf',
	'Symbola.ttf': '/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf',
	'NotoSansThai-Regular.ttf': '/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf',
	'NotoSansDevanagari-Regular.ttf': '/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf'
};
for (const [name, src] of Object.entries(systemFonts)) {
	const dest = join(staticDir, 'fonts', name);
	if (!existsSync(src)) {
		console.warn(`copy-web-assets: ${src} missing (tools/setup.sh installs it)`);
		continue;
	}
	if (existsSync(dest) && statSync(dest).size === statSync(src).size) continue;
	mkdirSync(dirname(dest), { recursive: true });
	cpSync(src, dest, { dereference: true });
}

const woff2 = join(staticDir, 'fonts', 'ReenieBeanie.woff2');
const ttf = join(staticDir, 'fonts', 'ReenieBeanie.ttf');
if (!existsSync(ttf) || statSync(ttf).mtimeMs < statSync(woff2).mtimeMs) {
	execFileSync('woff2_decompress', [woff2], { stdio: ['ignore', 'ignore', 'inherit'] });
}

// The common characters of the interface faces (printable ASCII, the
// no-break space, the middle dot, dashes, curly quotes, bullet, ellipsis)
// as small files of their own: the first screen needs only these, and the
// styles send any other character to the full file (see app.css, whose
// unicode-range lists must match this one).
const BASIC_CHARACTERS = '20-7E,A0,B7,2013,2014,2018,2019,201C,201D,2022,2026';
// The interface face keeps only kerning, ligatures and capital forms in its
// small files (its contextual and stylistic alternates, fractions and figure
// sets are a third of the file, and no style asks for them). The script face
// sets only the home page's title ("Professional" in place of "Free" in the
// desktop program): its small file holds that title's letters, with the
// features a browser applies unasked (its letters join through them).
const INTERFACE_FEATURES = '--layout-features=kern,liga,case';
const DEFAULT_FEATURES = '--layout-features=kern,liga,clig,calt,rlig,ccmp,locl,mark,mkmk,rvrn,curs';
const TITLE_TEXT = 'VantirPDF - Free Professional PDF Annotation Tool';
const titleCharacters = [...new Set(TITLE_TEXT)]
	.map((c) => c.codePointAt(0).toString(16).toUpperCase())
	.join(',');
const smallFaces = [
	['inter-v20-latin-regular', 'basic', BASIC_CHARACTERS, INTERFACE_FEATURES],
	['inter-v20-latin-500', 'basic', BASIC_CHARACTERS, INTERFACE_FEATURES],
	['inter-v20-latin-600', 'basic', BASIC_CHARACTERS, INTERFACE_FEATURES],
	['dancing-script-v29-latin-600', 'title', titleCharacters, DEFAULT_FEATURES]
];
const copier = statSync(fileURLToPath(import.meta.url)).mtimeMs;
for (const [face, part, characters, features] of smallFaces) {
	const full = join(staticDir, 'fonts', `${face}.woff2`);
	const small = join(staticDir, 'fonts', `${face}-${part}.woff2`);
	// Made again when the full face or this list changed.
	const made = existsSync(small) ? statSync(small).mtimeMs : 0;
	if (made >= statSync(full).mtimeMs && made >= copier) continue;
	const work = mkdtempSync(join(tmpdir(), 'vantir-font-'));
	try {
		// woff2 → TrueType → the subset (hb-subset of Debian's libharfbuzz-bin,
		// which keeps the layout features it is not told to drop) → woff2.
		cpSync(full, join(work, 'full.woff2'));
		execFileSync('woff2_decompress', [join(work, 'full.woff2')], { stdio: 'ignore' });
		execFileSync(
			'hb-subset',
			[join(work, 'full.ttf'), `--unicodes=${characters}`, features, '-o', join(work, 'basic.ttf')],
			{ stdio: ['ignore', 'ignore', 'inherit'] }
		);
		execFileSync('woff2_compress', [join(work, 'basic.ttf')], { stdio: 'ignore' });
		cpSync(join(work, 'basic.woff2'), small);
	} finally {
		rmSync(work, { recursive: true, force: true });
	}
}

// Names earlier builds copied in; a folder that still holds them would put
// them into the bundle.
for (const old of [
	'pdfjs/pdf.worker.min.mjs',
	'fonts/ReenieBeanie.woff',
	'fonts/dancing-script-v29-latin-600-basic.woff2'
]) {
	rmSync(join(staticDir, old), { force: true });
}
