import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { CONSENT_STORAGE_KEY, consentStore, parseConsent, type AnalyticsClient } from './consent';
import {
	FIRST_ANNOTATION_KEY,
	_resetFirstAnnotationCheck,
	describeError,
	extractFileExtension,
	sanitizeUrl,
	trackError,
	trackEvent,
	trackFirstAnnotation,
	trackPdfExport
} from '$lib/utils/site/analytics';
import { fetchConsentRegion, resolveConsentRegion } from '$lib/utils/site/consentRegion';

type Win = { posthog?: AnalyticsClient };

function installClient() {
	const client = {
		capture: vi.fn(),
		opt_in_capturing: vi.fn(),
		opt_out_capturing: vi.fn(),
		reset: vi.fn()
	};
	(window as unknown as Win).posthog = client;
	return client;
}

function reloadWith(stored: string | null) {
	localStorage.clear();
	if (stored !== null) localStorage.setItem(CONSENT_STORAGE_KEY, stored);
	consentStore._reload();
}

beforeEach(() => {
	delete (window as unknown as Win).posthog;
	localStorage.clear();
	sessionStorage.clear();
	consentStore._reload();
});
afterEach(() => {
	delete (window as unknown as Win).posthog;
	vi.restoreAllMocks();
});

describe('the stored consent record', () => {
	it.each([
		[null, { status: 'pending', timestamp: null, isEU: false }],
		['{"status":"accepted"}', { status: 'accepted', timestamp: null, isEU: false }],
		[
			'{"status":"declined","timestamp":0,"isEU":true}',
			{ status: 'declined', timestamp: null, isEU: true }
		],
		[
			'{"status":"pending","timestamp":5,"isEU":true}',
			{ status: 'pending', timestamp: 5, isEU: true }
		],
		['{"status":"maybe","isEU":true}', { status: 'pending', timestamp: null, isEU: false }],
		['not json', { status: 'pending', timestamp: null, isEU: false }],
		['["accepted"]', { status: 'pending', timestamp: null, isEU: false }],
		['null', { status: 'pending', timestamp: null, isEU: false }]
	])('%s loads as %j', (stored, record) => {
		expect(parseConsent(stored)).toEqual(record);
		reloadWith(stored);
		expect(get(consentStore)).toEqual(record);
	});

	it('keeps a decision across reloads, and a later region answer changes memory only', () => {
		vi.spyOn(Date, 'now').mockReturnValue(1234);
		consentStore.initialize(true);
		expect(JSON.parse(localStorage.getItem(CONSENT_STORAGE_KEY)!)).toEqual({
			status: 'pending',
			timestamp: null,
			isEU: true
		});
		expect(consentStore.shouldShowBanner(get(consentStore))).toBe(true);
		consentStore.decline();
		consentStore._reload();
		expect(get(consentStore)).toEqual({ status: 'declined', timestamp: 1234, isEU: true });
		expect(consentStore.shouldShowBanner(get(consentStore))).toBe(false);

		consentStore.initialize(false);
		expect(get(consentStore).isEU).toBe(false);
		expect(JSON.parse(localStorage.getItem(CONSENT_STORAGE_KEY)!).isEU).toBe(true);
	});

	it('a region answer false leaves a pending record pending and shows no banner', () => {
		consentStore.initialize(false);
		expect(get(consentStore).status).toBe('pending');
		expect(consentStore.shouldShowBanner(get(consentStore))).toBe(false);
	});

	it('accept and decline tell a present client', () => {
		const client = installClient();
		consentStore.accept();
		expect(client.opt_in_capturing).toHaveBeenCalledOnce();
		consentStore.decline();
		expect(client.opt_out_capturing).toHaveBeenCalledOnce();
		expect(client.reset).toHaveBeenCalledOnce();
	});

	it('a storage that refuses writes still changes the record in memory', () => {
		vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
			throw new DOMException('full', 'QuotaExceededError');
		});
		expect(() => consentStore.accept()).not.toThrow();
		expect(get(consentStore).status).toBe('accepted');
	});
});

describe('decline clean-up', () => {
	it("removes analytics keys but never the program's own, even with ph_ in a file name", () => {
		installClient();
		const own = [
			'vantirpdf_drawings_graph_2024.pdf_5120',
			'vantirpdf_text_annotations_ph_notes.pdf_77',
			'vantirpdf_sticky_note_annotations_morph_user_id.pdf_1',
			'vantirpdf_first_annotation_created',
			'vantirpdf-theme',
			'vantirpdf-download-card-dismissed',
			CONSENT_STORAGE_KEY
		];
		const analytics = ['ph_abc_posthog', 'my_posthog_cache', 'distinct_id', 'x_user_id'];
		for (const key of [...own, ...analytics]) localStorage.setItem(key, 'v');
		sessionStorage.setItem('ph_session', 'v');
		sessionStorage.setItem('vantirpdf_drawings_ph_x.pdf_1', 'v');
		sessionStorage.setItem('session_file_1', 'v');

		consentStore.decline();

		const left = Array.from({ length: localStorage.length }, (_, i) => localStorage.key(i));
		expect(left.sort()).toEqual([...own].sort());
		expect(sessionStorage.getItem('ph_session')).toBeNull();
		expect(sessionStorage.getItem('vantirpdf_drawings_ph_x.pdf_1')).toBe('v');
		expect(sessionStorage.getItem('session_file_1')).toBe('v');
	});

	it('expires the analytics cookies only', () => {
		installClient();
		document.cookie = 'ph_test=1; path=/';
		document.cookie = 'posthog_x=1; path=/';
		document.cookie = 'keep_me=1; path=/';
		consentStore.decline();
		expect(document.cookie).toBe('keep_me=1');
		document.cookie = 'keep_me=; expires=Thu, 01 Jan 1970 00:00:00 UTC; path=/';
	});

	it('without a client nothing is cleared', () => {
		localStorage.setItem('ph_abc', 'v');
		consentStore.decline();
		expect(localStorage.getItem('ph_abc')).toBe('v');
	});
});

describe('usage events', () => {
	it.each([
		['no client, accepted', false, 'accepted', false],
		['client, pending', true, 'pending', false],
		['client, declined', true, 'declined', false],
		['client, accepted', true, 'accepted', true]
	])('%s: sent %s', (_name, withClient, status, sent) => {
		reloadWith(JSON.stringify({ status }));
		const client = withClient ? installClient() : undefined;
		expect(() => trackEvent('tool_selected', { tool_name: 'pencil' })).not.toThrow();
		expect(client?.capture.mock.calls.length ?? 0).toBe(sent ? 1 : 0);
	});

	it('adds the common properties over the caller’s, sanitised addresses, beacon when hidden', () => {
		reloadWith(JSON.stringify({ status: 'accepted' }));
		const client = installClient();
		vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
		trackEvent('x', { url: 'mine', a: 1 });
		const [name, props, options] = client.capture.mock.calls[0];
		expect(name).toBe('x');
		expect(props).toMatchObject({ a: 1, url: sanitizeUrl(window.location.href) });
		expect(props).not.toHaveProperty('referrer');
		expect(Object.keys(props)).toEqual(
			expect.arrayContaining(['timestamp', 'user_agent', 'viewport_width', 'viewport_height'])
		);
		expect(options).toEqual({ send_instantly: true, transport: 'beacon' });
	});

	it('a throwing client never reaches the caller', () => {
		reloadWith(JSON.stringify({ status: 'accepted' }));
		installClient().capture.mockImplementation(() => {
			throw new Error('down');
		});
		expect(() => trackError(new Error('x'), 'pdf_loading')).not.toThrow();
	});

	it('project exports carry no size; PDF exports carry size in bytes and MB', () => {
		reloadWith(JSON.stringify({ status: 'accepted' }));
		const client = installClient();
		trackPdfExport('vpdf', 3);
		trackPdfExport('pdf', 2, 1_572_864);
		expect(client.capture.mock.calls[0][1]).not.toHaveProperty('file_size');
		expect(client.capture.mock.calls[0][1]).not.toHaveProperty('file_size_mb');
		expect(client.capture.mock.calls[1][1]).toMatchObject({
			file_size: 1_572_864,
			file_size_mb: 1.5
		});
	});

	it('the first annotation of a profile is sent once; clearing the flag and reloading sends again', () => {
		reloadWith(JSON.stringify({ status: 'accepted' }));
		const client = installClient();
		_resetFirstAnnotationCheck();
		trackFirstAnnotation('text');
		trackFirstAnnotation('note');
		_resetFirstAnnotationCheck();
		trackFirstAnnotation('stamp');
		expect(client.capture.mock.calls.map((c) => c[1].annotation_type)).toEqual(['text']);
		expect(localStorage.getItem(FIRST_ANNOTATION_KEY)).toBe('true');
		localStorage.removeItem(FIRST_ANNOTATION_KEY);
		_resetFirstAnnotationCheck();
		trackFirstAnnotation('pencil');
		expect(client.capture.mock.calls.map((c) => c[1].annotation_type)).toEqual(['text', 'pencil']);
	});

	it.each([
		[new TypeError('bad'), { message: 'bad', name: 'TypeError' }],
		['plain', { message: 'plain', name: 'StringError' }],
		[{ reason: 'why' }, { message: 'why', name: 'ObjectError' }],
		[{ code: 7 }, { message: '{"code":7}', name: 'ObjectError' }],
		[42, { message: '42', name: 'UnknownError' }]
	])('describes %j', (thrown, described) => {
		expect(describeError(thrown)).toMatchObject(described);
	});

	it.each([
		['Report.PDF', 'pdf'],
		['archive.tar.GZ', 'gz'],
		['noext', 'unknown'],
		['ends.', 'unknown']
	])('extension of %s is %s', (name, ext) => {
		expect(extractFileExtension(name)).toBe(ext);
	});

	it.each([
		['https://a.example/x/y?q=1#f', 'https://a.example/x/y'],
		['/relative/path', 'invalid_url'],
		['', 'invalid_url']
	])('sanitizeUrl(%j) is %j', (input, output) => {
		expect(sanitizeUrl(input)).toBe(output);
	});
});

describe('consent-region check', () => {
	const answer = (body: string, status = 200) => vi.fn(async () => new Response(body, { status }));
	it.each([
		['{"showCookieBanner":true}', 200, true],
		['{"showCookieBanner":false}', 200, false],
		['{"showCookieBanner":false}', 503, true],
		['not json', 200, true]
	])('%s with status %i gives %s', async (body, status, result) => {
		expect(await fetchConsentRegion(answer(body, status) as typeof fetch, '/api/check-eu')).toBe(
			result
		);
	});

	it('a failing network answers true; a set window answer is used without asking', async () => {
		const failing = vi.fn(async () => {
			throw new TypeError('offline');
		});
		const win: { __isEUUser?: boolean } = {};
		expect(await resolveConsentRegion(win, failing as typeof fetch)).toBe(true);
		expect(win.__isEUUser).toBe(true);
		const never = vi.fn();
		expect(await resolveConsentRegion({ __isEUUser: false }, never as typeof fetch)).toBe(false);
		expect(never).not.toHaveBeenCalled();
	});
});
