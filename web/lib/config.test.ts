import { describe, expect, it } from 'vitest';
import { resolveSiteOrigin, serviceAddress, siteAddress } from './config';

const served = (address: string) => {
	const url = new URL(address);
	return { protocol: url.protocol, origin: url.origin };
};

describe('the site origin that links name', () => {
	it.each([
		[
			'an explicit setting wins',
			'https://pdf.example.org/',
			served('http://127.0.0.1:5315/'),
			'https://pdf.example.org'
		],
		[
			'unset: the address the page is served from',
			'',
			served('http://127.0.0.1:5315/pdf-upload'),
			'http://127.0.0.1:5315'
		],
		[
			'unset, in the desktop bundle: the backend whose services serve the pages',
			'',
			served('vantir-app://localhost/'),
			'http://127.0.0.1:5173'
		],
		['unset, at build time: the backend', '', undefined, 'http://127.0.0.1:5173']
	])('%s', (_label, setting, location, expected) => {
		expect(resolveSiteOrigin(setting, location, 'http://127.0.0.1:5173/v1')).toBe(expected);
	});

	it('never gives the desktop bundle an address a share link could carry', () => {
		expect(resolveSiteOrigin('', served('vantir-app://localhost/'), '/v1')).toBe('');
	});

	it.each([
		['/help', 'http://127.0.0.1:5315/help'],
		['https://issues.example.org/new', 'https://issues.example.org/new'],
		['//cdn.example.org/x', '//cdn.example.org/x']
	])('an outside address %s is %s', (setting, expected) => {
		expect(siteAddress(setting, 'http://127.0.0.1:5315')).toBe(expected);
	});
});

const BACKEND = 'http://127.0.0.1:5315/v1';
const desktop = { protocol: 'vantir-app:' };
const browser = { protocol: 'http:' };

describe('serviceAddress', () => {
	// In the desktop program a relative service address would resolve inside
	// the app's own bundle (vantir-app://localhost/...), which answers with its
	// index page: it goes to the local services instead.
	it.each([
		['/relay/a/?url=', desktop, 'http://127.0.0.1:5315/relay/a/?url='],
		['/functions/pdf-to-docx', desktop, 'http://127.0.0.1:5315/functions/pdf-to-docx'],
		['/api/check-eu', desktop, 'http://127.0.0.1:5315/api/check-eu'],
		['/relay/a/?url=', browser, '/relay/a/?url='],
		['/relay/a/?url=', { protocol: 'https:' }, '/relay/a/?url='],
		['/relay/a/?url=', undefined, '/relay/a/?url='],
		['https://relay.example/?url=', desktop, 'https://relay.example/?url='],
		['//cdn.example/x', desktop, '//cdn.example/x'],
		['', desktop, '']
	])('%j on a %j page leads to %j', (setting, page, expected) => {
		expect(serviceAddress(setting, page, BACKEND)).toBe(expected);
	});

	it('leaves the address alone when the backend address is unusable', () => {
		expect(serviceAddress('/relay/a/?url=', desktop, 'not an address')).toBe('/relay/a/?url=');
	});
});
