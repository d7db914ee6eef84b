// Word conversion through the real HTTP route of the services started as
// `make run-web` starts them: the time from the request of
// POST /functions/pdf-to-docx (the call the editor's Word export makes) to
// the whole .docx answer, on Debian r-doc-pdf's R-intro (113 pages) and the
// R reference manual (2,415 pages). Each answer is checked as a document: a
// sound zip, one body, a page per PDF page, and the words of the first and
// the last page present.
//
// The race: LibreOffice converting the same PDF with the same import filter
// and the same export filter in one process, as a user would by hand
// (`soffice --convert-to docx`), with a fresh profile each time like each of
// our converter processes. Both sides do the whole file's import and export;
// ours also splits it into pages and joins them (that is what keeps each
// page a Word page), the peer lays every page on one Word page. It runs on
// both documents, side by side in one run: runs alternate (ours, the peer,
// ours, ...), and the machine's load average is printed with each. The
// ratio printed is our median over the peer's (the goal: at most 1.5).
//
// BENCH_RUNS (default 3) runs of R-intro a side; BENCH_WORD_MANUAL_RUNS
// (default 1) of the manual; BENCH_WORD_DOCS=intro|manual limits the set;
// BENCH_WORD_ARGS adds options to the services' command line (e.g.
// "--docx-parallel 4 --docx-batch 8", to compare settings); BENCH_WORD_PEER=0
// leaves the peer out.
import { spawn, execFileSync } from 'node:child_process';
import { startServices } from '../tools/local-services.mjs';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const MANUAL_RUNS = Number(process.env.BENCH_WORD_MANUAL_RUNS ?? 1);
const MANUALS = ['/usr/share/R/doc/manual', '/usr/share/doc/r-doc-pdf/manual'];
const find = (name) => MANUALS.map((d) => join(d, name)).find((p) => existsSync(p));

const load = () =>
	loadavg()
		.map((n) => n.toFixed(1))
		.join(' ');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];

// The route's answer, with no client time-out (the manual takes minutes).
function convert(port, pdf) {
	const body = JSON.stringify({ pdf_data: pdf.toString('base64') });
	return new Promise((ok, fail) => {
		const req = http.request(
			{
				host: '127.0.0.1',
				port,
				path: '/functions/pdf-to-docx',
				// A connection of its own: an idle kept one may be closed by then.
				agent: false,
				method: 'POST',
				headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) }
			},
			(res) => {
				const parts = [];
				res.on('data', (d) => parts.push(d));
				res.on('end', () => ok({ status: res.statusCode, body: Buffer.concat(parts) }));
			}
		);
		req.setTimeout(0);
		req.on('error', fail);
		req.end(body);
	});
}

function peerConvert(file, dir) {
	const started = performance.now();
	execFileSync(
		'soffice',
		[
			`-env:UserInstallation=file://${join(dir, 'profile')}`,
			'--headless',
			'--norestore',
			'--nologo',
			'--infilter=writer_pdf_import',
			'--convert-to',
			'docx:MS Word 2007 XML',
			'--outdir',
			join(dir, 'out'),
			file
		],
		{ stdio: 'ignore', env: { ...process.env, TMPDIR: dir } }
	);
	const seconds = (performance.now() - started) / 1000;
	const name = file
		.split('/')
		.pop()
		.replace(/\.pdf$/, '.docx');
	return { seconds, docx: readFileSync(join(dir, 'out', name)) };
}

const sh = (command) => execFileSync('bash', ['-c', command], { maxBuffer: 1 << 30 }).toString();

// Words of five letters or more on PDF page n.
function pageWords(file, n) {
	const text = sh(`pdftotext -f ${n} -l ${n} '${file}' -`);
	return [...new Set(text.match(/[A-Za-z]{5,}/g) ?? [])];
}

// Counts of `patterns` in the document's body and its text (every run's
// text, joined without spaces: runs break words), read in one streamed pass:
// a long document's body is several hundred megabytes of XML.
function scanBody(file, patterns) {
	return new Promise((ok, fail) => {
		const unzip = spawn('unzip', ['-p', file, 'word/document.xml'], {
			stdio: ['ignore', 'pipe', 'ignore']
		});
		const counts = Object.fromEntries(patterns.map((p) => [p, 0]));
		const texts = [];
		let rest = '';
		const take = (data, final) => {
			// Up to the last '<' (or all at the end): no tag is split.
			const end = final ? data.length : data.lastIndexOf('<');
			const part = data.slice(0, Math.max(end, 0));
			for (const p of patterns) {
				for (let at = part.indexOf(p); at !== -1; at = part.indexOf(p, at + 1)) counts[p]++;
			}
			for (const m of part.matchAll(/<w:t(?: [^>]*)?>([^<]*)/g))
				texts.push(m[1].replace(/\s/g, ''));
			return data.slice(part.length);
		};
		unzip.stdout.setEncoding('utf8');
		unzip.stdout.on('data', (chunk) => (rest = take(rest + chunk, false)));
		unzip.on('error', fail);
		unzip.on('close', () => {
			take(rest, true);
			ok({ counts, text: texts.join('') });
		});
	});
}

// The document as Word would take it: a sound zip, one body, its pages,
// paragraphs, and how many of the first and last page's words its
// text holds.
async function inspect(docx, pdf, pages, dir) {
	const file = join(dir, 'check.docx');
	writeFileSync(file, docx);
	const sound = (() => {
		try {
			sh(`unzip -tq '${file}'`);
			return true;
		} catch {
			return false;
		}
	})();
	if (!sound) return { sound };
	const { counts, text } = await scanBody(file, [
		'<w:body>',
		'<w:sectPr',
		'w:type="page"',
		'<w:p>',
		'<w:p '
	]);
	const found = (words) => words.filter((w) => text.includes(w)).length / Math.max(words.length, 1);
	return {
		sound,
		bodies: counts['<w:body>'],
		sections: counts['<w:sectPr'],
		// Each page ends in a page break or in a section's end (a section
		// a page when the pages' sizes are kept).
		pages: counts['w:type="page"'] + counts['<w:sectPr'],
		paragraphs: counts['<w:p>'] + counts['<w:p '],
		mib: docx.length / 1048576,
		first: found(pageWords(pdf, 1)),
		last: found(pageWords(pdf, pages))
	};
}

const show = (r) =>
	`zip ${r.sound ? 'sound' : 'BROKEN'}, ${r.bodies} body, ${r.sections} section, ${r.pages} pages, ` +
	`${r.paragraphs} paragraphs, ${r.mib?.toFixed(1)} MiB, ` +
	`words of page 1 ${(100 * r.first).toFixed(0)} %, of the last page ${(100 * r.last).toFixed(0)} %`;

const docs = [
	{
		key: 'intro',
		file: find('R-intro.pdf'),
		runs: RUNS,
		peer: process.env.BENCH_WORD_PEER !== '0'
	},
	{
		key: 'manual',
		file: find('refman.pdf') ?? find('fullrefman.pdf'),
		runs: MANUAL_RUNS,
		peer: process.env.BENCH_WORD_PEER !== '0'
	}
].filter(
	(d) => !process.env.BENCH_WORD_DOCS || process.env.BENCH_WORD_DOCS.split(',').includes(d.key)
);

const work = mkdtempSync(join(tmpdir(), 'vantir-bench-word-'));
const services = await startServices({
	dataDir: join(work, 'data'),
	port: 0,
	extraArgs: (process.env.BENCH_WORD_ARGS ?? '').split(' ').filter(Boolean)
});
try {
	for (const doc of docs) {
		if (!doc.file) {
			console.log(`${doc.key}: r-doc-pdf is not installed (tools/setup.sh installs it)`);
			continue;
		}
		const pdf = readFileSync(doc.file);
		const pages = Number(/Pages:\s+(\d+)/.exec(sh(`pdfinfo '${doc.file}'`))[1]);
		console.log(`${doc.file}: ${pages} pages`);
		const ours = [];
		const peer = [];
		for (let run = 0; run < doc.runs; run++) {
			const before = load();
			const started = performance.now();
			const res = await convert(services.port, pdf);
			const seconds = (performance.now() - started) / 1000;
			ours.push(seconds);
			console.log(
				`  ours  run ${run + 1}: ${seconds.toFixed(1)} s, status ${res.status}, load ${before} -> ${load()}`
			);
			if (res.status === 200)
				console.log(`    ${show(await inspect(res.body, doc.file, pages, work))}`);
			else console.log(`    ${res.body.toString().trim()}`);
			if (doc.peer) {
				const dir = mkdtempSync(join(work, 'peer-'));
				const pbefore = load();
				const p = peerConvert(doc.file, dir);
				peer.push(p.seconds);
				console.log(
					`  peer  run ${run + 1}: ${p.seconds.toFixed(1)} s (LibreOffice, one process), load ${pbefore} -> ${load()}`
				);
				console.log(`    ${show(await inspect(p.docx, doc.file, pages, dir))}`);
				rmSync(dir, { recursive: true, force: true });
			}
		}
		console.log(
			`  median: ours ${median(ours).toFixed(1)} s` +
				(peer.length
					? `, LibreOffice in one process ${median(peer).toFixed(1)} s, ` +
						`ratio ${(median(ours) / median(peer)).toFixed(2)}`
					: '')
		);
	}
} finally {
	await services.stop();
	rmSync(work, { recursive: true, force: true });
}
