// Bytes the home page downloads before a file is picked: every response of
// our own server from the first request until the page has been idle for a
// while (the PDF.js worker, fetched while idle, included), counted as sent
// and as brotli (quality 11, the desktop bundle's compression). Beside it the
// same page with pdf-lib loaded eagerly: the same set plus the pdf-lib chunk
// of the build, which the page now fetches only for an export or a new
// blank document.
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';
import { startBench } from './lib/server.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const webRoot = resolve(root, process.env.VANTIR_WEB_OUT ?? 'build');
const QUIET_MS = 3000;

const brotli = (bytes) =>
	brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;

/** The build chunk that holds pdf-lib (it exports pdf-lib's parser classes). */
function pdfLibChunk() {
	const dir = join(webRoot, '_app', 'immutable', 'chunks');
	for (const name of readdirSync(dir)) {
		const text = readFileSync(join(dir, name), 'latin1');
		if (/as PDFDocument\b/.test(text) && /as PDFObjectParser\b/.test(text)) {
			return `/_app/immutable/chunks/${name}`;
		}
	}
	throw new Error('no pdf-lib chunk in the build');
}

const { server, browser } = await startBench({ root, webRoot });

try {
	const context = await browser.newContext({ viewport: { width: 1280, height: 992 } });
	const page = await context.newPage();
	page.on('worker', () => {});
	const paths = new Set();
	let last = Date.now();
	page.on('response', (response) => {
		const url = new URL(response.url());
		if (url.origin !== server.url) return;
		paths.add(url.pathname);
		last = Date.now();
	});
	await page.goto(`${server.url}/`);
	await page.getByRole('button', { name: /Choose PDF/ }).waitFor();
	while (Date.now() - last < QUIET_MS) await new Promise((r) => setTimeout(r, 200));
	await context.close();

	const sizes = (list) => {
		let raw = 0;
		let compressed = 0;
		for (const path of list) {
			const rel = path === '/' ? 'index.html' : path.slice(1);
			let bytes;
			try {
				bytes = readFileSync(join(webRoot, rel));
			} catch {
				bytes = readFileSync(join(webRoot, 'index.html'));
			}
			raw += bytes.length;
			compressed += brotli(bytes);
		}
		return { raw, compressed };
	};
	const chunk = pdfLibChunk();
	const home = [...paths];
	const loadsPdfLib = home.includes(chunk);
	const eager = loadsPdfLib ? home : [...home, chunk];
	const ours = sizes(home);
	const withPdfLib = sizes(eager);
	const worker = home.filter((p) => p.includes('pdf.worker'));
	console.log(`home page, from the first request until ${QUIET_MS / 1000} s without a request`);
	console.log(
		`  files fetched: ${home.length}${worker.length ? ` (among them the PDF.js worker ${worker.join(', ')}, fetched while idle)` : ''}`
	);
	console.log(`  pdf-lib chunk (${chunk}) fetched by the home page: ${loadsPdfLib ? 'yes' : 'no'}`);
	console.log(
		`  home page as built:          ${kib(ours.compressed)} brotli (${kib(ours.raw)} sent)`
	);
	console.log(
		`  same with pdf-lib eagerly:   ${kib(withPdfLib.compressed)} brotli (${kib(withPdfLib.raw)} sent)`
	);
	console.log(
		`  saved by loading it lazily:  ${kib(withPdfLib.compressed - ours.compressed)} brotli`
	);
} finally {
	await browser.close();
	await server.close();
}
