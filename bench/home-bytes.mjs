// Bytes the home page downloads before a file is picked, as the browser
// receives them from the local services started the way `make run-web`
// starts them (same options, a free port, a scratch data folder): every
// response from the first request until the page has been idle for a while
// (the PDF.js worker, fetched while idle, included), counted as the bytes on
// the wire (headers and encoded bodies) and, beside them, the files' own
// sizes and their brotli size at quality 11. Beside it the same page with
// pdf-lib loaded eagerly: the same set plus the pdf-lib chunk of the build,
// which the page now fetches only for an export or a new blank document.
import { connect } from 'node:net';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';
import { startServices } from '../tools/local-services.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const webRoot = resolve(root, 'build');
const QUIET_MS = 3000;

const brotli = (bytes) =>
	brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;

/** The build chunk that holds pdf-lib (it exports pdf-lib's parser classes). */
function pdfLibChunk() {
	const dir = join(webRoot, '_app', 'immutable', 'chunks');
	for (const name of readdirSync(dir)) {
		if (!name.endsWith('.js')) continue;
		const text = readFileSync(join(dir, name), 'latin1');
		if (/as PDFDocument\b/.test(text) && /as PDFObjectParser\b/.test(text)) {
			return `/_app/immutable/chunks/${name}`;
		}
	}
	throw new Error('no pdf-lib chunk in the build');
}

/** Bytes of the whole answer to GET `path`, as received from the socket. */
function bytesOnTheWire(path, acceptEncoding) {
	return new Promise((ok, fail) => {
		const { port } = new URL(server.url);
		const socket = connect(Number(port), '127.0.0.1', () => {
			// Not ended: the server stops sending to a client that closed its side.
			socket.write(
				`GET ${path} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n` +
					`Accept-Encoding: ${acceptEncoding}\r\nConnection: close\r\n\r\n`
			);
		});
		let bytes = 0;
		socket.on('data', (d) => (bytes += d.length));
		socket.on('end', () => ok(bytes));
		socket.on('error', fail);
	});
}

const dataDir = mkdtempSync(join(tmpdir(), 'vantir-home-bytes-'));
const server = await startServices({ dataDir, port: 0 });
const { chromium } = await import('@playwright/test');
const browser = await chromium.launch({
	executablePath: '/usr/bin/chromium',
	args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking']
});

try {
	const context = await browser.newContext({ viewport: { width: 1280, height: 992 } });
	const page = await context.newPage();
	page.on('worker', () => {});
	const paths = new Set();
	const encodings = new Map();
	const finished = [];
	let last = Date.now();
	page.on('response', (response) => {
		const url = new URL(response.url());
		if (url.origin !== server.url) return;
		paths.add(url.pathname);
		encodings.set(url.pathname, response.headers()['content-encoding'] ?? 'identity');
		finished.push(
			response
				.request()
				.allHeaders()
				.then((headers) => [url.pathname, headers])
		);
		last = Date.now();
	});
	await page.goto(`${server.url}/`);
	await page.getByRole('button', { name: /Choose PDF/ }).waitFor();
	while (Date.now() - last < QUIET_MS) await new Promise((r) => setTimeout(r, 200));
	// Chromium does not report the sizes of a worker's fetches; each request
	// is sent again with the browser's own Accept-Encoding and its bytes
	// counted as they come over the socket (status line, headers, body).
	let wire = 0;
	const seenPaths = new Set();
	for (const [path, headers] of await Promise.all(finished)) {
		if (seenPaths.has(path)) continue;
		seenPaths.add(path);
		wire += await bytesOnTheWire(path, headers['accept-encoding'] ?? '');
	}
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
	const kinds = {};
	for (const encoding of encodings.values()) kinds[encoding] = (kinds[encoding] ?? 0) + 1;
	console.log(
		`  received by the browser:     ${kib(wire)} (headers and bodies; content encodings ${JSON.stringify(kinds)})`
	);
	console.log(
		`  home page as built:          ${kib(ours.raw)} of files, ${kib(ours.compressed)} as brotli 11`
	);
	console.log(
		`  same with pdf-lib eagerly:   ${kib(withPdfLib.raw)} of files, ${kib(withPdfLib.compressed)} as brotli 11`
	);
	console.log(
		`  saved by loading it lazily:  ${kib(withPdfLib.compressed - ours.compressed)} brotli`
	);
} finally {
	await browser.close();
	await server.stop();
	rmSync(dataDir, { recursive: true, force: true });
}
