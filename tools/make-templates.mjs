#!/usr/bin/env node
// Draws the four built-in templates as PDF files from their geometry:
//   ThreeThings    A4, 3 pages: a hand-lettered question beside an
//                  illustration and a numbered list of three entries
//   CollegeRuled   US Letter, 2 pages: 27 grey rules (224/255, 0.48 pt) from
//                  72 pt below the top every 24.75 pt and a red margin line
//                  (255,107,107; 0.84 pt) 90 pt from the left; then a page
//                  with only a Name and Date line
//   CollegeRuled2  US Letter: Name and Date line, red margin line, rules
//                  alternating darker and lighter
//   Cornell        A4: a frame with a narrow Cues column, a wide ruled Notes
//                  column and a Summary band across the bottom
// The output is byte-for-byte the same on every run (no dates, no ids), and
// is committed under web/static/templates/; a unit test keeps the two equal.
//   node tools/make-templates.mjs [--out DIR]
import { PDFDocument, StandardFonts, rgb } from 'pdf-lib';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const LETTER = [612, 792];
export const A4 = [595.32, 841.92];
export const TEMPLATE_NAMES = ['ThreeThings', 'CollegeRuled', 'CollegeRuled2', 'Cornell'];

const grey = (v) => rgb(v / 255, v / 255, v / 255);
const RULE_GREY = grey(224);
const MARGIN_RED = rgb(1, 107 / 255, 107 / 255);
const INK = rgb(0.22, 0.25, 0.32);
const SAGE = rgb(135 / 255, 169 / 255, 107 / 255);

/** Top-down y (distance from the top edge) to PDF's bottom-up y. */
const fromTop = (page, y) => page.getHeight() - y;

function hline(page, y, x1, x2, thickness, color) {
	page.drawLine({
		start: { x: x1, y: fromTop(page, y) },
		end: { x: x2, y: fromTop(page, y) },
		thickness,
		color
	});
}

function vline(page, x, y1, y2, thickness, color) {
	page.drawLine({
		start: { x, y: fromTop(page, y1) },
		end: { x, y: fromTop(page, y2) },
		thickness,
		color
	});
}

function nameAndDate(page, font, top) {
	const size = 12;
	page.drawText('Name', { x: 72, y: fromTop(page, top), size, font, color: INK });
	hline(page, top + 2, 110, 360, 0.6, INK);
	page.drawText('Date', { x: 390, y: fromTop(page, top), size, font, color: INK });
	hline(page, top + 2, 422, 540, 0.6, INK);
}

function collegeRuled(doc, fonts) {
	const page = doc.addPage(LETTER);
	for (let i = 0; i < 27; i++) hline(page, 72 + i * 24.75, 0, LETTER[0], 0.48, RULE_GREY);
	vline(page, 90, 0, LETTER[1], 0.84, MARGIN_RED);
	const second = doc.addPage(LETTER);
	nameAndDate(second, fonts.regular, 40);
}

function collegeRuled2(doc, fonts) {
	const page = doc.addPage(LETTER);
	nameAndDate(page, fonts.regular, 40);
	for (let i = 0, y = 84; y < LETTER[1] - 30; i++, y += 24) {
		hline(page, y, 0, LETTER[0], i % 2 === 0 ? 0.9 : 0.45, i % 2 === 0 ? grey(150) : grey(205));
	}
	vline(page, 90, 60, LETTER[1], 0.84, MARGIN_RED);
}

function cornell(doc, fonts) {
	const page = doc.addPage(A4);
	const [width, height] = A4;
	const left = 36;
	const right = width - 36;
	const top = 60;
	const bottom = height - 36;
	const cueRight = left + 150;
	const summaryTop = bottom - 150;
	page.drawText('Cornell Notes', {
		x: left,
		y: fromTop(page, 40),
		size: 16,
		font: fonts.bold,
		color: INK
	});
	page.drawRectangle({
		x: left,
		y: fromTop(page, bottom),
		width: right - left,
		height: bottom - top,
		borderColor: INK,
		borderWidth: 1.2
	});
	vline(page, cueRight, top, summaryTop, 1, INK);
	hline(page, summaryTop, left, right, 1.2, INK);
	page.drawText('Cues', {
		x: left + 10,
		y: fromTop(page, top + 22),
		size: 13,
		font: fonts.bold,
		color: INK
	});
	page.drawText('Notes', {
		x: cueRight + 10,
		y: fromTop(page, top + 22),
		size: 13,
		font: fonts.bold,
		color: INK
	});
	for (let y = top + 52; y < summaryTop - 8; y += 22)
		hline(page, y, cueRight + 6, right - 6, 0.4, RULE_GREY);
	page.drawText('Summary', {
		x: left + 10,
		y: fromTop(page, summaryTop + 22),
		size: 13,
		font: fonts.bold,
		color: INK
	});
}

/** A small line illustration in a box whose top-left corner is (x, y) from the top. */
function illustration(page, kind, x, y) {
	const at = (dx, dy) => ({ x: x + dx, y: fromTop(page, y + dy) });
	if (kind === 'cloud') {
		for (const [dx, dy, r] of [
			[30, 50, 22],
			[58, 38, 28],
			[88, 52, 22]
		]) {
			page.drawCircle({ ...at(dx, dy), size: r, borderColor: SAGE, borderWidth: 2 });
		}
		for (let i = 0; i < 4; i++)
			page.drawLine({
				start: at(30 + i * 18, 80),
				end: at(24 + i * 18, 100),
				thickness: 2,
				color: SAGE
			});
	} else if (kind === 'weights') {
		page.drawLine({ start: at(10, 60), end: at(110, 60), thickness: 3, color: SAGE });
		for (const dx of [14, 96])
			page.drawRectangle({
				...at(dx, 80),
				width: 10,
				height: 40,
				borderColor: SAGE,
				borderWidth: 2
			});
	} else {
		page.drawCircle({ ...at(60, 55), size: 24, borderColor: SAGE, borderWidth: 2 });
		for (let i = 0; i < 8; i++) {
			const a = (i * Math.PI) / 4;
			page.drawLine({
				start: at(60 + Math.cos(a) * 32, 55 + Math.sin(a) * 32),
				end: at(60 + Math.cos(a) * 44, 55 + Math.sin(a) * 44),
				thickness: 2,
				color: SAGE
			});
		}
	}
}

function threeThings(doc, fonts) {
	const pages = [
		{
			question: ['What is the one thing', 'overwhelming me right now?'],
			picture: 'cloud',
			answers: [
				'Too many deadlines at once',
				'Not knowing where to start',
				'Saying yes to everything'
			]
		},
		{
			question: ['What three things are causing', 'me the most stress?'],
			picture: 'weights',
			answers: []
		},
		{
			question: ['What three things could I do', 'today to make life easier?'],
			picture: 'sun',
			answers: []
		}
	];
	for (const { question, picture, answers } of pages) {
		const page = doc.addPage(A4);
		question.forEach((line, i) =>
			page.drawText(line, {
				x: 60,
				y: fromTop(page, 110 + i * 34),
				size: 26,
				font: fonts.script,
				color: INK
			})
		);
		illustration(page, picture, 430, 60);
		for (let n = 0; n < 3; n++) {
			const y = 260 + n * 170;
			page.drawText(`${n + 1}.`, {
				x: 60,
				y: fromTop(page, y),
				size: 24,
				font: fonts.script,
				color: SAGE
			});
			hline(page, y + 6, 95, A4[0] - 60, 0.8, grey(170));
			hline(page, y + 60, 95, A4[0] - 60, 0.8, grey(200));
			hline(page, y + 114, 95, A4[0] - 60, 0.8, grey(200));
			if (answers[n]) {
				page.drawText(answers[n], {
					x: 100,
					y: fromTop(page, y),
					size: 18,
					font: fonts.script,
					color: INK
				});
			}
		}
	}
}

const DRAWERS = {
	ThreeThings: threeThings,
	CollegeRuled: collegeRuled,
	CollegeRuled2: collegeRuled2,
	Cornell: cornell
};

/** The bytes of one template. */
export async function buildTemplate(name) {
	const doc = await PDFDocument.create({ updateMetadata: false });
	const fonts = {
		regular: await doc.embedFont(StandardFonts.Helvetica),
		bold: await doc.embedFont(StandardFonts.HelveticaBold),
		script: await doc.embedFont(StandardFonts.TimesRomanItalic)
	};
	DRAWERS[name](doc, fonts);
	return doc.save({ useObjectStreams: false });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
	const at = process.argv.indexOf('--out');
	const out = resolve(
		at > 0 ? process.argv[at + 1] : join(import.meta.dirname, '../web/static/templates')
	);
	mkdirSync(out, { recursive: true });
	for (const name of TEMPLATE_NAMES)
		writeFileSync(join(out, `${name}.pdf`), await buildTemplate(name));
	console.log(`templates written to ${out}`);
}
