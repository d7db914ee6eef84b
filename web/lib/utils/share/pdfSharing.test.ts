// The sharing service through the real Appwrite SDK, with the network
// scripted: what the SDK sends is what a backend would receive.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { Client } from 'appwrite';
import { APPWRITE, SITE_ORIGIN } from '$lib/config';
import { arrowAnnotations, drawingPaths, textAnnotations } from '$lib/stores/annotations';
import { pdfState } from '$lib/stores/document';
import { setCurrentPDF } from '$lib/stores/autosave';
import { type TextAnnotation } from '$lib/annotations';
import { toastStore } from '$lib/stores/toastStore';
import { PasswordUtils } from '$lib/utils/share/passwordUtils';
import { LINK_FETCH_MESSAGES, type ShareOptions } from '$lib/utils/share/shareRecord';
import { VPDFExporter } from '$lib/utils/project-file/vpdf';
import { readBlobBytes } from '$lib/utils/blobBytes';
import {
	BACKEND_SETTINGS,
	collectAllAnnotations,
	configurationError,
	fetchLinkedPDF,
	PDFSharingService
} from './pdfSharing';
import { tinyPdf } from '../../../../tests/fixtures/make-vpdf-fixtures.mjs';
import {
	clearAnnotations,
	SHARE_REFUSALS,
	SHARE_TOKEN as TOKEN,
	sharedPDF,
	stroke as strokeFrom
} from '../../../../tests/support/records';

interface Sent {
	url: URL;
	method: string;
	headers: Record<string, string>;
	body: unknown;
}

const json = (value: unknown, status = 200) =>
	new Response(JSON.stringify(value), {
		status,
		headers: { 'content-type': 'application/json' }
	});

/** Replaces the network with `answer`, keeping every request the page makes. */
function scriptNetwork(answer: (req: Sent) => Response | Promise<Response>): Sent[] {
	const sent: Sent[] = [];
	vi.stubGlobal('fetch', async (input: string | URL, init: RequestInit = {}) => {
		const req: Sent = {
			url: new URL(String(input), 'http://page.test/'),
			method: (init.method ?? 'GET').toUpperCase(),
			headers: { ...(init.headers as Record<string, string>) },
			body: init.body
		};
		sent.push(req);
		return answer(req);
	});
	return sent;
}

const endpointPath = (path: string) => new URL(APPWRITE.endpoint + path).pathname;
const FILES_PATH = endpointPath(`/storage/buckets/${APPWRITE.storageBucketId}/files`);
const DOCUMENTS_PATH = endpointPath(
	`/databases/${APPWRITE.databaseId}/collections/${APPWRITE.sharedPdfsCollectionId}/documents`
);
const EXECUTIONS_PATH = endpointPath(`/functions/${APPWRITE.shareLookupFunctionId}/executions`);

/** A backend that stores uploads (chunked or not) and records. */
function fakeBackend(opts: { refuseDocument?: boolean } = {}) {
	const uploads = new Map<string, Uint8Array[]>();
	const records: Record<string, unknown>[] = [];
	const sent = scriptNetwork(async (req) => {
		if (req.method === 'POST' && req.url.pathname === FILES_PATH) {
			const form = req.body as FormData;
			const id = req.headers['x-appwrite-id'] ?? String(form.get('fileId'));
			const chunk = new Uint8Array(await readBlobBytes(form.get('file') as File));
			uploads.set(id, [...(uploads.get(id) ?? []), chunk]);
			return json({ $id: id, name: (form.get('file') as File).name });
		}
		if (req.method === 'POST' && req.url.pathname === DOCUMENTS_PATH) {
			if (opts.refuseDocument) {
				return json(
					{
						message: 'Invalid document structure: unknown attribute',
						code: 400,
						type: 'document_invalid_structure',
						version: '1.8.0'
					},
					400
				);
			}
			const body = JSON.parse(String(req.body)) as { documentId: string; data: object };
			records.push({ $id: body.documentId, ...body.data });
			return json({ $id: body.documentId, ...body.data }, 201);
		}
		return json({ message: 'Route not found', code: 404, type: 'general_route_not_found' }, 404);
	});
	const uploaded = (id: string) => {
		const parts = uploads.get(id) ?? [];
		const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
		let at = 0;
		for (const p of parts) {
			out.set(p, at);
			at += p.length;
		}
		return out;
	};
	return { sent, records, uploaded };
}

// Every toast shown during a test, also those that expired before
// the test looked (a slow machine can take longer than an info's 5 s).
let shown: [string, string, string | undefined][] = [];
let stopWatching = () => {};
const toasts = () => shown;
beforeEach(() => {
	shown = [];
	const seen = new Set<string>();
	stopWatching = toastStore.subscribe((list) => {
		for (const t of list) {
			if (seen.has(t.id)) continue;
			seen.add(t.id);
			shown.push([t.type, t.title, t.message]);
		}
	});
});
afterEach(() => stopWatching());

const stroke = strokeFrom([10, 10, 0.5], [40, 30, 0.5], { lineWidth: 3 });
const textBox = (id: string, pageNumber: number): TextAnnotation => ({
	id,
	pageNumber,
	x: 20,
	y: 20,
	text: 'hello',
	fontSize: 16,
	color: '#000000',
	fontFamily: 'ReenieBeanie, cursive',
	width: 100,
	height: 30,
	relativeX: 0.1,
	relativeY: 0.1,
	relativeWidth: 0.2,
	relativeHeight: 0.05
});

const OPTIONS: ShareOptions = { isPublic: true, viewOnly: false, allowDownloading: true };

let pdfBytes: Uint8Array;
beforeAll(async () => {
	pdfBytes = new Uint8Array(await tinyPdf());
});

beforeEach(() => {
	setCurrentPDF('Lecture.pdf', pdfBytes.length);
	clearAnnotations();
	pdfState.update((s) => ({ ...s, totalPages: 0 }));
});

afterEach(() => {
	vi.unstubAllGlobals();
	toastStore.clearAll();
});

describe('sharePDF', () => {
	it('uploads the project file and writes the record of the share', async () => {
		drawingPaths.set({ 1: [stroke] });
		textAnnotations.set({ 2: [textBox('text-1', 2)] });
		const backend = fakeBackend();
		const file = new File([pdfBytes as BlobPart], 'Lecture.pdf', { type: 'application/pdf' });

		const result = await PDFSharingService.sharePDF(file, 'Lecture.pdf', {
			...OPTIONS,
			password: '  open sesame ',
			expiresInDays: 30,
			maxDownloads: 3
		});

		expect(result.success).toBe(true);
		if (!result.success) return;
		expect(result.shareId).toMatch(/^[0-9a-f]{20}$/);
		expect(result.shareUrl).toBe(`${SITE_ORIGIN}/shared/${result.shareId}`);

		const [upload, create] = backend.sent;
		expect(backend.sent).toHaveLength(2);
		expect(upload.headers['X-Appwrite-Project']).toBe(APPWRITE.projectId);
		const form = upload.body as FormData;
		expect(String(form.get('fileId'))).toMatch(/^[0-9a-f]{20}$/);
		expect(String(form.get('fileId'))).not.toBe(result.shareId);
		const sentFile = form.get('file') as File;
		expect(sentFile.name).toBe('Lecture.vpdf');
		expect(create.headers['content-type']).toBe('application/json');

		const record = backend.records[0] as Record<string, unknown>;
		const fileId = String(form.get('fileId'));
		const projectBytes = backend.uploaded(fileId);
		expect(record).toMatchObject({
			filename: 'Lecture.pdf',
			original_filename: 'Lecture.pdf',
			file_id: fileId,
			file_size: projectBytes.length,
			mime_type: 'application/x-vpdf',
			page_count: 1,
			share_token: result.shareId,
			uploaded_by: result.shareId,
			is_public: true,
			description: 'VPDF with 2 annotations',
			tags: ['annotated', 'vpdf'],
			max_downloads: 3,
			view_only: false,
			allow_downloading: true,
			download_count: 0
		});
		expect(record.$id).not.toBe(result.shareId);
		expect(record.password_salt).toMatch(/^[0-9a-f]{32}$/);
		expect(record.password_hash).toMatch(/^[0-9a-f]{64}$/);
		expect(
			await PasswordUtils.verifyPassword(
				'open sesame',
				String(record.password_hash),
				String(record.password_salt)
			)
		).toBe(true);
		expect(JSON.stringify(record)).not.toContain('open sesame');
		const expiresIn =
			Date.parse(String(record.expires_at)) - Date.parse(String(record.uploaded_at));
		expect(Math.abs(expiresIn - 30 * 86_400_000)).toBeLessThanOrEqual(3_600_000);

		// The upload is a project file of this PDF and these annotations.
		const back = await VPDFExporter.importFromVPDF(
			new File([projectBytes as BlobPart], 'Lecture.vpdf')
		);
		expect(new Uint8Array(await readBlobBytes(back.pdfFile))).toEqual(pdfBytes);
		expect(back.annotations.drawings['1']).toHaveLength(1);
		expect(back.annotations.textAnnotations['2'][0].text).toBe('hello');
		expect(back.annotations.metadata.originalFilename).toBe('Lecture.pdf');

		expect(toasts()).toEqual([
			['info', 'Sharing PDF', 'Uploading PDF and annotations...'],
			['success', 'PDF Shared', 'Your PDF has been shared successfully!']
		]);
	});

	it('writes no password, expiry or limit for a blank password and no options', async () => {
		const backend = fakeBackend();
		const file = new File([pdfBytes as BlobPart], 'x.pdf');
		pdfState.update((s) => ({ ...s, totalPages: 4 }));
		const result = await PDFSharingService.sharePDF(file, 'x.pdf', {
			isPublic: false,
			password: '   ',
			viewOnly: true
		});
		expect(result.success).toBe(true);
		const record = backend.records[0];
		for (const key of ['password_hash', 'password_salt', 'expires_at', 'max_downloads']) {
			expect(record).not.toHaveProperty(key);
		}
		expect(record).toMatchObject({
			is_public: false,
			view_only: true,
			allow_downloading: true,
			page_count: 4,
			description: 'Shared VPDF',
			tags: ['shared', 'vpdf']
		});
	});

	it('hands a project file over one chunk to the SDK whole, and its chunks join to the same bytes', async () => {
		// The SDK uploads in 5 MiB chunks; a smaller chunk size makes the same
		// path quick to run here.
		const chunk = 64 * 1024;
		const savedChunkSize = Client.CHUNK_SIZE;
		Client.CHUNK_SIZE = chunk;
		try {
			// Random bytes do not compress: the project file stays over two chunks.
			const big = new Uint8Array(150 * 1024);
			big.set(pdfBytes);
			for (let at = pdfBytes.length; at < big.length; at += 65_536) {
				crypto.getRandomValues(big.subarray(at, Math.min(at + 65_536, big.length)));
			}
			const backend = fakeBackend();
			const result = await PDFSharingService.sharePDF(
				new File([big], 'big.pdf'),
				'big.pdf',
				OPTIONS
			);
			expect(result.success).toBe(true);

			const uploads = backend.sent.filter((r) => r.url.pathname === FILES_PATH);
			expect(uploads).toHaveLength(3);
			const fileId = String((uploads[0].body as FormData).get('fileId'));
			const total = backend.uploaded(fileId).length;
			expect(uploads.map((u) => u.headers['content-range'])).toEqual([
				`bytes 0-${chunk - 1}/${total}`,
				`bytes ${chunk}-${2 * chunk - 1}/${total}`,
				`bytes ${2 * chunk}-${total - 1}/${total}`
			]);
			expect(uploads.map((u) => u.headers['x-appwrite-id'])).toEqual([undefined, fileId, fileId]);
			expect(backend.records[0]).toMatchObject({ file_id: fileId, file_size: total });

			const back = await VPDFExporter.importFromVPDF(
				new File([backend.uploaded(fileId) as BlobPart], 'big.vpdf')
			);
			expect(new Uint8Array(await readBlobBytes(back.pdfFile))).toEqual(big);
		} finally {
			Client.CHUNK_SIZE = savedChunkSize;
		}
	});

	it('reports a refused record with the backend text and keeps the uploaded file', async () => {
		const backend = fakeBackend({ refuseDocument: true });
		const result = await PDFSharingService.sharePDF(
			new File([pdfBytes as BlobPart], 'a.pdf'),
			'a.pdf',
			OPTIONS
		);
		expect(result).toEqual({
			success: false,
			error: 'Invalid document structure: unknown attribute'
		});
		expect(backend.sent.map((r) => r.url.pathname)).toEqual([FILES_PATH, DOCUMENTS_PATH]);
		expect(toasts().at(-1)).toEqual([
			'error',
			'Sharing Failed',
			'Invalid document structure: unknown attribute'
		]);
	});

	it('fetches a linked document through the relay when its server refuses the page', async () => {
		const link = 'https://docs.example.org/paper.pdf';
		const backend = fakeBackend();
		const fallback = globalThis.fetch;
		vi.stubGlobal('fetch', async (input: string | URL, init?: RequestInit) => {
			if (String(input) === link) throw new TypeError('Failed to fetch');
			if (String(input) === '/api/proxy-pdf') {
				return json({ success: true, data: Buffer.from(pdfBytes).toString('base64') });
			}
			return fallback(input, init);
		});
		const result = await PDFSharingService.sharePDF(link, 'paper.pdf', OPTIONS);
		expect(result.success).toBe(true);
		const fileId = String(backend.records[0].file_id);
		const back = await VPDFExporter.importFromVPDF(
			new File([backend.uploaded(fileId) as BlobPart], 'paper.vpdf')
		);
		expect(new Uint8Array(await readBlobBytes(back.pdfFile))).toEqual(pdfBytes);
	});

	it('fails with the link message, and calls no backend, when a link cannot be fetched', async () => {
		const sent = scriptNetwork(async (req) => {
			if (req.url.pathname === '/api/proxy-pdf')
				return new Response('Bad gateway', { status: 502 });
			throw new TypeError('Failed to fetch');
		});
		const result = await PDFSharingService.sharePDF(
			'https://docs.example.org/paper.pdf',
			'paper.pdf',
			OPTIONS
		);
		expect(result).toEqual({ success: false, error: LINK_FETCH_MESSAGES.cors });
		expect(sent.map((r) => r.url.pathname)).toEqual(['/paper.pdf', '/api/proxy-pdf']);
		expect(toasts().at(-1)).toEqual(['error', 'Sharing Failed', LINK_FETCH_MESSAGES.cors]);
	});
});

describe('fetchLinkedPDF', () => {
	const LINK = 'https://docs.example.org/a.pdf';
	const pdfBase64 = () => Buffer.from(pdfBytes).toString('base64');
	type Step = () => Response;
	const cases: [string, Step | 'network', Step | 'network', string | 'pdf'][] = [
		['direct answer', () => new Response(pdfBytes as BlobPart), 'network', 'pdf'],
		[
			'empty direct answer, relay answers',
			() => new Response(''),
			() => json({ success: true, data: pdfBase64() }),
			'pdf'
		],
		[
			'direct 404, relay answers',
			() => new Response('gone', { status: 404 }),
			() => json({ success: true, data: pdfBase64() }),
			'pdf'
		],
		['refused by CORS, relay 502', 'network', () => new Response('', { status: 502 }), 'cors'],
		[
			'direct 403, relay 502',
			() => new Response('', { status: 403 }),
			() => new Response('bad gateway', { status: 502 }),
			LINK_FETCH_MESSAGES.notResponding
		],
		[
			'direct 403, relay timed out',
			() => new Response('', { status: 403 }),
			() => new Response('upstream timeout', { status: 504 }),
			LINK_FETCH_MESSAGES.timeout
		],
		[
			'direct 403, relay says no',
			() => new Response('', { status: 403 }),
			() => json({ success: false, error: 'blocked' }),
			LINK_FETCH_MESSAGES.other
		],
		[
			'direct 403, relay answers something that is not a PDF',
			() => new Response('', { status: 403 }),
			() => json({ success: true, data: Buffer.from('<html>').toString('base64') }),
			LINK_FETCH_MESSAGES.other
		],
		[
			'direct 403, relay answers 3 bytes',
			() => new Response('', { status: 403 }),
			() => json({ success: true, data: Buffer.from('%PD').toString('base64') }),
			LINK_FETCH_MESSAGES.other
		],
		['both unreachable', 'network', 'network', LINK_FETCH_MESSAGES.cors]
	];

	it.each(cases)('%s', async (_label, direct, relay, outcome) => {
		const sent: [string, RequestInit | undefined][] = [];
		const fake = (async (input: string, init?: RequestInit) => {
			sent.push([input, init]);
			const step = input === LINK ? direct : relay;
			if (step === 'network') throw new TypeError('Failed to fetch');
			return step();
		}) as unknown as typeof fetch;
		const attempt = fetchLinkedPDF(LINK, fake);
		if (outcome === 'pdf') {
			expect(await attempt).toEqual(pdfBytes);
		} else {
			await expect(attempt).rejects.toThrow(
				outcome === 'cors' ? LINK_FETCH_MESSAGES.cors : outcome
			);
		}
		expect(sent[0]).toEqual([
			LINK,
			{
				method: 'GET',
				headers: { Accept: 'application/pdf,*/*', 'Cache-Control': 'no-cache' },
				mode: 'cors',
				credentials: 'omit'
			}
		]);
		if (sent.length > 1) {
			expect(sent[1]).toEqual([
				'/api/proxy-pdf',
				{
					method: 'POST',
					headers: { 'Content-Type': 'application/json' },
					body: JSON.stringify({ url: LINK })
				}
			]);
		}
	});
});

describe('getSharedPDF', () => {
	const view = sharedPDF();
	const execution = (status: string, responseBody: string) =>
		json({ $id: 'exec-1', status, responseStatusCode: 200, responseBody });

	it('sends the token and the password as typed, and leaves out a missing password', async () => {
		const sent = scriptNetwork(() =>
			execution('completed', JSON.stringify({ success: false, errorType: 'PASSWORD_REQUIRED' }))
		);
		await PDFSharingService.getSharedPDF(TOKEN);
		await PDFSharingService.getSharedPDF(TOKEN, ' pw ');
		expect(sent.map((r) => [r.method, r.url.pathname])).toEqual([
			['POST', EXECUTIONS_PATH],
			['POST', EXECUTIONS_PATH]
		]);
		const bodies = sent.map((r) => JSON.parse(String(r.body)));
		expect(bodies[0]).toEqual({ body: JSON.stringify({ shareToken: TOKEN }), async: false });
		expect(JSON.parse(bodies[1].body)).toEqual({ shareToken: TOKEN, password: ' pw ' });
	});

	it('hands over the share and the address of its project file', async () => {
		scriptNetwork(() =>
			execution(
				'completed',
				JSON.stringify({ success: true, sharedPDF: view, vpdfUrl: 'http://b.test/v1/f?token=t' })
			)
		);
		expect(await PDFSharingService.getSharedPDF(TOKEN, 'pw')).toEqual({
			success: true,
			sharedPDF: view,
			vpdfUrl: 'http://b.test/v1/f?token=t'
		});
	});

	it.each([
		...SHARE_REFUSALS,
		[
			{ errorType: 'SHARE_EXPIRED', expiresAt: '2026-01-05T12:00:00.000Z' },
			`This shared PDF expired on ${new Date('2026-01-05T12:00:00.000Z').toLocaleDateString()}. Please request a new share link.`
		]
	])('refusal %j', async (refusal, message) => {
		scriptNetwork(() => execution('completed', JSON.stringify({ success: false, ...refusal })));
		expect(await PDFSharingService.getSharedPDF(TOKEN)).toEqual({
			success: false,
			error: message,
			errorType: refusal.errorType
		});
		expect(get(toastStore)).toEqual([]);
	});

	it.each([
		['a failed execution', () => execution('failed', ''), 'the share lookup ended as failed'],
		['a body that is not JSON', () => execution('completed', '<html>'), 'other than JSON'],
		[
			'an unknown refusal',
			() => execution('completed', JSON.stringify({ success: false, errorType: 'NOPE' })),
			'unknown refusal NOPE'
		],
		[
			'a request the lookup refused',
			() => execution('completed', JSON.stringify({ success: false, error: 'shareToken missing' })),
			'shareToken missing'
		],
		[
			'a share without its address',
			() => execution('completed', JSON.stringify({ success: true, sharedPDF: view })),
			'incomplete share'
		],
		[
			'a backend error',
			() => json({ message: 'Function not found', code: 404, type: 'function_not_found' }, 404),
			'Function not found'
		],
		[
			'an unreachable backend',
			() => {
				throw new TypeError('Failed to fetch');
			},
			'Failed to fetch'
		]
	])('%s is a failure without a kind', async (_label, answer, text) => {
		scriptNetwork(answer);
		const result = await PDFSharingService.getSharedPDF(TOKEN);
		expect(result.success).toBe(false);
		if (result.success) return;
		expect(result.errorType).toBeUndefined();
		expect(result.error).toMatch(/^Unable to load shared PDF: /);
		expect(result.error).toContain(text);
		expect(get(toastStore)).toEqual([]);
	});
});

describe('collectAllAnnotations', () => {
	it('lists strokes, text boxes, notes, stamps and arrows in that order, by page', () => {
		drawingPaths.set({ 1: [stroke, stroke], 3: [{ ...stroke, pageNumber: 3 }] });
		textAnnotations.set({ 2: [textBox('t-2', 2)], 1: [textBox('t-1', 1)] });
		arrowAnnotations.set({
			1: [{ id: 'a-1', pageNumber: 1 } as unknown as never]
		});
		const list = collectAllAnnotations();
		expect(list.map((e) => [e.type, e.pageNumber, e.id])).toEqual([
			['drawing', 1, 'path_1_0'],
			['drawing', 1, 'path_1_1'],
			['drawing', 3, 'path_3_0'],
			['text', 1, 't-1'],
			['text', 2, 't-2'],
			['arrow', 1, 'a-1']
		]);
		expect(list[3].data).toBe(get(textAnnotations)[1][0]);
	});
});

describe('configurationError', () => {
	const complete = BACKEND_SETTINGS;
	const missing = complete.map(
		([name, value], i) => [name, i === 1 || i === 4 ? '' : value] as const
	);
	const site = 'https://vantirpdf.example';
	const text =
		'Missing required Appwrite environment variables: PUBLIC_APPWRITE_PROJECT_ID, PUBLIC_APPWRITE_SHARED_PDFS_COLLECTION_ID. Application cannot start without proper Appwrite configuration.';
	it.each([
		[
			'complete settings on the public site',
			complete,
			{ host: 'vantirpdf.example', protocol: 'https:' },
			null
		],
		[
			'missing settings on the public site',
			missing,
			{ host: 'vantirpdf.example', protocol: 'https:' },
			text
		],
		[
			'missing settings in the desktop program',
			missing,
			{ host: 'localhost', protocol: 'vantir-app:' },
			text
		],
		[
			'complete settings in the desktop program',
			complete,
			{ host: 'localhost', protocol: 'vantir-app:' },
			null
		],
		[
			'missing settings on a development host',
			missing,
			{ host: '127.0.0.1:5173', protocol: 'http:' },
			null
		],
		['missing settings without a page', missing, undefined, null]
	] as const)('%s', (_label, settings, page, expected) => {
		expect(configurationError(settings, page, site)).toBe(expected);
	});
});
