import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
	buildShareRecord,
	effectivePassword,
	expiryFor,
	LINK_FETCH_MESSAGES,
	linkFetchMessage,
	shareErrorMessage,
	shareToken,
	uploadFileName,
	type ShareRecordInput
} from './shareRecord';
import { SHARE_REFUSALS } from '../../../../tests/support/records';

const NOW = new Date('2026-03-10T09:15:30.250Z');

function input(over: Partial<ShareRecordInput> = {}): ShareRecordInput {
	return {
		shareName: 'Report.pdf',
		token: '69aff1b2000fa1234567',
		fileId: 'file-1',
		fileSize: 4321,
		pageCount: 3,
		annotationCount: 0,
		options: { isPublic: true, viewOnly: false },
		now: NOW,
		...over
	};
}

describe('buildShareRecord', () => {
	it('writes every field of a share with all options set', () => {
		const record = buildShareRecord(
			input({
				annotationCount: 7,
				options: {
					isPublic: false,
					password: 'secret',
					expiresInDays: 2,
					maxDownloads: 5,
					viewOnly: true,
					allowDownloading: false
				},
				password: { hash: 'h'.repeat(64), salt: 's'.repeat(32) }
			})
		);
		expect(record).toEqual({
			filename: 'Report.pdf',
			file_id: 'file-1',
			original_filename: 'Report.pdf',
			file_size: 4321,
			mime_type: 'application/x-vpdf',
			page_count: 3,
			share_token: '69aff1b2000fa1234567',
			uploaded_at: '2026-03-10T09:15:30.250Z',
			uploaded_by: '69aff1b2000fa1234567',
			is_public: false,
			description: 'VPDF with 7 annotations',
			tags: ['annotated', 'vpdf'],
			password_hash: 'h'.repeat(64),
			password_salt: 's'.repeat(32),
			expires_at: '2026-03-12T09:15:30.250Z',
			max_downloads: 5,
			view_only: true,
			allow_downloading: false,
			download_count: 0
		});
		// The option's password itself is never written.
		expect(JSON.stringify(record)).not.toContain('secret');
	});

	it.each([
		['absent', {}],
		['zero', { expiresInDays: 0, maxDownloads: 0 }],
		['negative', { expiresInDays: -3, maxDownloads: -1 }]
	])('leaves out expiry, limit and password when they are %s', (_label, extra) => {
		const record = buildShareRecord(
			input({ options: { isPublic: true, viewOnly: false, ...extra } })
		);
		for (const key of ['expires_at', 'max_downloads', 'password_hash', 'password_salt']) {
			expect(record).not.toHaveProperty(key);
		}
		// Absent permissions take their defaults.
		expect(record.view_only).toBe(false);
		expect(record.allow_downloading).toBe(true);
		expect(record.download_count).toBe(0);
	});

	it('marks a share without annotations as a plain share', () => {
		const record = buildShareRecord(input({ annotationCount: 0 }));
		expect(record.description).toBe('Shared VPDF');
		expect(record.tags).toEqual(['shared', 'vpdf']);
	});

	it.each([
		[0, 1],
		[1, 1],
		[12, 12]
	])('records page count %i as %i', (pages, recorded) => {
		expect(buildShareRecord(input({ pageCount: pages })).page_count).toBe(recorded);
	});
});

describe('uploadFileName', () => {
	it.each([
		['notes.pdf', 'notes.vpdf'],
		['NOTES.PDF', 'NOTES.vpdf'],
		['a.pdf.pdf', 'a.pdf.vpdf'],
		['archive', 'archive'],
		['paper.pdfx', 'paper.pdfx'],
		['.pdf', '.vpdf']
	])('%s is uploaded as %s', (name, uploaded) => {
		expect(uploadFileName(name)).toBe(uploaded);
	});
});

describe('effectivePassword', () => {
	it.each([
		[undefined, null],
		['', null],
		['  \t ', null],
		[' pw ', 'pw']
	])('%j gives %j', (typed, used) => {
		expect(effectivePassword(typed)).toBe(used);
	});
});

describe('expiryFor across a daylight-saving change', () => {
	const savedTz = process.env.TZ;
	beforeEach(() => {
		process.env.TZ = 'Europe/Berlin';
	});
	afterEach(() => {
		process.env.TZ = savedTz;
		if (savedTz === undefined) delete process.env.TZ;
	});

	it.each([
		// Noon in Berlin on 28 March (UTC+1); a day later clocks run at UTC+2:
		// the same local noon is 23 hours later.
		['spring forward', '2026-03-28T11:00:00.000Z', 1, '2026-03-29T10:00:00.000Z'],
		['spring forward, many days', '2026-03-20T11:00:00.000Z', 30, '2026-04-19T10:00:00.000Z'],
		// Back to UTC+1 on 25 October: 25 hours later.
		['fall back', '2026-10-24T10:00:00.000Z', 1, '2026-10-25T11:00:00.000Z'],
		['no change in between', '2026-06-01T10:00:00.000Z', 7, '2026-06-08T10:00:00.000Z']
	])('%s', (_label, now, days, expected) => {
		expect(new Date(now).getHours()).toBe(new Date(expected).getHours());
		expect(expiryFor(days, new Date(now))).toBe(expected);
	});

	it.each([undefined, 0, -1, NaN])('gives no expiry for %s days', (days) => {
		expect(expiryFor(days, NOW)).toBeUndefined();
	});
});

describe('shareToken', () => {
	afterEach(() => vi.restoreAllMocks());

	it('is 20 hexadecimal characters: seconds, milliseconds, then 7 random digits', () => {
		const at = new Date(0x69aff1b2 * 1000 + 0x3e7);
		const token = shareToken(at);
		expect(token).toMatch(/^[0-9a-f]{20}$/);
		expect(token.slice(0, 13)).toBe('69aff1b2003e7');
	});

	it('takes its random part from the cryptographic source', () => {
		const spy = vi
			.spyOn(crypto, 'getRandomValues')
			.mockImplementation(<T extends ArrayBufferView | null>(array: T): T => {
				(array as unknown as Uint32Array).fill(0xfabcdef1);
				return array;
			});
		expect(shareToken(new Date(1_000_000_000_000)).slice(13)).toBe('abcdef1');
		expect(spy).toHaveBeenCalled();
	});

	it('differs between tokens made in the same millisecond', () => {
		const tokens = new Set(Array.from({ length: 50 }, () => shareToken(NOW)));
		expect(tokens.size).toBe(50);
	});
});

describe('shareErrorMessage', () => {
	it.each(SHARE_REFUSALS)('%j', (refusal, message) => {
		expect(shareErrorMessage(refusal)).toBe(message);
	});

	it('names the expiry as a date in the local format, without the time', () => {
		const expiresAt = '2026-01-05T12:00:00.000Z';
		const message = shareErrorMessage({ errorType: 'SHARE_EXPIRED', expiresAt });
		expect(message).toBe(
			`This shared PDF expired on ${new Date(expiresAt).toLocaleDateString()}. Please request a new share link.`
		);
		expect(message).not.toContain('12:00');
	});
});

describe('linkFetchMessage', () => {
	it.each([
		['network failure wins over everything', true, 502, 'Proxy failed: 502 timeout', 'cors'],
		['relay 502', false, 502, 'Proxy failed: 502 timeout', 'notResponding'],
		['relay timeout text', false, 504, 'Proxy failed: 504 upstream timeout', 'timeout'],
		['relay timeout without a status', false, undefined, 'request timeout', 'timeout'],
		['upper-case Timeout is not matched', false, 500, 'Proxy failed: 500 Timeout', 'other'],
		['relay answered no PDF', false, undefined, 'Proxy returned no PDF data', 'other']
	] as const)('%s', (_label, directNetworkError, relayStatus, relayError, kind) => {
		expect(linkFetchMessage({ directNetworkError, relayStatus, relayError })).toBe(
			LINK_FETCH_MESSAGES[kind]
		);
	});
});
