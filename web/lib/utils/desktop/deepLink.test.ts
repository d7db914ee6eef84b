import { describe, expect, it, vi } from 'vitest';
import { createDeepLinkOpener, deepLinkPath, repairDeepLink } from './deepLink';

describe('deep links', () => {
	it.each([
		['https//host/a.pdf', '/pdf/https%3A%2F%2Fhost%2Fa.pdf'],
		['http//host/a.pdf', '/pdf/http%3A%2F%2Fhost%2Fa.pdf'],
		['https://host/a.pdf', '/pdf/https%3A%2F%2Fhost%2Fa.pdf'],
		['HTTPS//host/a.pdf', '/pdf/HTTPS%2F%2Fhost%2Fa.pdf'],
		[
			'https//host/x?u=http//other/b.pdf',
			'/pdf/https%3A%2F%2Fhost%2Fx%3Fu%3Dhttp%2F%2Fother%2Fb.pdf'
		],
		['https//host/a b+c%25.pdf', '/pdf/https%3A%2F%2Fhost%2Fa%20b%2Bc%2525.pdf'],
		["https//h/!~*'()-_.", "/pdf/https%3A%2F%2Fh%2F!~*'()-_."],
		['', null],
		[42, null],
		[null, null]
	])('%j → %s', (payload, path) => {
		expect(deepLinkPath(payload)).toBe(path);
	});

	it('repairs only a leading scheme without colon', () => {
		expect(repairDeepLink('xhttps//a')).toBe('xhttps//a');
		expect(repairDeepLink('http//')).toBe('http://');
	});

	it('opens each link once however often it is emitted', () => {
		const navigate = vi.fn();
		const open = createDeepLinkOpener(navigate);
		open('https//host/a.pdf');
		open('https//host/a.pdf');
		open('https://host/a.pdf'); // the same link once repaired
		open('');
		open('https//host/b.pdf');
		expect(navigate.mock.calls).toEqual([
			['/pdf/https%3A%2F%2Fhost%2Fa.pdf'],
			['/pdf/https%3A%2F%2Fhost%2Fb.pdf']
		]);
	});
});
