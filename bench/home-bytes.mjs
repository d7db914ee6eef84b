// Bytes the home page downloads before a file is picked, as the browser
// receives them from the local services started the way `make run-web`
// starts them (same options, a free port, a scratch data folder): every
// response from the first request until the page has been idle for a while
// (the PDF.js worker, fetched while idle, included), counted as the bytes on
// the wire (headers and encoded bodies) and, beside them, the files' own
// sizes and their brotli size at quality 11. Beside it the same page with
// pdf-lib loaded eagerly: the same set plus the pdf-lib chunk of the build,
// which the page now fetches only for an export or a new blank document.
//
// The peer is PDF.js's own viewer component waiting for a file to be picked
// (bench/peer/pdfjs-viewer.html, the page the viewer benches race), with its
// worker started while it waits (`early=1`), as our home page starts its own:
// both sides then hold a started PDF.js (library and worker) and what their
// page needs to show a document. It is served by the benchmarks' plain
// static server, so its files are counted the same way as ours, as brotli 11
// of the files fetched until it has been idle as long; the figures are also
// given without PDF.js's library and worker on both sides.
import { connect } from 'node:net';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';
import { startServices } from '../tools/local-services.mjs';
import { startServer } from './lib/server.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const webRoot = resolve(root, 'build');
const QUIET_MS = 3000;
const LOAD_RUNS = Number(process.env.BENCH_RUNS ?? 5);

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

/**
 * Opens `address` in a fresh context and gathers the responses from its own
 * origin until `ready` has resolved and no response came for QUIET_MS.
 */
async function fetchedUntilQuiet(address, ready) {
	const context = await browser.newContext({ viewport: { width: 1280, height: 992 } });
	const page = await context.newPage();
	const origin = new URL(address).origin;
	const paths = new Set();
	const encodings = new Map();
	const finished = [];
	let last = Date.now();
	page.on('response', (response) => {
		const url = new URL(response.url());
		if (url.origin !== origin) return;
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
	await page.goto(address);
	await ready(page);
	const deadline = Date.now() + 60_000;
	while (Date.now() - last < QUIET_MS && Date.now() < deadline) {
		await new Promise((r) => setTimeout(r, 200));
	}
	return { context, paths, encodings, finished: await Promise.all(finished) };
}

/** Raw and brotli-11 bytes of the files behind `list`, found by `fileOf`. */
function sizes(list, fileOf) {
	let raw = 0;
	let compressed = 0;
	for (const path of list) {
		const bytes = readFileSync(fileOf(path));
		raw += bytes.length;
		compressed += brotli(bytes);
	}
	return { raw, compressed };
}

/** PDF.js's library or worker, on either side. */
const isPdfJs = (path) => /pdf\.worker|\/pdf(\.min)?\.mjs$/.test(path) || pdfJsChunks.has(path);
const pdfJsChunks = new Set();

/** The build chunks that hold PDF.js's display layer (it defines its version string). */
function findPdfJsChunks() {
	const dir = join(webRoot, '_app', 'immutable', 'chunks');
	for (const name of readdirSync(dir)) {
		if (!name.endsWith('.js')) continue;
		if (readFileSync(join(dir, name), 'latin1').includes('GlobalWorkerOptions')) {
			pdfJsChunks.add(`/_app/immutable/chunks/${name}`);
		}
	}
}

try {
	findPdfJsChunks();
	const { context, paths, encodings, finished } = await fetchedUntilQuiet(
		`${server.url}/`,
		(page) => page.getByRole('button', { name: /Choose PDF/ }).waitFor()
	);
	// Chromium does not report the sizes of a worker's fetches; each request
	// is sent again with the browser's own Accept-Encoding and its bytes
	// counted as they come over the socket (status line, headers, body).
	let wire = 0;
	const seenPaths = new Set();
	for (const [path, headers] of finished) {
		if (seenPaths.has(path)) continue;
		seenPaths.add(path);
		wire += await bytesOnTheWire(path, headers['accept-encoding'] ?? '');
	}
	await context.close();

	const ourFile = (path) => {
		const file = join(webRoot, path === '/' ? 'index.html' : path.slice(1));
		return existsSync(file) && statSync(file).isFile() ? file : join(webRoot, 'index.html');
	};
	const chunk = pdfLibChunk();
	const home = [...paths];
	const loadsPdfLib = home.includes(chunk);
	const eager = loadsPdfLib ? home : [...home, chunk];
	const ours = sizes(home, ourFile);
	const withPdfLib = sizes(eager, ourFile);
	const oursWithoutPdfJs = sizes(
		home.filter((p) => !isPdfJs(p)),
		ourFile
	);

	// The peer, waiting for a file with its worker started.
	const peerServer = await startServer({ root, webRoot });
	let peer;
	let peerWithoutPdfJs;
	let peerPaths;
	try {
		const fetched = await fetchedUntilQuiet(
			`${peerServer.url}/bench-peer/pdfjs-viewer.html?early=1`,
			(page) => page.waitForFunction(() => window.__bench?.ready, null, { timeout: 60_000 })
		);
		await fetched.context.close();
		peerPaths = [...fetched.paths];
		const peerFile = (path) =>
			path.startsWith('/bench-peer/')
				? join(root, 'bench', 'peer', path.slice('/bench-peer/'.length))
				: join(root, path.slice(1));
		peer = sizes(peerPaths, peerFile);
		peerWithoutPdfJs = sizes(
			peerPaths.filter((p) => !isPdfJs(p)),
			peerFile
		);
	} finally {
		await peerServer.close();
	}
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
	console.log(
		`PDF.js viewer component waiting for a file, its worker started (${peerPaths.length} files: ${peerPaths.join(', ')})`
	);
	console.log(
		`  as brotli 11: ours ${kib(ours.compressed)}, PDF.js viewer ${kib(peer.compressed)}, ` +
			`ratio ${(ours.compressed / peer.compressed).toFixed(2)}`
	);
	console.log(
		`  without PDF.js's library and worker: ours ${kib(oursWithoutPdfJs.compressed)}, ` +
			`PDF.js viewer ${kib(peerWithoutPdfJs.compressed)}`
	);

	// Load time: a fresh browser context (empty cache) from the navigation
	// until the file chooser shows, then a reload in the same context, which
	// revalidates what is not hashed. Bodies received on the reload are the
	// bytes the network delivered (nothing for what the cache served).
	const loads = [];
	const reloads = [];
	let revisitBodies = 0;
	let revisitNotModified = 0;
	for (let i = 0; i < LOAD_RUNS; i++) {
		const fresh = await browser.newContext({ viewport: { width: 1280, height: 992 } });
		const tab = await fresh.newPage();
		let start = performance.now();
		await tab.goto(`${server.url}/`);
		await tab.getByRole('button', { name: /Choose PDF/ }).waitFor({ timeout: 30000 });
		loads.push(performance.now() - start);
		const counted = [];
		tab.on('response', (response) => {
			if (new URL(response.url()).origin !== server.url) return;
			if (response.status() === 304) revisitNotModified++;
			else
				counted.push(
					response
						.request()
						.sizes()
						// A body the cache served counts as -1: nothing came over the network.
						.then((sizes) => Math.max(0, sizes.responseBodySize))
						.catch(() => 0)
				);
		});
		start = performance.now();
		await tab.reload();
		await tab.getByRole('button', { name: /Choose PDF/ }).waitFor({ timeout: 30000 });
		reloads.push(performance.now() - start);
		await new Promise((r) => setTimeout(r, 500));
		for (const n of await Promise.all(counted)) revisitBodies += n;
		await fresh.close();
	}
	const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
	const range = (list) =>
		`median ${median(list).toFixed(0)} ms (${Math.min(...list).toFixed(0)}–${Math.max(...list).toFixed(0)} ms)`;
	console.log(
		`home page load, ${LOAD_RUNS} fresh contexts, to the file chooser shown: ${range(loads)}`
	);
	console.log(`  reload in the same context: ${range(reloads)}`);
	console.log(
		`  reloads received ${kib(revisitBodies / LOAD_RUNS)} of bodies each on average; ${revisitNotModified} answers were 304 Not Modified`
	);
} finally {
	await browser.close();
	await server.stop();
	rmSync(dataDir, { recursive: true, force: true });
}
