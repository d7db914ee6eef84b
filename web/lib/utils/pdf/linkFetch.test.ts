import { describe, expect, it, vi } from 'vitest';
import { PDFLoadError, fetchPdfWithRelays, relayAttempts } from './linkFetch';
import { relayA, relayB, respond, scriptedFetch } from '../../../../tests/support/scriptedFetch';

const PDF_BODY = '%PDF-1.7\n%fake body\n';

describe('fetchPdfWithRelays', () => {
	const target = 'https://files.example.org/report.pdf';

	it('tries direct, then relay a, then relay b, and reports retries as (2,3), (3,3)', async () => {
		const fetchImpl = scriptedFetch({
			[target]: () => respond('<html>blocked</html>'),
			[relayA(target)]: () => respond('', 502, 'Bad Gateway'),
			[relayB(target)]: () => respond(PDF_BODY)
		});
		const retries: [number, number][] = [];
		const bytes = await fetchPdfWithRelays(target, (a, n) => retries.push([a, n]), fetchImpl);
		expect(new TextDecoder().decode(bytes)).toBe(PDF_BODY);
		expect(fetchImpl.mock.calls.map((c) => String(c[0]))).toEqual([
			target,
			relayA(target),
			relayB(target)
		]);
		expect(retries).toEqual([
			[2, 3],
			[3, 3]
		]);
	});

	it('stops at the first body that starts with %PDF', async () => {
		const fetchImpl = scriptedFetch({ [target]: () => respond(PDF_BODY) });
		const onRetry = vi.fn();
		await fetchPdfWithRelays(target, onRetry, fetchImpl);
		expect(fetchImpl).toHaveBeenCalledTimes(1);
		expect(onRetry).not.toHaveBeenCalled();
	});

	it('fails with a PDFLoadError naming the count and the last failure', async () => {
		const fetchImpl = scriptedFetch({
			[target]: () => respond(PDF_BODY.slice(0, 3)),
			[relayA(target)]: () => respond('%PD'),
			[relayB(target)]: () => respond('nope', 404, 'Not Found')
		});
		const error = await fetchPdfWithRelays(target, undefined, fetchImpl).catch((e) => e);
		expect(error).toBeInstanceOf(PDFLoadError);
		expect(error).toMatchObject({
			name: 'PDFLoadError',
			message: 'Failed to load PDF after 3 attempts: HTTP 404: Not Found',
			attempts: 3,
			originalUrl: target
		});
	});

	it.each([
		['too short for the signature', '%PD'],
		['an HTML page with status 200', '<!doctype html><p>hi</p>']
	])('rejects a body that is %s', async (_name, body) => {
		const fetchImpl = scriptedFetch({
			[target]: () => respond(body),
			[relayA(target)]: () => respond(body),
			[relayB(target)]: () => respond(body)
		});
		await expect(fetchPdfWithRelays(target, undefined, fetchImpl)).rejects.toThrow(
			'Failed to load PDF after 3 attempts: Response is not a valid PDF'
		);
	});

	it.each(['http://localhost:8080/a.pdf', 'http://127.0.0.1:5173/b.pdf'])(
		'makes two attempts at most for the loopback link %s',
		async (loopback) => {
			expect(relayAttempts(loopback)).toEqual([loopback, relayA(loopback)]);
			const onRetry = vi.fn();
			const fetchImpl = scriptedFetch({});
			const error = await fetchPdfWithRelays(loopback, onRetry, fetchImpl).catch((e) => e);
			expect(fetchImpl).toHaveBeenCalledTimes(2);
			expect(onRetry.mock.calls).toEqual([[2, 2]]);
			expect(error).toMatchObject({
				attempts: 2,
				message: 'Failed to load PDF after 2 attempts: Failed to fetch'
			});
		}
	);
});
