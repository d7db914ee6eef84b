// robots.txt and sitemap.xml, built from the public site origin at build time.

export function robotsTxt(origin: string): string {
	return [
		'User-agent: *',
		'Allow: /',
		'Disallow: /pdfjs/',
		'Disallow: /cursors/',
		'Disallow: /_app/',
		'',
		`Sitemap: ${origin}/sitemap.xml`,
		'',
		'Crawl-delay: 1',
		''
	].join('\n');
}

const LAST_MODIFIED = '2025-08-09';

export const sitemapEntries: { path: string; changefreq: string; priority: string }[] = [
	{ path: '/', changefreq: 'weekly', priority: '1.0' },
	{ path: '/privacy', changefreq: 'monthly', priority: '0.6' },
	{ path: '/downloads', changefreq: 'weekly', priority: '0.8' },
	{ path: '/features', changefreq: 'monthly', priority: '0.9' },
	{ path: '/use-cases', changefreq: 'monthly', priority: '0.8' },
	{ path: '/help', changefreq: 'monthly', priority: '0.7' }
];

function escapeXml(text: string): string {
	return text.replace(/[<>&'"]/g, (c) => `&#${c.charCodeAt(0)};`);
}

export function sitemapXml(origin: string): string {
	const urls = sitemapEntries
		.map(
			(e) =>
				`  <url>\n    <loc>${escapeXml(e.path === '/' ? `${origin}/` : origin + e.path)}</loc>\n` +
				`    <lastmod>${LAST_MODIFIED}</lastmod>\n    <changefreq>${e.changefreq}</changefreq>\n` +
				`    <priority>${e.priority}</priority>\n  </url>`
		)
		.join('\n');
	return (
		'<?xml version="1.0" encoding="UTF-8"?>\n' +
		'<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">\n' +
		urls +
		'\n</urlset>\n'
	);
}
