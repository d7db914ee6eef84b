import { describe, expect, it } from 'vitest';
import { extensionBrowserName } from './BrowserExtensionPromotion.svelte';
import { DOWNLOAD_CARD_DISMISSED_KEY, downloadCardWanted } from './DesktopDownloadCard.svelte';

const chrome =
	'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';

describe('extensionBrowserName', () => {
	it.each<[string, string, boolean, string | null]>([
		['Edge carries the Chrome mark too', `${chrome} Edg/120.0`, false, 'Edge'],
		['legacy Edge', 'Mozilla/5.0 Edge/18.1', false, 'Edge'],
		['Opera', `${chrome} OPR/105.0`, false, 'Opera'],
		['Arc wins over everything after it', `${chrome} Arc/1.2 Edg/1`, false, 'Arc'],
		['Brave by its mark', `${chrome} Brave/1.6`, false, 'Brave'],
		['Brave by the navigator object alone', chrome, true, 'Brave'],
		['Comet', `${chrome} CometBrowser`, false, 'Comet'],
		['Dia', `${chrome} Dia/0.9`, false, 'Dia'],
		['plain Chrome', chrome, false, 'Chrome'],
		[
			'Firefox names none',
			'Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0',
			false,
			null
		],
		[
			'Safari names none',
			'Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 Version/17.0 Safari/605.1.15',
			false,
			null
		]
	])('%s', (_name, ua, brave, expected) => {
		expect(extensionBrowserName(ua, brave)).toBe(expected);
	});
});

describe('downloadCardWanted', () => {
	const storage = (value: string | null) => ({
		getItem: (key: string) => (key === DOWNLOAD_CARD_DISMISSED_KEY ? value : null)
	});

	it.each<[string | null, boolean]>([
		[null, true],
		['true', false],
		['false', true],
		['TRUE', true],
		['', true]
	])('stored %j shows the card: %s', (value, shown) => {
		expect(downloadCardWanted(storage(value))).toBe(shown);
	});

	it('shows the card when storage is missing or throws', () => {
		expect(downloadCardWanted(undefined)).toBe(true);
		expect(
			downloadCardWanted({
				getItem: () => {
					throw new DOMException('denied', 'SecurityError');
				}
			})
		).toBe(true);
	});
});
