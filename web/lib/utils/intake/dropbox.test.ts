import { describe, expect, it } from 'vitest';
import { toDirectDownloadLink } from './dropbox';

describe('toDirectDownloadLink', () => {
	it.each([
		[
			'/scl/fi/ link with rlkey keeps only rlkey and dl=1 on the content host',
			'https://www.dropbox.com/scl/fi/abc123/My%20Doc.pdf?rlkey=k3y&st=xyz&dl=0',
			'https://dl.dropboxusercontent.com/scl/fi/abc123/My%20Doc.pdf?rlkey=k3y&dl=1'
		],
		[
			'the rest of the path may contain slashes; other parameters go',
			'https://www.dropbox.com/scl/fi/abc/dir/file.pdf?rlkey=r&dl=0&other=1',
			'https://dl.dropboxusercontent.com/scl/fi/abc/dir/file.pdf?rlkey=r&dl=1'
		],
		[
			'an rlkey with reserved characters stays one parameter',
			'https://www.dropbox.com/scl/fi/abc/a.pdf?rlkey=a%26b%3Dc',
			'https://dl.dropboxusercontent.com/scl/fi/abc/a.pdf?rlkey=a%26b%3Dc&dl=1'
		],
		[
			'without rlkey the host stays, other parameters stay, st goes, dl becomes 1',
			'https://www.dropbox.com/scl/fi/abc123/doc.pdf?st=xyz&dl=0&e=2',
			'https://www.dropbox.com/scl/fi/abc123/doc.pdf?dl=1&e=2'
		],
		[
			'/scl/fi/ without a file segment is not the short form',
			'https://www.dropbox.com/scl/fi/abc123?rlkey=k',
			'https://www.dropbox.com/scl/fi/abc123?rlkey=k&dl=1'
		],
		[
			'older /s/ links get dl=1',
			'https://www.dropbox.com/s/xyz/doc.pdf',
			'https://www.dropbox.com/s/xyz/doc.pdf?dl=1'
		],
		[
			'a plain-http link keeps its scheme on the content host',
			'http://www.dropbox.com/scl/fi/id9/n.pdf?rlkey=q&dl=0',
			'http://dl.dropboxusercontent.com/scl/fi/id9/n.pdf?rlkey=q&dl=1'
		],
		[
			'the direct form itself is left alone',
			'https://dl.dropboxusercontent.com/scl/fi/abc/a.pdf?rlkey=r&dl=1',
			'https://dl.dropboxusercontent.com/scl/fi/abc/a.pdf?rlkey=r&dl=1'
		],
		[
			'other hosts are untouched, even with the same path',
			'https://example.org/scl/fi/abc/doc.pdf?st=1&dl=0',
			'https://example.org/scl/fi/abc/doc.pdf?st=1&dl=0'
		],
		['text that is not an address is untouched', 'not a url', 'not a url']
	])('%s', (_name, input, expected) => {
		expect(toDirectDownloadLink(input)).toBe(expected);
	});

	it('gives a result that a second rewrite no longer changes', () => {
		const once = toDirectDownloadLink('https://www.dropbox.com/scl/fi/x/y.pdf?rlkey=z&st=1');
		expect(toDirectDownloadLink(once)).toBe(once);
	});
});
