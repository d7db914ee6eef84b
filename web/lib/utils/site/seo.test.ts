import { describe, expect, it } from 'vitest';
import { SITE_ORIGIN } from '$lib/config';
import { defaultSEO, generateLDJSON, pageSEO, resolveSEO } from './seo';
import { robotsTxt, sitemapXml } from './crawlerFiles';

describe('page metadata', () => {
	it('overlays defaults, the route row and the page record, later fields winning', () => {
		const { seo, ld } = resolveSEO('/search', { title: 'Mine' });
		expect(seo).toMatchObject({
			title: 'Mine',
			description: pageSEO['/search'].description,
			robots: 'noindex, nofollow',
			url: `${SITE_ORIGIN}/search`,
			keywords: defaultSEO.keywords
		});
		expect(ld.url).toBe(seo.url);
	});

	it.each([['/templates/[templateName]'], ['/pdf/[url]'], [null], [undefined]])(
		'route %s without a row takes the defaults',
		(route) => {
			const { seo, ld } = resolveSEO(route);
			expect(seo).toEqual(
				route === null || route === undefined ? { ...defaultSEO, ...pageSEO['/'] } : defaultSEO
			);
			expect(seo.url).toBe(SITE_ORIGIN);
			expect(ld.url).toBe(SITE_ORIGIN);
		}
	);

	it('keeps every canonical URL under the site origin', () => {
		for (const [route, row] of Object.entries(pageSEO)) {
			expect(row.url).toBe(route === '/' ? SITE_ORIGIN : SITE_ORIGIN + route);
		}
	});

	it('writes JSON-LD with a two-space indent', () => {
		expect(generateLDJSON({ a: [1] })).toBe('{\n  "a": [\n    1\n  ]\n}');
	});
});

describe('crawler files', () => {
	it('robots.txt names the sitemap at the given origin', () => {
		const text = robotsTxt('https://example.org');
		expect(text).toContain('Sitemap: https://example.org/sitemap.xml');
		expect(text).toMatch(/Disallow: \/pdfjs\/\nDisallow: \/cursors\/\nDisallow: \/_app\//);
	});

	it('sitemap.xml lists the six pages with their frequencies and priorities', () => {
		const xml = sitemapXml('https://example.org');
		const entries = [
			...xml.matchAll(
				/<loc>(.*?)<\/loc>\s*<lastmod>2025-08-09<\/lastmod>\s*<changefreq>(.*?)<\/changefreq>\s*<priority>(.*?)<\/priority>/g
			)
		].map((m) => m.slice(1));
		expect(entries).toEqual([
			['https://example.org/', 'weekly', '1.0'],
			['https://example.org/privacy', 'monthly', '0.6'],
			['https://example.org/downloads', 'weekly', '0.8'],
			['https://example.org/features', 'monthly', '0.9'],
			['https://example.org/use-cases', 'monthly', '0.8'],
			['https://example.org/help', 'monthly', '0.7']
		]);
		expect(xml).toContain('xmlns="http://www.sitemaps.org/schemas/sitemap/0.9"');
	});
});
