// Merging two 1,000-page documents, and the R reference manual with its full
// twin (2 × 2,415 real pages): our page-operations page (files picked,
// "Merge & Download PDF" clicked, clock stopped at the download) beside
// pdf-lib's bare copyPages on the same bytes in the same Chromium. Both keep
// the strip order A1..An B1..Bn and copy pages without redrawing them.
import { existsSync, readFileSync, symlinkSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeFixtures } from '../tests/fixtures/make-fixtures.mjs';
import { longDocument } from './lib/big-docs.mjs';
import { fmt, median } from './lib/bench-host.mjs';
import { startBench } from './lib/server.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const docsDir = await makeFixtures();
const a = await longDocument(docsDir, 1000, 'Alpha');
const b = await longDocument(docsDir, 1000, 'Beta');
const MANUALS = '/usr/share/R/doc/manual';
const real = ['refman.pdf', 'fullrefman.pdf'];
const haveReal = real.every((name) => existsSync(join(MANUALS, name)));
if (haveReal) {
	for (const name of real) {
		if (!existsSync(join(docsDir, name))) symlinkSync(join(MANUALS, name), join(docsDir, name));
	}
} else {
	console.log(`(${MANUALS} missing: tools/setup.sh installs r-doc-pdf)`);
}
const { server, browser } = await startBench({ root, docsDir });

async function timeOurs(a, b, pages) {
	const context = await browser.newContext({ acceptDownloads: true });
	const page = await context.newPage();
	page.on('worker', () => {});
	await page.goto(`${server.url}/modify-pdf`);
	await page.getByTestId('modify-file-input').setInputFiles([join(docsDir, a), join(docsDir, b)]);
	await page.getByText(`Pages (${pages})`).waitFor({ timeout: 120_000 });
	const downloading = page.waitForEvent('download', { timeout: 300_000 });
	const start = Date.now();
	await page.getByRole('button', { name: 'Merge & Download PDF' }).click();
	const download = await downloading;
	const ms = Date.now() - start;
	const size = readFileSync(await download.path()).length;
	const heap = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? 0);
	await context.close();
	return { ms, size, heap };
}

async function timePeer(a, b) {
	const context = await browser.newContext();
	const page = await context.newPage();
	await page.goto(
		`${server.url}/bench-peer/pdflib-merge.html?doc=/bench-docs/${a}&doc=/bench-docs/${b}`
	);
	await page.waitForFunction(() => window.__bench?.done, null, { timeout: 300_000 });
	const result = await page.evaluate(() => window.__bench);
	await context.close();
	return result;
}

async function race(a, b, pages, runs) {
	const ours = [];
	const peer = [];
	let last;
	let peerLast;
	for (let i = 0; i < runs; i++) {
		last = await timeOurs(a, b, pages);
		ours.push(last.ms);
		peerLast = await timePeer(a, b);
		peer.push(peerLast.ms);
	}
	const mb = (n) => `${(n / 1048576).toFixed(1)} MiB`;
	console.log(`merge ${a} + ${b} (${pages.toLocaleString('en')} pages, ${runs} runs each)`);
	console.log(
		`  ours (click to download, pages copied per source): ${fmt(median(ours))}, result ${mb(last.size)}, JS heap after ${mb(last.heap)}`
	);
	console.log(
		`  pdf-lib copyPages alone (load, copy, save):       ${fmt(median(peer))}, result ${mb(peerLast.bytes)}`
	);
	console.log(`  ratio ours / peer: ${(median(ours) / median(peer)).toFixed(2)}`);
}

try {
	await race(a, b, 2000, RUNS);
	// Real manuals take some 20 s a merge: one run each.
	if (haveReal) await race(real[0], real[1], 4830, 1);
	console.log(
		'  made equal: same two files, same page order, same pdf-lib version; ours also reads the picked files and hands the download over'
	);
} finally {
	await browser.close();
	await server.close();
}
