import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import JSZip from 'jszip';
import {
	addArrowAnnotation,
	addStampAnnotation,
	addStickyNote,
	addTextAnnotation,
	arrowAnnotations,
	drawingPaths,
	stampAnnotations,
	stickyNotes,
	textAnnotations
} from '$lib/stores/annotations';
import { addDrawingPath } from '$lib/stores/strokeHistory';
import { pdfState } from '$lib/stores/document';
import { setCurrentPDF } from '$lib/stores/autosave';
import { toastStore } from '$lib/stores/toastStore';
import { stampCatalogue } from '$lib/annotations/stampCatalogue';
import {
	documentNameFor,
	defaultVPDFFilename,
	exportCurrentPDFAsVPDF,
	importVPDFFile,
	VPDFExporter
} from '$lib/utils/project-file/vpdf';
import { readBlobBytes } from '$lib/utils/blobBytes';
import {
	hostileProjects,
	legacyScriptProject,
	tinyPdf,
	zipEntries
} from '../../../../tests/fixtures/make-vpdf-fixtures.mjs';
import { arrow, stroke } from '../../../../tests/support/records';

interface HostileProject {
	file: string;
	bytes: Uint8Array;
	message?: string;
	prefix?: string;
}

let pdfBytes: Uint8Array;
let hostile: HostileProject[];

beforeAll(async () => {
	pdfBytes = new Uint8Array(await tinyPdf());
	hostile = await hostileProjects();
});

afterEach(() => {
	toastStore.clearAll();
	vi.useRealTimers();
});

const snapshotStores = () =>
	JSON.stringify([
		get(drawingPaths),
		get(textAnnotations),
		get(stickyNotes),
		get(stampAnnotations),
		get(arrowAnnotations)
	]);

const snapshotStorage = () =>
	JSON.stringify(
		Object.keys(localStorage)
			.sort()
			.map((k) => [k, localStorage.getItem(k)])
	);

function annotate(): void {
	addDrawingPath(stroke([10, 10, 0.5], [100, 10, 1]));
	addDrawingPath(
		stroke([1, 2, 1], [3, 4, 1], { tool: 'highlight', color: '#FFEB3B', pageNumber: 3 })
	);
	addTextAnnotation({
		id: 'text_1_a',
		pageNumber: 1,
		x: 100,
		y: 40,
		text: 'Hello\nworld',
		fontSize: 36,
		color: '#EF4444',
		fontFamily: 'ReenieBeanie, cursive',
		width: 300,
		height: 120,
		relativeX: 0.2,
		relativeY: 0.05,
		relativeWidth: 0.6,
		relativeHeight: 0.15
	});
	addStickyNote({
		id: 'sticky-note-1-b',
		pageNumber: 2,
		x: 5,
		y: 6,
		text: 'note',
		fontSize: 24,
		fontFamily: 'ReenieBeanie, cursive',
		backgroundColor: '#FFF59D',
		width: 180,
		height: 110,
		relativeX: 0.01,
		relativeY: 0.0075,
		relativeWidth: 0.36,
		relativeHeight: 0.1375
	});
	addStampAnnotation({
		id: 'stamp-1-c',
		pageNumber: 2,
		x: 10,
		y: 20,
		stampId: 'heart',
		width: 32,
		height: 32,
		size: 48,
		rotation: 345,
		relativeX: 0.02,
		relativeY: 0.025,
		relativeSize: 0.096
	});
	addArrowAnnotation(
		arrow({ id: 'arrow-1-d', pageNumber: 3, relativeY2: 0.0625, stroke: '#2D3748', strokeWidth: 3 })
	);
}

const indent = (text: string, spaces: number) =>
	text
		.split('\n')
		.map((line, i) => (i === 0 ? line : ' '.repeat(spaces) + line))
		.join('\n');

describe('project file round trip', () => {
	it('writes both entries in order with the exact annotations text, and reads them back', async () => {
		vi.useFakeTimers({ toFake: ['Date'] });
		vi.setSystemTime(new Date(Date.UTC(2025, 9, 24, 13, 45)));
		setCurrentPDF('report.pdf', pdfBytes.length);
		pdfState.update((s) => ({ ...s, totalPages: 3 }));
		annotate();

		const bytes = (await exportCurrentPDFAsVPDF(pdfBytes, 'report.pdf', true)) as Uint8Array;
		const zip = await JSZip.loadAsync(bytes);
		expect(Object.keys(zip.files)).toEqual(['original.pdf', 'annotations.json']);
		// DEFLATE on both entries (method 8 in the central directory).
		for (const name of ['original.pdf', 'annotations.json']) {
			const data = (zip.files[name] as unknown as { _data: { compression: { magic: string } } })
				._data;
			expect(data.compression.magic).toBe('\x08\x00');
		}
		expect(new Uint8Array(await zip.files['original.pdf'].async('uint8array'))).toEqual(pdfBytes);

		const text = await zip.files['annotations.json'].async('string');
		const catalogue = indent(JSON.stringify(stampCatalogue, null, 2), 4);
		expect(text).toBe(`{
  "drawings": {
    "1": [
      {
        "tool": "pencil",
        "color": "#2D3748",
        "lineWidth": 2,
        "points": [
          {
            "x": 10,
            "y": 10,
            "pressure": 0.5
          },
          {
            "x": 100,
            "y": 10,
            "pressure": 1
          }
        ]
      }
    ],
    "3": [
      {
        "tool": "highlight",
        "color": "#FFEB3B",
        "lineWidth": 2,
        "points": [
          {
            "x": 1,
            "y": 2,
            "pressure": 1
          },
          {
            "x": 3,
            "y": 4,
            "pressure": 1
          }
        ]
      }
    ]
  },
  "textAnnotations": {
    "1": [
      {
        "id": "text_1_a",
        "x": 100,
        "y": 40,
        "text": "Hello\\nworld",
        "fontSize": 36,
        "color": "#EF4444",
        "fontFamily": "ReenieBeanie, cursive",
        "relativeX": 0.2,
        "relativeY": 0.05,
        "width": 300,
        "height": 120,
        "relativeWidth": 0.6,
        "relativeHeight": 0.15
      }
    ]
  },
  "stickyNotes": {
    "2": [
      {
        "id": "sticky-note-1-b",
        "x": 5,
        "y": 6,
        "text": "note",
        "fontSize": 24,
        "fontFamily": "ReenieBeanie, cursive",
        "backgroundColor": "#FFF59D",
        "width": 180,
        "height": 110,
        "relativeX": 0.01,
        "relativeY": 0.0075,
        "relativeWidth": 0.36,
        "relativeHeight": 0.1375
      }
    ]
  },
  "stamps": {
    "2": [
      {
        "id": "stamp-1-c",
        "x": 10,
        "y": 20,
        "stampId": "heart",
        "size": 48,
        "rotation": 345,
        "relativeX": 0.02,
        "relativeY": 0.025,
        "relativeSize": 0.096,
        "width": 32,
        "height": 32
      }
    ]
  },
  "arrows": {
    "3": [
      {
        "id": "arrow-1-d",
        "x1": 0,
        "y1": 0,
        "x2": 50,
        "y2": 50,
        "stroke": "#2D3748",
        "strokeWidth": 3,
        "arrowHead": true,
        "relativeX1": 0,
        "relativeY1": 0,
        "relativeX2": 0.1,
        "relativeY2": 0.0625
      }
    ]
  },
  "metadata": {
    "version": "1.0",
    "created": ${Date.UTC(2025, 9, 24, 13, 45)},
    "appVersion": "2.7.0",
    "totalPages": 3,
    "stamps": ${catalogue},
    "originalFilename": "report.pdf",
    "originalSize": ${pdfBytes.length}
  }
}`);

		// Whatever was saved for the same document is replaced by the file's content.
		const key = `report.pdf_${pdfBytes.length}`;
		localStorage.setItem(`vantirpdf_text_annotations_${key}`, '{"9":[{"id":"old"}]}');
		setCurrentPDF('other.pdf', 1);
		expect(get(textAnnotations)).toEqual({});

		const result = await importVPDFFile(new File([bytes as BlobPart], 'report_annotated.vpdf'));
		expect(result.success).toBe(true);
		if (!result.success) return;
		expect(result.pdfFile.name).toBe('report.pdf');
		expect(result.pdfFile.type).toBe('application/pdf');
		expect(new Uint8Array(await readBlobBytes(result.pdfFile))).toEqual(pdfBytes);

		const text1 = get(textAnnotations)[1][0];
		// Text boxes come back at their size, so their lines break where they did.
		expect(text1).toEqual({
			id: 'text_1_a',
			x: 100,
			y: 40,
			text: 'Hello\nworld',
			fontSize: 36,
			color: '#EF4444',
			fontFamily: 'ReenieBeanie, cursive',
			relativeX: 0.2,
			relativeY: 0.05,
			width: 300,
			height: 120,
			relativeWidth: 0.6,
			relativeHeight: 0.15,
			pageNumber: 1
		});
		expect(get(stickyNotes)[2][0]).toMatchObject({ width: 180, height: 110, pageNumber: 2 });
		expect(get(stampAnnotations)[2][0]).toMatchObject({ stampId: 'heart', rotation: 345 });
		expect(get(arrowAnnotations)[3][0]).toMatchObject({ relativeX2: 0.1, pageNumber: 3 });
		expect(get(drawingPaths)[3][0]).toEqual({
			tool: 'highlight',
			color: '#FFEB3B',
			lineWidth: 2,
			points: [
				{ x: 1, y: 2, pressure: 1 },
				{ x: 3, y: 4, pressure: 1 }
			],
			pageNumber: 3
		});
		expect(JSON.parse(localStorage.getItem(`vantirpdf_text_annotations_${key}`)!)).toEqual({
			1: [text1]
		});
		expect(get(toastStore).map((t) => [t.type, t.title, t.message])).toEqual([
			['success', 'VPDF Imported', 'Loaded report.pdf with all annotations restored']
		]);
	});

	it('writes only annotated pages, and empty groups still import', async () => {
		setCurrentPDF('sparse.pdf', pdfBytes.length);
		addDrawingPath({
			tool: 'pencil',
			color: '#000000',
			lineWidth: 2,
			points: [
				{ x: 0, y: 0, pressure: 1 },
				{ x: 1, y: 1, pressure: 1 }
			],
			pageNumber: 12
		});
		const bytes = (await exportCurrentPDFAsVPDF(pdfBytes, 'sparse.pdf', true)) as Uint8Array;
		const zip = await JSZip.loadAsync(bytes);
		const data = JSON.parse(await zip.files['annotations.json'].async('string'));
		expect(Object.keys(data.drawings)).toEqual(['12']);
		for (const m of ['textAnnotations', 'stickyNotes', 'stamps', 'arrows'])
			expect(data[m]).toEqual({});
		const result = await importVPDFFile(new File([bytes as BlobPart], 'sparse.vpdf'));
		expect(result.success).toBe(true);
		expect(get(drawingPaths)[12]).toHaveLength(1);
	});

	it('refuses to write without a document', async () => {
		await expect(new VPDFExporter().exportToVPDF()).rejects.toThrow(
			'No original PDF loaded. Please set the PDF data first.'
		);
	});
});

describe('project file import refuses hostile files', () => {
	it('reports each check with its message, in order, and touches nothing', async () => {
		setCurrentPDF('keep.pdf', 10);
		addTextAnnotation({
			id: 'text_9_z',
			pageNumber: 1,
			x: 1,
			y: 2,
			text: 'keep me',
			fontSize: 24,
			color: '#000000',
			fontFamily: 'ReenieBeanie, cursive',
			width: 200,
			height: 80,
			relativeX: 0,
			relativeY: 0,
			relativeWidth: 0,
			relativeHeight: 0
		});
		// Annotations saved under the key the hostile files would claim.
		localStorage.setItem('vantirpdf_stamp_annotations_fixture.pdf_0', '{"1":[{"id":"s"}]}');
		const stores = snapshotStores();
		const storage = snapshotStorage();

		const seen: string[] = [];
		for (const p of hostile) {
			toastStore.clearAll();
			const result = await importVPDFFile(new File([p.bytes as BlobPart], p.file));
			expect(result, p.file).toEqual({ success: false });
			const toasts = get(toastStore);
			expect(toasts, p.file).toHaveLength(1);
			expect(toasts[0].type).toBe('error');
			expect(toasts[0].title).toBe('Import Failed');
			const message = toasts[0].message!.replace(/^Could not load \.vpdf file: /, '');
			if (p.message !== undefined) expect(message, p.file).toBe(p.message);
			else expect(message.startsWith(p.prefix!), `${p.file}: ${message}`).toBe(true);
			seen.push(p.file);
			expect(snapshotStores(), p.file).toBe(stores);
			expect(snapshotStorage(), p.file).toBe(storage);
		}
		expect(seen).toHaveLength(hostile.length);
	});

	it("files the annotations under the PDF's real length, whatever the metadata says", async () => {
		const pdf = await tinyPdf('Sized');
		const json = JSON.stringify({
			drawings: {},
			textAnnotations: { 1: [{ id: 'text_1_a', x: 1, y: 2, text: 'sized' }] },
			stickyNotes: {},
			stamps: {},
			arrows: {},
			metadata: { originalFilename: 'sized.pdf', originalSize: 12 }
		});
		const bytes = zipEntries([
			{ name: 'original.pdf', data: pdf },
			{ name: 'annotations.json', data: json }
		]);
		const result = await importVPDFFile(new File([bytes as BlobPart], 'sized.vpdf'));
		expect(result.success).toBe(true);
		expect(localStorage.getItem(`vantirpdf_text_annotations_sized.pdf_${pdf.length}`)).toContain(
			'sized'
		);
		expect(localStorage.getItem('vantirpdf_text_annotations_sized.pdf_12')).toBeNull();
	});

	it('opens legacy stamp markup as data only, keeping it for the image path', async () => {
		const bytes = await legacyScriptProject();
		const result = await importVPDFFile(new File([bytes as BlobPart], 'legacy.vpdf'));
		expect(result.success).toBe(true);
		const stamp = get(stampAnnotations)[1][0];
		expect(stamp.stampId).toBeUndefined();
		expect(stamp.stamp).toContain('<script>');
	});
});

describe('project file import is lenient where the format is', () => {
	async function importJson(annotations: Record<string, unknown>) {
		const json = JSON.stringify({
			drawings: {},
			textAnnotations: {},
			stickyNotes: {},
			stamps: {},
			arrows: {},
			metadata: { originalFilename: 'lenient.pdf' },
			...annotations
		});
		const bytes = zipEntries([
			{ name: 'original.pdf', data: pdfBytes },
			{ name: 'annotations.json', data: json }
		]);
		toastStore.clearAll();
		return importVPDFFile(new File([bytes as BlobPart], 'lenient.vpdf'));
	}
	const good = {
		stroke: { tool: 'pencil', color: '#000000', lineWidth: 2, points: [{ x: 1, y: 2 }] },
		text: { id: 'text_1_a', x: 1, y: 2, text: 'kept' },
		arrow: { id: 'arrow-1-a', relativeX1: 0, relativeY1: 0, relativeX2: 1, relativeY2: 1 }
	};

	it.each([
		// [what the file holds, records left out]
		[
			'a null number (NaN written by JSON)',
			{ drawings: { 1: [{ ...good.stroke, lineWidth: null }] } },
			0
		],
		['a null text-box position', { textAnnotations: { 1: [{ ...good.text, x: null }] } }, 0],
		['records on page member "0"', { drawings: { 0: [good.stroke, good.stroke] } }, 2],
		['a page member that is no number', { arrows: { first: [good.arrow] } }, 1],
		['a page that is not a list', { arrows: { 1: { ...good.arrow } } }, 1],
		[
			'a text that is not text',
			{ textAnnotations: { 1: [{ ...good.text, text: 42 }, good.text] } },
			1
		],
		[
			'stroke points that are no points',
			{ drawings: { 1: [{ ...good.stroke, points: 'M0 0' }] } },
			1
		],
		['a stamp with no picture', { stamps: { 1: [{ id: 's', relativeX: 0, relativeY: 0 }] } }, 1],
		['an arrow without its ends', { arrows: { 1: [{ id: 'a', stroke: '#000000' }] } }, 1],
		['a record that is no object', { stickyNotes: { 1: [7, null] } }, 2]
	])('accepts %s, leaving out %i', async (_what, annotations, leftOut) => {
		const result = await importJson(annotations);
		expect(result.success).toBe(true);
		const [toast] = get(toastStore);
		expect(toast.title).toBe('VPDF Imported');
		if (leftOut === 0) {
			expect(toast.message).toBe('Loaded lenient.pdf with all annotations restored');
		} else {
			const n = leftOut === 1 ? '1 annotation' : `${leftOut} annotations`;
			expect(toast.message).toBe(
				`Loaded lenient.pdf; ${n} that could not be drawn ${leftOut === 1 ? 'was' : 'were'} left out`
			);
		}
	});

	it('keeps what can be drawn: null fields dropped, new ids for notes and stamps without one', async () => {
		await importJson({
			drawings: { 1: [{ ...good.stroke, lineWidth: null }] },
			textAnnotations: { 2: [{ ...good.text, x: null, relativeX: 0.5 }] },
			stickyNotes: { 1: [{ x: 1, y: 2, text: 'no id', relativeX: 0, relativeY: 0 }] },
			stamps: { 3: [{ stampId: 'star', relativeX: 0.1, relativeY: 0.2, relativeSize: 0.05 }] }
		});
		expect(get(drawingPaths)[1]).toEqual([
			{ tool: 'pencil', color: '#000000', points: [{ x: 1, y: 2 }], pageNumber: 1 }
		]);
		expect(get(textAnnotations)[2]).toEqual([
			{ id: 'text_1_a', y: 2, text: 'kept', relativeX: 0.5, pageNumber: 2 }
		]);
		expect(get(stickyNotes)[1][0].id).toMatch(/^sticky-note-\d+-[0-9a-z]{1,9}$/);
		expect(get(stampAnnotations)[3][0].id).toMatch(/^stamp-\d+-[0-9a-z]{1,9}$/);
		expect(get(stampAnnotations)[3][0]).toMatchObject({ stampId: 'star', pageNumber: 3 });
	});
});

describe('names', () => {
	it.each([
		['report.pdf', 'report_annotated_20251024T1345.vpdf'],
		['a.pdf.pdf', 'a.pdf_annotated_20251024T1345.vpdf'],
		['Report.PDF', 'Report.PDF_annotated_20251024T1345.vpdf'],
		['.pdf', 'document_annotated_20251024T1345.vpdf'],
		['', 'document_annotated_20251024T1345.vpdf']
	])('default project name for %j is %j', (name, expected) => {
		expect(defaultVPDFFilename(name, new Date(Date.UTC(2025, 9, 24, 13, 45, 59)))).toBe(expected);
	});

	it.each([
		['contract', 'x.vpdf', 'contract.pdf'],
		['Contract.PDF', 'x.vpdf', 'Contract.PDF'],
		['', 'Report.VPDF', 'Report.pdf'],
		[undefined, 'Report.VPDF', 'Report.pdf'],
		[undefined, '.vpdf', 'document.pdf'],
		[undefined, 'notes', 'notes.pdf'],
		[undefined, '', 'document.pdf']
	])('document name from %j and %j is %j', (original, project, expected) => {
		expect(documentNameFor(original, project)).toBe(expected);
	});
});
