// Checks, before the page shows, that the template's file exists. Only the
// status of a HEAD request is looked at.
import type { PageLoad } from './$types';

export const prerender = false;

export interface TemplateRouteData {
	templateName: string;
	templateUrl: string | null;
	exists: boolean;
	error?: string;
}

export const load: PageLoad = async ({ params, fetch, url }): Promise<TemplateRouteData> => {
	const templateName = params.templateName;
	const path = `/templates/${encodeURIComponent(templateName)}.pdf`;
	try {
		const reply = await fetch(path, { method: 'HEAD' });
		if (reply.ok) return { templateName, templateUrl: `${url.origin}${path}`, exists: true };
		return {
			templateName,
			templateUrl: null,
			exists: false,
			error: `Template "${templateName}" not found`
		};
	} catch (e) {
		return {
			templateName,
			templateUrl: null,
			exists: false,
			error: e instanceof Error ? e.message : String(e)
		};
	}
};
