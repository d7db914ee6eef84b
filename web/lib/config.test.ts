import { describe, expect, it } from 'vitest';
import { resolveSiteOrigin, siteAddress } from './config';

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
