#!/usr/bin/env node
// Builds the index behind the local search stand-in: every PDF that Debian's
// documentation packages left under /usr/share/doc (gzip-compressed or not)
// is copied, uncompressed, to <out>/docs/, and <out>/index.json lists its
// title, page count, size, date, package and text (pdfinfo / pdftotext).
// Skips all work while the set of source files is unchanged.
//
// usage: node tools/build-search-index.mjs [--out DIR] [--source DIR]
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
	existsSync,
	mkdirSync,
	readdirSync,
	readFileSync,
	realpathSync,
	renameSync,
	rmSync,
	statSync,
	writeFileSync
} from 'node:fs';
import { basename, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gunzipSync } from 'node:zlib';

/**
 * Every *.pdf and *.pdf.gz below `dir`, sorted. Symbolic links are followed
 * (documentation packages install manuals as links into their program's own
 * folders): each document is listed once, under the first path that leads to
 * it; links that lead nowhere or back into a folder being walked are passed
 * over.
 */
function findPdfs(dir) {
	const found = [];
	const seenFiles = new Set();
	const walking = new Set();
	const walk = (folder) => {
		let real;
		try {
			real = realpathSync(folder);
		} catch {
			return;
		}
		if (walking.has(real)) return; // a loop
		walking.add(real);
		let entries;
		try {
			entries = readdirSync(folder, { withFileTypes: true });
		} catch {
			entries = [];
		}
		entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
		for (const entry of entries) {
			const path = join(folder, entry.name);
			let isDirectory = entry.isDirectory();
			let isFile = entry.isFile();
			if (entry.isSymbolicLink()) {
				try {
					const target = statSync(path);
					isDirectory = target.isDirectory();
					isFile = target.isFile();
				} catch {
					continue; // dangling
				}
			}
			if (isDirectory) {
				walk(path);
			} else if (isFile && /\.pdf(\.gz)?$/i.test(entry.name)) {
				let key;
				try {
					key = realpathSync(path);
				} catch {
					continue;
				}
				if (seenFiles.has(key)) continue;
				seenFiles.add(key);
				found.push(path);
			}
		}
		walking.delete(real);
	};
	walk(dir);
	return found.sort();
}

function run(command, argv) {
	return execFileSync(command, argv, { encoding: 'utf8', maxBuffer: 256 << 20 });
}

/** pdfinfo's "Key: value" lines as a record. */
function pdfInfo(file) {
	const info = {};
	for (const line of run('pdfinfo', ['-isodates', '-enc', 'UTF-8', file]).split('\n')) {
		const m = /^([A-Za-z ]+):\s*(.*)$/.exec(line);
		if (m) info[m[1].trim()] = m[2].trim();
	}
	return info;
}

/** Builds (or keeps) the index of `source` in `out`; gives the number of documents, or -1 when unchanged. */
export function buildSearchIndex({ source = '/usr/share/doc', out = 'out/search-index' } = {}) {
	source = resolve(source);
	out = resolve(out);
	const sources = findPdfs(source);
	const fingerprint = createHash('sha256')
		.update(
			sources.map((f) => `${f}\t${statSync(f).size}\t${statSync(f).mtimeMs}`).join('\n') + '\nv2'
		)
		.digest('hex');
	const stampFile = join(out, 'sources.sha256');
	if (existsSync(stampFile) && readFileSync(stampFile, 'utf8') === fingerprint) return -1;

	// Built aside and moved in place at the end, so that runs starting the
	// services side by side never see (or remove) each other's half-built index.
	const finished = out;
	out = `${finished}.building-${process.pid}`;
	rmSync(out, { recursive: true, force: true });
	mkdirSync(join(out, 'docs'), { recursive: true });
	const entries = [];
	const used = new Set();
	for (const file of sources) {
		const rel = relative(source, file);
		const pkg = rel.split('/')[0];
		const bytes = file.endsWith('.gz') ? gunzipSync(readFileSync(file)) : readFileSync(file);
		if (bytes.subarray(0, 5).toString('latin1') !== '%PDF-') continue; // e.g. a ".pdf.db" file
		// One flat folder: the package name keeps equal file names apart.
		let name = `${pkg}-${basename(file).replace(/\.gz$/i, '')}`.replace(/[^A-Za-z0-9._-]/g, '_');
		while (used.has(name)) name = `x${name}`;
		used.add(name);
		const copy = join(out, 'docs', name);
		writeFileSync(copy, bytes);
		let info, text;
		try {
			info = pdfInfo(copy);
			text = run('pdftotext', ['-enc', 'UTF-8', '-q', copy, '-']);
		} catch (err) {
			console.warn(`search index: skipped ${file}: ${err.message}`);
			rmSync(copy);
			continue;
		}
		const firstLine =
			text
				.split('\n')
				.map((line) => line.trim())
				.find((line) => line.length > 2)
				?.slice(0, 120) ?? '';
		text = text.replace(/\s+/g, ' ').trim();
		const date = /^\d{4}-\d{2}-\d{2}/.exec(info.CreationDate ?? '')?.[0] ?? '';
		entries.push({
			file: name,
			title: info.Title || firstLine || name,
			pages: Number(info.Pages) || 0,
			size: bytes.length,
			date,
			package: pkg,
			text
		});
	}
	writeFileSync(join(out, 'index.json'), JSON.stringify({ documents: entries }));
	writeFileSync(join(out, 'sources.sha256'), fingerprint);
	rmSync(finished, { recursive: true, force: true });
	try {
		renameSync(out, finished);
	} catch {
		// Another run moved its equal index in first.
		rmSync(out, { recursive: true, force: true });
	}
	return entries.length;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
	const args = process.argv.slice(2);
	const option = (name, fallback) => {
		const at = args.indexOf(name);
		return at >= 0 && args[at + 1] ? args[at + 1] : fallback;
	};
	const out = option('--out', 'out/search-index');
	const count = buildSearchIndex({ source: option('--source', '/usr/share/doc'), out });
	if (count >= 0) console.log(`search index: ${count} PDF files in ${out}`);
}
