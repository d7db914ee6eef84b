// The backend stand-in through the real Appwrite Web SDK, from Node (no
// browser): uploads, share records, the share lookup and what is refused.
import { test, expect } from '@playwright/test';
import { AppwriteException, Client, Databases, Functions, ID, Storage } from 'appwrite';
// The SDK as `npm install appwrite` gives it today: it sends every chunk
// after the first in parallel.
import * as sdk29 from 'appwrite29';
import { pbkdf2Sync, randomBytes } from 'node:crypto';
import { buildSetting } from './support/build-settings';
import { startServices } from './support/services';

const PROJECT = buildSetting('PUBLIC_APPWRITE_PROJECT_ID')!;
const DATABASE = buildSetting('PUBLIC_APPWRITE_DATABASE_ID')!;
const BUCKET = buildSetting('PUBLIC_APPWRITE_STORAGE_BUCKET_ID')!;
const COLLECTION = buildSetting('PUBLIC_APPWRITE_SHARED_PDFS_COLLECTION_ID')!;
const LOOKUP = buildSetting('PUBLIC_APPWRITE_SHARE_LOOKUP_FUNCTION_ID') ?? 'share-lookup';
const MiB = 1024 * 1024;

// The server closes a kept-alive connection after 2 s idle and says so in its
// Keep-Alive header; Node's client then keeps it 1 s. On a loaded machine the
// client can lag past that and reuse a connection the server already closed,
// before a byte of the request was read. Browsers retry such a request on a
// new connection; Node's fetch does not retry a POST, so these tests do what
// the browser does (only for a connection closed with nothing answered).
const plainFetch = globalThis.fetch;
async function browserLikeFetch(input: RequestInfo | URL, init?: RequestInit) {
	for (let attempt = 1; ; attempt++) {
		try {
			return await plainFetch(input, init);
		} catch (e) {
			const cause = (e as { cause?: { code?: string; socket?: { bytesRead?: number } } }).cause;
			// A large body written into a connection the server already closed
			// fails with EPIPE before anything came back: also a stale connection.
			const stale =
				(cause?.code === 'UND_ERR_SOCKET' && cause.socket?.bytesRead === 0) ||
				cause?.code === 'EPIPE';
			if (!stale || attempt >= 3) throw e;
		}
	}
}
test.beforeAll(() => {
	globalThis.fetch = browserLikeFetch as typeof fetch;
});
test.afterAll(() => {
	globalThis.fetch = plainFetch;
});

const pinned = { Client, Databases, Functions, Storage };
function sdk(baseURL: string, lib: typeof pinned = pinned) {
	const client = new lib.Client().setEndpoint(`${baseURL}/v1`).setProject(PROJECT);
	return {
		client,
		storage: new lib.Storage(client),
		databases: new lib.Databases(client),
		functions: new lib.Functions(client)
	};
}
type Sdk = ReturnType<typeof sdk>;
const sdkVersions: [string, typeof pinned][] = [
	['20.1 (pinned)', pinned],
	['29.2', sdk29 as unknown as typeof pinned]
];

const newToken = () => randomBytes(10).toString('hex');
function bytesOf(size: number, seed = 7) {
	const bytes = new Uint8Array(size);
	for (let i = 0; i < size; i++) bytes[i] = (i * 131 + seed + (i >> 13)) & 255;
	return bytes;
}

/** A hash as the sharer's page makes it, by an implementation other than the server's. */
function passwordFields(password: string) {
	const salt = randomBytes(16).toString('hex');
	const hash = pbkdf2Sync(password.trim(), salt, 100_000, 32, 'sha256').toString('hex');
	return { password_hash: hash, password_salt: salt };
}

async function upload(api: Sdk, bytes: Uint8Array, name = 'doc.vpdf') {
	return api.storage.createFile(
		BUCKET,
		ID.unique(),
		new File([new Uint8Array(bytes)], name, { type: 'application/x-vpdf' })
	);
}

function record(fileId: string, size: number, token: string, extra: Record<string, unknown> = {}) {
	return {
		filename: 'Notes.pdf',
		file_id: fileId,
		original_filename: 'Notes.pdf',
		file_size: size,
		mime_type: 'application/x-vpdf',
		page_count: 3,
		share_token: token,
		uploaded_at: new Date().toISOString(),
		uploaded_by: token,
		is_public: true,
		description: 'VPDF with 2 annotations',
		tags: ['annotated', 'vpdf'],
		view_only: false,
		allow_downloading: true,
		download_count: 0,
		...extra
	};
}

/** Uploads a small file and creates a share record for it; answers the token. */
async function share(api: Sdk, extra: Record<string, unknown> = {}) {
	const token = newToken();
	const bytes = bytesOf(2048);
	const file = await upload(api, bytes);
	await api.databases.createDocument(
		DATABASE,
		COLLECTION,
		ID.unique(),
		record(file.$id, bytes.length, token, extra)
	);
	return { token, fileId: file.$id, bytes };
}

interface LookupAnswer {
	success: boolean;
	errorType?: string;
	error?: string;
	expiresAt?: string;
	downloadCount?: number;
	maxDownloads?: number;
	vpdfUrl?: string;
	sharedPDF?: Record<string, unknown>;
}

async function lookup(api: Sdk, token: string, password?: string) {
	const body = JSON.stringify(
		password === undefined ? { shareToken: token } : { shareToken: token, password }
	);
	const execution = await api.functions.createExecution(LOOKUP, body, false);
	expect(execution.status).toBe('completed');
	return {
		raw: execution.responseBody,
		answer: JSON.parse(execution.responseBody) as LookupAnswer
	};
}

async function refusedWith(call: () => Promise<unknown>): Promise<number> {
	try {
		await call();
	} catch (e) {
		expect(e).toBeInstanceOf(AppwriteException);
		return (e as AppwriteException).code;
	}
	throw new Error('the call was not refused');
}

test.describe('uploads', () => {
	const cases: [string, typeof pinned, number][] = [
		...[1000, 5 * MiB, 5 * MiB + 1, 12 * MiB + 17].map(
			(size) => [sdkVersions[0][0], pinned, size] as [string, typeof pinned, number]
		),
		...[5 * MiB + 1, 12 * MiB + 17, 41 * MiB + 5].map(
			(size) => [sdkVersions[1][0], sdkVersions[1][1], size] as [string, typeof pinned, number]
		)
	];
	for (const [version, lib, size] of cases) {
		test(`SDK ${version}: ${size} bytes go up and come back the same`, async ({ baseURL }) => {
			test.setTimeout(120_000);
			const api = sdk(baseURL!, lib);
			const bytes = bytesOf(size, size & 255);
			const file = await upload(api, bytes);
			expect(file.sizeOriginal).toBe(size);
			expect(file.chunksTotal).toBe(Math.max(1, Math.ceil(size / (5 * MiB))));
			expect(file.chunksUploaded).toBe(file.chunksTotal);
			const token = newToken();
			await api.databases.createDocument(
				DATABASE,
				COLLECTION,
				ID.unique(),
				record(file.$id, size, token)
			);
			const { answer } = await lookup(api, token);
			expect(answer.success).toBe(true);
			const res = await fetch(answer.vpdfUrl!);
			expect(res.status).toBe(200);
			const back = new Uint8Array(await res.arrayBuffer());
			expect(back.length).toBe(size);
			expect(Buffer.compare(Buffer.from(back), Buffer.from(bytes))).toBe(0);
		});
	}

	test('chunks are taken in any order; a chunk that does not fit is refused', async ({
		baseURL
	}) => {
		const id = 'order' + randomBytes(6).toString('hex');
		const whole = bytesOf(30);
		const post = (range: string, from: number, to: number) => {
			const f = new FormData();
			f.append('fileId', id);
			f.append('file', new File([whole.slice(from, to)], 'x.vpdf'));
			return fetch(`${baseURL}/v1/storage/buckets/${BUCKET}/files`, {
				method: 'POST',
				headers: { 'X-Appwrite-Project': PROJECT, 'x-appwrite-id': id, 'content-range': range },
				body: f
			});
		};
		const chunks = async (range: string, from: number, to: number) => {
			const res = await post(range, from, to);
			return { status: res.status, body: await res.json() };
		};
		const last = await chunks('bytes 20-29/30', 20, 30);
		expect(last.status).toBe(201);
		expect(last.body.chunksUploaded).toBeLessThan(last.body.chunksTotal);
		expect((await chunks('bytes 10-19/30', 10, 20)).status).toBe(201);
		const wrongTotal = await chunks('bytes 0-9/31', 0, 10);
		expect(wrongTotal.status).toBe(416);
		expect(wrongTotal.body).toMatchObject({ code: 416, type: 'storage_invalid_content_range' });
		expect((await chunks('bytes 5-14/30', 5, 15)).status).toBe(416);
		const first = await chunks('bytes 0-9/30', 0, 10);
		expect(first.status).toBe(201);
		expect(first.body).toMatchObject({ chunksUploaded: 3, chunksTotal: 3, sizeOriginal: 30 });
	});
});

/** Shares an uploaded file, looks it up and answers the bytes its view serves. */
async function servedBytes(api: Sdk, fileId: string, size: number) {
	const token = newToken();
	await api.databases.createDocument(
		DATABASE,
		COLLECTION,
		ID.unique(),
		record(fileId, size, token)
	);
	const { answer } = await lookup(api, token);
	expect(answer.success).toBe(true);
	const res = await fetch(answer.vpdfUrl!);
	expect(res.status).toBe(200);
	return new Uint8Array(await res.arrayBuffer());
}

/** A chunk as the SDK sends one (a slice without a type), from someone else. */
function strangersChunk(
	baseURL: string,
	id: string,
	range: string,
	bytes: Uint8Array,
	name = 'doc.vpdf'
) {
	const form = new FormData();
	form.append('fileId', id);
	form.append('file', new File([new Uint8Array(bytes)], name));
	return plainFetch(`${baseURL}/v1/storage/buckets/${BUCKET}/files`, {
		method: 'POST',
		headers: { 'X-Appwrite-Project': PROJECT, 'x-appwrite-id': id, 'content-range': range },
		body: form,
		signal: AbortSignal.timeout(30_000)
	}).then((res) => res.status);
}

// Later chunks carry only the upload's id, nothing secret of the client that
// began it: a stranger who learns the id may not change the upload.
test.describe('an upload and a stranger who knows its id', () => {
	for (const [version, lib] of sdkVersions) {
		test(`SDK ${version}: the stranger's chunks between the upload's are refused and change nothing`, async ({
			baseURL
		}) => {
			test.setTimeout(120_000);
			const api = sdk(baseURL!, lib);
			const size = 12 * MiB + 17;
			const bytes = bytesOf(size, 3);
			const garbage = bytesOf(5 * MiB, 99);
			const refusals: Record<string, number[]> = {};
			const note = (what: string, status: number) => (refusals[what] ??= []).push(status);
			// Before each of the SDK's later chunks goes out, the stranger sends its own.
			const sdkFetch = globalThis.fetch;
			globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
				const headers = new Headers(init?.headers);
				const id = headers.get('x-appwrite-id');
				const range = headers.get('content-range');
				if (id && range) {
					const [, from, to] = /^bytes (\d+)-(\d+)\//.exec(range)!;
					const own = garbage.subarray(0, Number(to) - Number(from) + 1);
					note('its own name', await strangersChunk(baseURL!, id, range, own, 'evil.html'));
					note(
						'another total',
						await strangersChunk(baseURL!, id, range.replace(/\/\d+$/, `/${size + 1}`), own)
					);
					note(
						'other bytes for the first chunk',
						await strangersChunk(baseURL!, id, `bytes 0-${5 * MiB - 1}/${size}`, garbage)
					);
				}
				return sdkFetch(input, init);
			}) as typeof fetch;
			let file;
			try {
				file = await upload(api, bytes);
			} finally {
				globalThis.fetch = sdkFetch;
			}
			expect(refusals).toEqual({
				'its own name': [409, 409],
				'another total': [416, 416],
				'other bytes for the first chunk': [409, 409]
			});
			expect(file.sizeOriginal).toBe(size);
			const back = await servedBytes(api, file.$id, size);
			expect(back.length).toBe(size);
			expect(Buffer.compare(Buffer.from(back), Buffer.from(bytes))).toBe(0);
		});
	}

	test('an id the stranger took frees itself once its upload goes quiet', async () => {
		test.setTimeout(120_000);
		// Long enough that the refusal below comes before the stranger's upload
		// goes quiet, however slow a loaded machine is to send the first chunk
		// (at a load of 60 on 8 cores, 3 s were not).
		const services = await startServices(['--upload-idle-seconds', '10']);
		try {
			const api = sdk(services.baseURL);
			const id = 'quiet' + randomBytes(6).toString('hex');
			const bytes = bytesOf(6 * MiB, 5);
			// The stranger begins an upload of 20 bytes under the id first.
			const strangerBegan = Date.now();
			expect(await strangersChunk(services.baseURL, id, 'bytes 0-9/20', bytesOf(10))).toBe(201);
			const file = () =>
				api.storage.createFile(BUCKET, id, new File([new Uint8Array(bytes)], 'doc.vpdf'));
			expect(await refusedWith(file)).toBe(416);
			// Tried again until the id is free: after more than 10 s with no
			// chunk (counted in whole seconds: at most 11 s). A try that ended
			// within 10 s of the stranger's chunk is refused; refusals do not
			// keep the stranger's upload alive.
			const tries: { endedAfter: number; status: number | 'stored' }[] = [];
			let stored: Awaited<ReturnType<typeof file>> | undefined;
			await expect
				.poll(
					async () => {
						try {
							stored = await file();
							tries.push({ endedAfter: Date.now() - strangerBegan, status: 'stored' });
						} catch (e) {
							const status = (e as { code?: number }).code ?? 0;
							tries.push({ endedAfter: Date.now() - strangerBegan, status });
						}
						return tries.at(-1)!.status;
					},
					{ timeout: 60_000, intervals: [250] }
				)
				.toBe('stored');
			expect(tries.filter((t) => t.endedAfter < 10_000 && t.status !== 416)).toEqual([]);
			if (!stored) throw new Error('never stored');
			expect(stored.sizeOriginal).toBe(bytes.length);
			const back = await servedBytes(api, id, bytes.length);
			expect(Buffer.compare(Buffer.from(back), Buffer.from(bytes))).toBe(0);
		} finally {
			await services.stop();
		}
	});
});

test.describe('share lookup', () => {
	test('checks in order: existence, expiry, password, limit; refusals count nothing', async ({
		baseURL
	}) => {
		const api = sdk(baseURL!);
		const past = new Date(Date.now() - 60_000).toISOString();
		const future = new Date(Date.now() + 86_400_000).toISOString();
		const pw = 'correct horse';
		const expiredProtected = await share(api, { expires_at: past, ...passwordFields(pw) });
		const hidden = await share(api, { is_public: false });
		const protectedOne = await share(api, { expires_at: future, ...passwordFields(pw) });
		const atLimit = await share(api, { max_downloads: 1, ...passwordFields(pw) });
		expect((await lookup(api, atLimit.token, pw)).answer.success).toBe(true);

		const cases: [string, string, string | undefined, Partial<LookupAnswer>][] = [
			['unknown token', newToken(), undefined, { errorType: 'SHARE_NOT_FOUND' }],
			['not a token', '../../etc', undefined, { errorType: 'SHARE_NOT_FOUND' }],
			['not public', hidden.token, undefined, { errorType: 'SHARE_NOT_FOUND' }],
			[
				'expired and protected, right password',
				expiredProtected.token,
				pw,
				{ errorType: 'SHARE_EXPIRED', expiresAt: past }
			],
			[
				'expired and protected, no password',
				expiredProtected.token,
				undefined,
				{ errorType: 'SHARE_EXPIRED', expiresAt: past }
			],
			['protected, no password', protectedOne.token, undefined, { errorType: 'PASSWORD_REQUIRED' }],
			[
				'protected, blank password',
				protectedOne.token,
				' \t\u00a0',
				{ errorType: 'PASSWORD_REQUIRED' }
			],
			[
				'protected, wrong password',
				protectedOne.token,
				'correct horse!',
				{ errorType: 'INVALID_PASSWORD' }
			],
			[
				'protected at its limit, no password',
				atLimit.token,
				undefined,
				{ errorType: 'PASSWORD_REQUIRED' }
			],
			[
				'protected at its limit, wrong password',
				atLimit.token,
				'nope',
				{ errorType: 'INVALID_PASSWORD' }
			],
			[
				'protected at its limit, right password',
				atLimit.token,
				pw,
				{ errorType: 'DOWNLOAD_LIMIT_EXCEEDED', downloadCount: 1, maxDownloads: 1 }
			]
		];
		for (const [name, token, password, expected] of cases) {
			const { answer } = await lookup(api, token, password);
			expect(answer, name).toEqual({ success: false, ...expected });
		}
		// None of the refusals above raised a count: the first opening is number 1.
		const opened = await lookup(api, protectedOne.token, `  ${pw}\n`);
		expect(opened.answer.success).toBe(true);
		expect(opened.answer.sharedPDF!.downloadCount).toBe(1);
	});

	test('a limit of 3 admits exactly 3 openings', async ({ baseURL }) => {
		const api = sdk(baseURL!);
		const { token } = await share(api, { max_downloads: 3 });
		const counts = [];
		for (let i = 0; i < 3; i++) {
			const { answer } = await lookup(api, token);
			expect(answer.success).toBe(true);
			counts.push(answer.sharedPDF!.downloadCount);
		}
		expect(counts).toEqual([1, 2, 3]);
		for (let i = 0; i < 2; i++) {
			expect((await lookup(api, token)).answer).toEqual({
				success: false,
				errorType: 'DOWNLOAD_LIMIT_EXCEEDED',
				downloadCount: 3,
				maxDownloads: 3
			});
		}
	});

	test('50 lookups at the same moment at limit - 1 admit exactly one', async ({ baseURL }) => {
		const api = sdk(baseURL!);
		// Protected, so every lookup spends its password check between reading
		// the count and raising it: the widest window for a race.
		const pw = 'race';
		const { token } = await share(api, { max_downloads: 5, ...passwordFields(pw) });
		for (let i = 0; i < 4; i++) expect((await lookup(api, token, pw)).answer.success).toBe(true);
		const answers = await Promise.all(
			Array.from({ length: 50 }, () => lookup(api, token, pw).then((r) => r.answer))
		);
		const admitted = answers.filter((a) => a.success);
		expect(admitted).toHaveLength(1);
		expect(admitted[0].sharedPDF!.downloadCount).toBe(5);
		expect(answers.filter((a) => a.errorType === 'DOWNLOAD_LIMIT_EXCEEDED')).toHaveLength(49);
		expect((await lookup(api, token, pw)).answer.downloadCount).toBe(5);
	});

	test('the view carries every field and never the hash or the salt', async ({ baseURL }) => {
		const api = sdk(baseURL!);
		const pw = 'secret';
		const fields = passwordFields(pw);
		const expires = new Date(Date.now() + 3_600_000).toISOString();
		const { token, fileId } = await share(api, {
			...fields,
			expires_at: expires,
			max_downloads: 9,
			view_only: true,
			allow_downloading: false
		});
		const seen: string[] = [];
		for (const password of [undefined, 'wrong', pw])
			seen.push((await lookup(api, token, password)).raw);
		const { answer, raw } = await lookup(api, token, pw);
		seen.push(raw);
		expect(answer.sharedPDF).toEqual({
			$id: expect.any(String),
			shareId: token,
			originalFileName: 'Notes.pdf',
			pdfStorageId: fileId,
			createdAt: expect.any(String),
			expiresAt: expires,
			isPublic: true,
			downloadCount: 2,
			maxDownloads: 9,
			viewOnly: true,
			allowDownloading: false,
			metadata: { fileSize: 2048, pageCount: 3, hasAnnotations: true }
		});
		const view = await fetch(answer.vpdfUrl!);
		seen.push(await view.text());
		for (const text of seen) {
			expect(text).not.toContain(fields.password_hash);
			expect(text).not.toContain(fields.password_salt);
			expect(text).not.toContain('password_');
		}
	});
});

test.describe('uploaded files never run on the app origin', () => {
	// Each file, if anything in it ran, would write to the app's local
	// storage (where every document's annotations live) and call home.
	const payload = (kind: string) =>
		`localStorage.setItem('ran', '${kind}'); fetch('/ran-${kind}'); window.ranHere = '${kind}';`;
	const files: [string, string, string][] = [
		['page.html', 'text/html', `<!doctype html><script>${payload('html')}</script>`],
		[
			'picture.svg',
			'image/svg+xml',
			`<svg xmlns="http://www.w3.org/2000/svg"><script>${payload('svg')}</script></svg>`
		],
		['code.js', 'text/javascript', payload('js')]
	];

	test('HTML, SVG and script uploads opened, framed and included run nothing', async ({
		page,
		baseURL
	}) => {
		const api = sdk(baseURL!);
		const views: Record<string, string> = {};
		for (const [name, type, text] of files) {
			const file = await api.storage.createFile(
				BUCKET,
				ID.unique(),
				new File([text], name, { type })
			);
			const token = newToken();
			await api.databases.createDocument(
				DATABASE,
				COLLECTION,
				ID.unique(),
				record(file.$id, text.length, token)
			);
			const { answer } = await lookup(api, token);
			views[name] = answer.vpdfUrl!;
			const head = await fetch(answer.vpdfUrl!);
			expect(head.headers.get('content-security-policy')).toBe('sandbox');
			expect(head.headers.get('content-disposition')).toMatch(/^attachment;/);
			expect(head.headers.get('x-content-type-options')).toBe('nosniff');
		}
		const calledHome: string[] = [];
		page.on('request', (r) => {
			if (new URL(r.url()).pathname.startsWith('/ran-')) calledHome.push(r.url());
		});
		await page.goto(`${baseURL}/`);
		await page.evaluate(() => localStorage.setItem('annotations', 'kept'));

		// Opened directly, as a link to the view would open them.
		for (const name of ['page.html', 'picture.svg', 'code.js']) {
			const download = page.waitForEvent('download', { timeout: 10_000 }).catch(() => null);
			await page.goto(views[name]).catch(() => {});
			await download;
		}
		await page.goto(`${baseURL}/`);
		// Framed and included by a page of the app's own origin. Each is done
		// when its frame has loaded or the browser took it as a download, and
		// when the script element has loaded or failed: a script in a
		// document runs before its load ends.
		const downloaded: string[] = [];
		page.on('download', (d) => downloaded.push(d.url()));
		const included = [views['page.html'], views['picture.svg'], views['code.js']];
		await page.evaluate(([html, svg, js]) => {
			const done: string[] = [];
			(window as unknown as { __included: string[] }).__included = done;
			for (const src of [html, svg]) {
				const f = document.createElement('iframe');
				f.src = src;
				f.onload = () => done.push(src);
				document.body.append(f);
			}
			const s = document.createElement('script');
			s.src = js;
			s.onload = s.onerror = () => done.push(js);
			document.head.append(s);
		}, included);
		await expect
			.poll(async () => {
				const done = await page.evaluate(
					() => (window as unknown as { __included: string[] }).__included
				);
				return included.filter((src) => !done.includes(src) && !downloaded.includes(src));
			})
			.toEqual([]);
		expect(await page.evaluate(() => (window as unknown as { ranHere?: string }).ranHere)).toBe(
			undefined
		);
		expect(await page.evaluate(() => localStorage.getItem('ran'))).toBe(null);
		expect(await page.evaluate(() => localStorage.getItem('annotations'))).toBe('kept');
		expect(calledHome).toEqual([]);
	});
});

test.describe('what clients may not do', () => {
	test('records and files are not listed, read, updated or deleted; views need a live token', async ({
		baseURL
	}) => {
		const api = sdk(baseURL!);
		const a = await share(api);
		const b = await share(api);
		const opened = (await lookup(api, a.token)).answer;
		const tokenOfA = new URL(opened.vpdfUrl!).searchParams.get('token')!;
		const docId = opened.sharedPDF!.$id as string;
		const calls: [string, () => Promise<unknown>][] = [
			['list records', () => api.databases.listDocuments(DATABASE, COLLECTION)],
			['read a record', () => api.databases.getDocument(DATABASE, COLLECTION, docId)],
			[
				'update a record',
				() =>
					api.databases.updateDocument(DATABASE, COLLECTION, docId, {
						download_count: 0
					} as Record<string, unknown>)
			],
			['delete a record', () => api.databases.deleteDocument(DATABASE, COLLECTION, docId)],
			['list files', () => api.storage.listFiles(BUCKET)],
			['read a file record', () => api.storage.getFile(BUCKET, a.fileId)],
			['delete a file', () => api.storage.deleteFile(BUCKET, a.fileId)]
		];
		for (const [name, call] of calls) expect(await refusedWith(call), name).toBe(401);

		const views: [string, string, number][] = [
			['no token', api.storage.getFileView(BUCKET, a.fileId), 401],
			['a made-up token', api.storage.getFileView(BUCKET, a.fileId, newToken() + newToken()), 401],
			["another file's token", api.storage.getFileView(BUCKET, b.fileId, tokenOfA), 401],
			['download address', api.storage.getFileDownload(BUCKET, a.fileId, tokenOfA), 401],
			['the handed-out address', opened.vpdfUrl!, 200]
		];
		for (const [name, url, status] of views) {
			const res = await fetch(url);
			expect(res.status, name).toBe(status);
			const body = Buffer.from(await res.arrayBuffer());
			if (status === 200) expect(Buffer.compare(body, Buffer.from(a.bytes))).toBe(0);
			else
				expect(JSON.parse(body.toString())).toMatchObject({
					code: status,
					type: 'user_unauthorized'
				});
		}
	});

	test('a record is checked before it is stored', async ({ baseURL }) => {
		const api = sdk(baseURL!);
		const taken = await share(api);
		const file = await upload(api, bytesOf(100));
		const ok = () => record(file.$id, 100, newToken());
		const withoutField = (name: string) => {
			const r: Record<string, unknown> = ok();
			delete r[name];
			return r;
		};
		const salt = randomBytes(16).toString('hex');
		const cases: [string, Record<string, unknown>, number][] = [
			["another share's file", { ...ok(), file_id: taken.fileId }, 409],
			['a file that does not exist', { ...ok(), file_id: 'nosuchfile' }, 400],
			['a count that does not start at 0', { ...ok(), download_count: 5 }, 400],
			['a token not of 20 hex digits', { ...ok(), share_token: 'ABCDEF0123456789ABCD' }, 400],
			['a token of 21 hex digits', { ...ok(), share_token: newToken() + 'a' }, 400],
			['a text for a number', { ...ok(), max_downloads: '3' }, 400],
			['a limit of 0', { ...ok(), max_downloads: 0 }, 400],
			['a number for a flag', { ...ok(), is_public: 1 }, 400],
			['a salt without a hash', { ...ok(), password_salt: salt }, 400],
			['a hash not in hex', { ...ok(), password_salt: salt, password_hash: 'x'.repeat(64) }, 400],
			['an expiry that is no date', { ...ok(), expires_at: 'tomorrow' }, 400],
			['an unknown field', { ...ok(), is_admin: true }, 400],
			['a missing field', withoutField('view_only'), 400],
			['the token of an existing share', { ...ok(), share_token: taken.token }, 409]
		];
		for (const [name, data, code] of cases) {
			const refused = await refusedWith(() =>
				api.databases.createDocument(DATABASE, COLLECTION, ID.unique(), data)
			);
			expect(refused, name).toBe(code);
		}
		expect(
			await refusedWith(() =>
				api.databases.createDocument(DATABASE, COLLECTION, ID.unique(), ok(), ['read("any")'])
			)
		).toBe(400);
		// Nothing above took the file: a sound record for it is still accepted.
		const created = await api.databases.createDocument(DATABASE, COLLECTION, ID.unique(), ok());
		expect(created.file_id).toBe(file.$id);
	});

	test('credentialed CORS for the web and desktop origins only', async ({ baseURL }) => {
		const url = `${baseURL}/v1/functions/${LOOKUP}/executions`;
		const preflight = (origin: string) =>
			fetch(url, {
				method: 'OPTIONS',
				headers: {
					Origin: origin,
					'Access-Control-Request-Method': 'POST',
					'Access-Control-Request-Headers': 'content-type,x-appwrite-project,x-sdk-version'
				}
			});
		for (const origin of [baseURL!, 'vantir-app://localhost']) {
			const res = await preflight(origin);
			expect(res.status, origin).toBe(204);
			expect(res.headers.get('access-control-allow-origin')).toBe(origin);
			expect(res.headers.get('access-control-allow-credentials')).toBe('true');
			expect(res.headers.get('access-control-allow-headers')).toContain('x-appwrite-project');
		}
		const foreign = await preflight('http://elsewhere.example');
		expect(foreign.headers.get('access-control-allow-origin')).toBeNull();
		const post = await fetch(url, {
			method: 'POST',
			headers: {
				Origin: 'http://elsewhere.example',
				'content-type': 'application/json',
				'X-Appwrite-Project': PROJECT
			},
			body: JSON.stringify({ body: JSON.stringify({ shareToken: newToken() }) })
		});
		expect(post.status).toBe(403);
	});
});

test('a page of this run reaches the backend at the address baked into the build', async ({
	page
}) => {
	const endpoint = buildSetting('PUBLIC_APPWRITE_ENDPOINT')!;
	await page.goto('/');
	const answer = await page.evaluate(
		async ({ endpoint, project, fn }) => {
			const res = await fetch(`${endpoint}/functions/${fn}/executions`, {
				method: 'POST',
				credentials: 'include',
				headers: {
					'content-type': 'application/json',
					'X-Appwrite-Project': project,
					'x-sdk-name': 'Web'
				},
				body: JSON.stringify({ body: JSON.stringify({ shareToken: '0'.repeat(20) }), async: false })
			});
			return { status: res.status, body: await res.json() };
		},
		{ endpoint, project: PROJECT, fn: LOOKUP }
	);
	expect(answer.status).toBe(201);
	expect(JSON.parse(answer.body.responseBody)).toEqual({
		success: false,
		errorType: 'SHARE_NOT_FOUND'
	});
});
