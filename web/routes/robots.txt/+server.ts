import { SITE_ORIGIN } from '$lib/config';
import { robotsTxt } from '$lib/utils/site/crawlerFiles';

export const prerender = true;

export function GET() {
	return new Response(robotsTxt(SITE_ORIGIN), {
		headers: { 'content-type': 'text/plain; charset=utf-8' }
	});
}
