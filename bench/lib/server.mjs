// A small static server for the benchmarks, on 127.0.0.1 at a free port:
// the web build (with the single-page fallback), the generated documents
// under /bench-docs/, the peer pages under /bench-peer/, and PDF.js from
// node_modules under /node_modules/pdfjs-dist/ (pdf-lib under /node_modules/pdf-lib/).
import { createServer } from 'node:http';
import { createReadStream, existsSync, statSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';

const TYPES = {
	'.html': 'text/html; charset=utf-8',
	'.js': 'text/javascript; charset=utf-8',
	'.mjs': 'text/javascript; charset=utf-8',
	'.css': 'text/css; charset=utf-8',
	'.json': 'application/json',
	'.pdf': 'application/pdf',
	'.png': 'image/png',
	'.svg': 'image/svg+xml',
	'.woff2': 'font/woff2',
	'.woff': 'font/woff',
	'.bcmap': 'application/octet-stream',
	'.pfb': 'application/octet-stream',
	'.ttf': 'font/ttf',
	'.wasm': 'application/wasm'
};

/** Resolves `rel` inside `root`, or null when it would leave it. */
function inside(root, rel) {
	const full = resolve(root, '.' + normalize('/' + rel));
	return full.startsWith(resolve(root)) ? full : null;
}

export function startServer({ root, webRoot, docsDir }) {
	const mounts = [
		['/bench-docs/', docsDir],
		['/bench-peer/', join(root, 'bench', 'peer')],
		['/node_modules/pdfjs-dist/', join(root, 'node_modules', 'pdfjs-dist')],
		['/node_modules/pdf-lib/', join(root, 'node_modules', 'pdf-lib')]
	];
	const server = createServer((req, res) => {
		const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
		let file = null;
		for (const [prefix, dir] of mounts) {
			if (path.startsWith(prefix)) file = inside(dir, path.slice(prefix.length));
		}
		if (!file) {
			file = inside(webRoot, path);
			if (!file || !existsSync(file) || statSync(file).isDirectory()) {
				file = join(webRoot, 'index.html');
			}
		}
		if (!file || !existsSync(file) || statSync(file).isDirectory()) {
			res.writeHead(404).end('not found');
			return;
		}
		res.writeHead(200, {
			'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
			'Content-Length': statSync(file).size,
			'Cache-Control': 'no-store'
		});
		createReadStream(file).pipe(res);
	});
	return new Promise((ok) => {
		server.listen(0, '127.0.0.1', () => {
			const { port } = server.address();
			ok({ url: `http://127.0.0.1:${port}`, close: () => new Promise((d) => server.close(d)) });
		});
	});
}

/**
 * The race track every benchmark runs on: this server over the web build
 * (`VANTIR_WEB_OUT`, `build` by default) and Debian's Chromium, both sides of
 * a race in the same browser.
 */
export async function startBench({ root, docsDir, webRoot }) {
	const { chromium } = await import('@playwright/test');
	const web = webRoot ?? resolve(root, process.env.VANTIR_WEB_OUT ?? 'build');
	const server = await startServer({ root, webRoot: web, docsDir: docsDir ?? web });
	const browser = await chromium.launch({
		executablePath: '/usr/bin/chromium',
		args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking']
	});
	return { server, browser };
}
