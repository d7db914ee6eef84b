import { describe, expect, it } from 'vitest';
import { serviceAddress } from './config';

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
