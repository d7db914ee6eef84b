import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { drawingPaths } from '$lib/stores/annotations';
import { getPdfKey } from '$lib/stores/document';
import { addDrawingPath } from '$lib/stores/strokeHistory';
import { setCurrentPDF } from '$lib/stores/autosave';
import { toastStore } from '$lib/stores/toastStore';
import { pageLoad } from '../../../../tests/support/stores';
import type { LookupResult } from '$lib/utils/share/pdfSharing';
import { exportCurrentPDFAsVPDF } from '$lib/utils/project-file/vpdf';
import { readBlobBytes } from '$lib/utils/blobBytes';
import {
	exportBaseName,
	LOOKUP_CALL_FAILED,
	openShare,
	PROCESS_FAILED,
	shareBadgeLine,
	sharePermissions
} from './sharedDocument';
import { tinyPdf } from '../../../../tests/fixtures/make-vpdf-fixtures.mjs';
import {
	SHARE_TOKEN as TOKEN,
	sharedPDF as share,
	stroke
} from '../../../../tests/support/records';

let pdfBytes: Uint8Array;
let project: Uint8Array;
beforeAll(async () => {
	pdfBytes = new Uint8Array(await tinyPdf());
	setCurrentPDF('sharer.pdf', 1);
	drawingPaths.set({
		2: [stroke([1, 2, 0.5], [3, 4, 0.5], { lineWidth: 3, pageNumber: 2 })]
	});
	project = (await exportCurrentPDFAsVPDF(pdfBytes, 'Lecture.pdf', true)) as Uint8Array;
	setCurrentPDF('other.pdf', 2);
});

afterEach(() => toastStore.clearAll());

const lookupAnswering = (answer: LookupResult) => vi.fn(async () => answer);
const found = (): LookupResult => ({
	success: true,
	sharedPDF: share(),
	vpdfUrl: 'http://backend.test/v1/file?token=t'
});

describe('openShare', () => {
	it.each([
		[
			'a protected share without a password',
			{ success: false, error: 'x', errorType: 'PASSWORD_REQUIRED' },
			{ kind: 'password', invalid: false }
		],
		[
			'a wrong password',
			{ success: false, error: 'x', errorType: 'INVALID_PASSWORD' },
			{ kind: 'password', invalid: true }
		],
		[
			'an unknown share',
			{ success: false, error: 'Share not found. …', errorType: 'SHARE_NOT_FOUND' },
			{ kind: 'error', message: 'Share not found. …' }
		],
		[
			'an exhausted share',
			{ success: false, error: 'Download limit reached. …', errorType: 'DOWNLOAD_LIMIT_EXCEEDED' },
			{ kind: 'error', message: 'Download limit reached. …' }
		],
		[
			'a failure without a message',
			{ success: false, error: '' },
			{ kind: 'error', message: 'Failed to load shared PDF' }
		]
	] as const)('%s', async (_label, answer, outcome) => {
		const fetchImpl = vi.fn();
		expect(
			await openShare(TOKEN, 'pw', {
				lookup: lookupAnswering(answer as LookupResult),
				fetchImpl
			})
		).toEqual(outcome);
		expect(fetchImpl).not.toHaveBeenCalled();
	});

	it('shows the general message when the lookup call itself throws', async () => {
		const lookup = vi.fn(async () => {
			throw new Error('boom');
		});
		expect(await openShare(TOKEN, undefined, { lookup })).toEqual({
			kind: 'error',
			message: LOOKUP_CALL_FAILED
		});
	});

	it.each([
		['a project file that cannot be fetched', () => new Response('gone', { status: 410 })],
		['a body that is no project file', () => new Response('<html>not a zip</html>')]
	])('%s fails to process', async (_label, answer) => {
		const loadAnnotations = vi.fn();
		expect(
			await openShare(TOKEN, undefined, {
				lookup: lookupAnswering(found()),
				fetchImpl: vi.fn(async () => answer()) as unknown as typeof fetch,
				loadAnnotations
			})
		).toEqual({ kind: 'error', message: PROCESS_FAILED });
		expect(loadAnnotations).not.toHaveBeenCalled();
	});

	it("keeps the share's annotations under the share's own key, beside the user's work on the file", async () => {
		pageLoad(); // the autosave writes what the recipient adds
		// The user's own stroke on the same file, made before the share arrives.
		const ownKey = `Lecture.pdf_${pdfBytes.length}`;
		const own = JSON.stringify({ 1: [stroke([5, 5, 1], [9, 9, 1])] });
		localStorage.setItem(`vantirpdf_drawings_${ownKey}`, own);
		const fetchImpl = vi.fn(async () => new Response(project as BlobPart));
		const lookup = lookupAnswering(found());
		const open = () =>
			openShare(TOKEN, ' pw ', { lookup, fetchImpl: fetchImpl as unknown as typeof fetch });
		const outcome = await open();
		expect(lookup).toHaveBeenCalledWith(TOKEN, ' pw ');
		expect(fetchImpl).toHaveBeenCalledWith('http://backend.test/v1/file?token=t');
		expect(outcome.kind).toBe('document');
		if (outcome.kind !== 'document') return;
		expect(outcome.share).toEqual(share());
		expect(outcome.document.name).toBe('Lecture.pdf');
		expect(new Uint8Array(await readBlobBytes(outcome.document))).toEqual(pdfBytes);
		expect(getPdfKey()).toBe(`shared_${TOKEN}`);
		expect(get(drawingPaths)[2]).toHaveLength(1);
		expect(localStorage.getItem(`vantirpdf_drawings_shared_${TOKEN}`)).toContain('"pencil"');
		expect(localStorage.getItem(`vantirpdf_drawings_${ownKey}`)).toBe(own);

		// What the recipient adds is still there when the share opens again.
		addDrawingPath(stroke([20, 20, 1], [40, 40, 1]));
		setCurrentPDF('other.pdf', 2);
		expect((await open()).kind).toBe('document');
		expect(getPdfKey()).toBe(`shared_${TOKEN}`);
		expect(get(drawingPaths)[1]).toHaveLength(1);
		expect(get(drawingPaths)[2]).toHaveLength(1);
		expect(localStorage.getItem(`vantirpdf_drawings_${ownKey}`)).toBe(own);
	});
});

describe('share badge and permissions', () => {
	it.each([
		[share(), 'Shared PDF • 2 pages • With annotations'],
		[
			share({ viewOnly: true, allowDownloading: false }),
			'Shared PDF • 2 pages • With annotations • View Only • No Downloads'
		],
		[
			share({ metadata: { fileSize: 1, pageCount: 7, hasAnnotations: false } }),
			'Shared PDF • 7 pages'
		]
	])('%#: %s', (s, line) => {
		expect(shareBadgeLine(s)).toBe(line);
	});

	it('allows downloads unless they are switched off, and edits unless view-only', () => {
		expect(sharePermissions(null)).toEqual({ viewOnly: false, downloadsAllowed: true });
		expect(sharePermissions(share({ allowDownloading: undefined as unknown as boolean }))).toEqual({
			viewOnly: false,
			downloadsAllowed: true
		});
		expect(sharePermissions(share({ viewOnly: true, allowDownloading: false }))).toEqual({
			viewOnly: true,
			downloadsAllowed: false
		});
	});

	it.each([
		['Report.pdf', 'Report'],
		['Report.PDF', 'Report'],
		['.pdf', 'shared-document'],
		['', 'shared-document'],
		[undefined, 'shared-document'],
		['notes.pdf.pdf', 'notes.pdf']
	])('exports of %j are named after %j', (name, base) => {
		expect(exportBaseName(name)).toBe(base);
	});
});
