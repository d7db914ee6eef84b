// End to end in the real window: open a PDF from the home page, draw a stroke,
// export the annotated PDF through export_file. The native save dialog is
// answered by the test host's scripted services; the written file is checked
// with qpdf and poppler.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync } from 'node:fs';
import { rm, stat } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startProgram, serviceLog, tempDir, TESTHOST } from './support/host.mjs';

const run = promisify(execFile);
const FIXTURE = resolve('tests/fixtures/generated/three-pages.pdf');
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const LETTER_WIDTH = 612;

let program;
let session;
let work;
let savePath;
let logPath;

before(async () => {
	if (!existsSync(FIXTURE)) await run('node', ['tests/fixtures/make-fixtures.mjs']);
	work = await tempDir();
	savePath = join(work, 'saved', 'three-pages_annotated.pdf');
	await run('mkdir', ['-p', join(work, 'saved')]);
	logPath = join(work, 'services.jsonl');
	program = await startProgram({
		binary: TESTHOST,
		env: { VANTIR_TEST_SAVE_PATH: savePath, VANTIR_TEST_SERVICES_LOG: logPath }
	});
	session = program.session;
});
after(async () => {
	await program?.stop();
	if (work) await rm(work, { recursive: true, force: true });
});

async function waitUntil(body, what, timeout = 30000) {
	return session.waitFor(body, { timeout, what });
}

// A pen stroke through page-unit points, as real pointer input on the drawing layer.
async function drawThrough(points) {
	const canvas = await session.find('canvas.drawing-canvas');
	const { value: box } = await session.evaluate(
		`const r = document.querySelector('canvas.drawing-canvas').getBoundingClientRect();
		 return { width: r.width, height: r.height };`
	);
	const scale = box.width / LETTER_WIDTH;
	const at = ({ x, y }) => ({
		type: 'pointerMove',
		duration: 50,
		origin: { [ELEMENT]: canvas },
		x: Math.round(x * scale - box.width / 2),
		y: Math.round(y * scale - box.height / 2)
	});
	const moves = [];
	for (let i = 1; i < points.length; i++) {
		const [a, b] = [points[i - 1], points[i]];
		for (let k = 1; k <= 8; k++) {
			moves.push(at({ x: a.x + ((b.x - a.x) * k) / 8, y: a.y + ((b.y - a.y) * k) / 8 }));
		}
	}
	await session.actions([
		{
			type: 'pointer',
			id: 'mouse',
			parameters: { pointerType: 'mouse' },
			actions: [
				at(points[0]),
				{ type: 'pointerDown', button: 0 },
				...moves,
				{ type: 'pointerUp', button: 0 }
			]
		}
	]);
}

async function clickButton(label) {
	await session.click(await session.find(`button[aria-label="${label}"]`));
}

test('a drawn stroke is exported through the native save dialog', async () => {
	// Open the document through the home page's own file input.
	await waitUntil(`return !!document.querySelector('input[type="file"]')`, 'the home page');
	const input = await session.find('input[type="file"]');
	await session.sendKeys(input, FIXTURE);
	await waitUntil(
		`return document.querySelector('[data-testid="total-pages"]')?.textContent === '3' &&
		        !!document.querySelector('canvas.drawing-canvas')?.getBoundingClientRect().width`,
		'the document shows'
	);

	await clickButton('Pencil tool');
	await drawThrough([
		{ x: 100, y: 100 },
		{ x: 300, y: 180 },
		{ x: 420, y: 320 }
	]);
	const strokes = await waitUntil(
		`const current = JSON.parse(localStorage.getItem('vantirpdf_current_pdf') || 'null');
		 if (!current) return null;
		 const map = JSON.parse(localStorage.getItem('vantirpdf_drawings_' + current.pdfKey) || '{}');
		 return (map['1'] || []).length ? map['1'] : null;`,
		'the stroke is stored'
	);
	assert.equal(strokes.length, 1);
	assert.ok(strokes[0].points.length >= 3);

	await clickButton('Export options');
	const entries = await session.findAll('[role="menuitem"]');
	let clicked = false;
	for (const entry of entries) {
		const { value: text } = await session.evaluate(`return arguments[0].textContent.trim()`, {
			[ELEMENT]: entry
		});
		if (text === 'Export as PDF') {
			await session.click(entry);
			clicked = true;
			break;
		}
	}
	assert.ok(clicked, 'no "Export as PDF" entry');

	for (let i = 0; i < 300 && !existsSync(savePath); i++) await sleep(100);
	// Let the write finish.
	let size = -1;
	for (let i = 0; i < 50; i++) {
		const now = (await stat(savePath)).size;
		if (now > 0 && now === size) break;
		size = now;
		await sleep(100);
	}

	const dialogs = (await serviceLog(logPath)).filter((c) => c.call === 'save_dialog');
	assert.equal(dialogs.length, 1);
	assert.deepEqual(
		{ ...dialogs[0], pattern: undefined },
		{
			call: 'save_dialog',
			defaultFilename: 'three-pages_annotated.pdf',
			filterName: 'PDF Documents',
			extension: 'pdf',
			pattern: undefined
		}
	);
	assert.equal(dialogs[0].pattern, '*.[pP][dD][fF]');

	const check = await run('qpdf', ['--check', savePath]);
	assert.match(check.stdout, /No syntax or stream encoding errors found/);
	const info = await run('pdfinfo', [savePath]);
	assert.match(info.stdout, /^Pages:\s+3$/m);
	// Only the annotated first page carries the merged picture.
	const images = await run('pdfimages', ['-list', savePath]);
	const pages = images.stdout
		.split('\n')
		.slice(2)
		.filter(Boolean)
		.map((line) => Number(line.trim().split(/\s+/)[0]));
	assert.deepEqual([...new Set(pages)], [1]);

	// The editor is still open on the same document.
	assert.equal(
		await session.execute(
			`return document.querySelector('[data-testid="total-pages"]')?.textContent ?? null`
		),
		'3'
	);
});
