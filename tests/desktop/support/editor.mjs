// Steps the desktop journeys share: open the fixture from the home page,
// draw a pen stroke with real pointer input, click a control like a user.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

const run = promisify(execFile);
export const FIXTURE = resolve('tests/fixtures/generated/three-pages.pdf');
export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const LETTER_WIDTH = 612;

export async function ensureFixture() {
	if (!existsSync(FIXTURE)) await run('node', ['tests/fixtures/make-fixtures.mjs']);
}

// A pen stroke through page-unit points, as real pointer input on the drawing layer.
export async function drawThrough(session, points) {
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

// Clicks like a user; a toast that still covers the spot is waited out.
export async function clickWhenFree(session, element) {
	for (let attempt = 0; ; attempt++) {
		try {
			return await session.click(element);
		} catch (error) {
			if (attempt >= 100 || error.value?.error !== 'element click intercepted') throw error;
			await sleep(100);
		}
	}
}

/** The element whose trimmed text is `text`, among those `css` matches. */
export async function byText(session, css, text) {
	for (const element of await session.findAll(css)) {
		const own = await session.execute(`return arguments[0].textContent.trim()`, {
			[ELEMENT]: element
		});
		if (own === text) return element;
	}
	assert.fail(`no ${css} reading "${text}"`);
}

export async function clickButton(session, label) {
	await clickWhenFree(session, await session.find(`button[aria-label="${label}"]`));
}

// Home page → file input → page view → one pencil stroke, stored.
export async function openAndDraw(session) {
	await session.waitFor(`return !!document.querySelector('input[type="file"]')`, {
		timeout: 30000,
		what: 'the home page'
	});
	await session.sendKeys(await session.find('input[type="file"]'), FIXTURE);
	await session.waitFor(
		`return document.querySelector('[data-testid="total-pages"]')?.textContent === '3' &&
		        !!document.querySelector('canvas.drawing-canvas')?.getBoundingClientRect().width`,
		{ timeout: 30000, what: 'the document shows' }
	);
	await clickButton(session, 'Pencil tool');
	await drawThrough(session, [
		{ x: 100, y: 100 },
		{ x: 300, y: 180 },
		{ x: 420, y: 320 }
	]);
	const strokes = await waitForStoredStrokes(session, 'the stroke is stored');
	assert.equal(strokes.length, 1);
	assert.ok(strokes[0].points.length >= 3);
}

// The strokes stored for page 1 of the open document, once there are any.
export async function waitForStoredStrokes(session, what) {
	return session.waitFor(
		`const current = JSON.parse(localStorage.getItem('vantirpdf_current_pdf') || 'null');
		 if (!current) return null;
		 const map = JSON.parse(localStorage.getItem('vantirpdf_drawings_' + current.pdfKey) || '{}');
		 return (map['1'] || []).length ? map['1'] : null;`,
		{ timeout: 30000, what }
	);
}
