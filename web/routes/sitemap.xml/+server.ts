import { SITE_ORIGIN } from '$lib/config';
import { sitemapXml } from '$lib/utils/site/crawlerFiles';

export const prerender = true;

export function GET() {
	return new Response(sitemapXml(SITE_ORIGIN), {
		headers: { 'content-type': 'application/xml; charset=utf-8' }
	});
}
