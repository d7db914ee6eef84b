// Build settings of the interface, in one place. Every value comes from a
// PUBLIC_* variable (see .env.example for what each one means).
import * as env from '$env/static/public';

export const SITE_ORIGIN = env.PUBLIC_SITE_ORIGIN.replace(/\/+$/, '');

/**
 * Where a service address of the settings leads. A relative one ("/relay/a/?url=")
 * names a path of the local services. A browser reaches them as the page's own
 * server; the desktop program's pages come from its bundle (vantir-app://),
 * which would answer such a path with its index page, so there the address is
 * resolved against the services' origin, the origin of the backend address
 * (the local services the program starts listen there, and these routes answer
 * any origin). Absolute addresses are left as they are.
 */
export function serviceAddress(
	setting: string,
	page: { protocol: string } | undefined = globalThis.location,
	backend: string = env.PUBLIC_APPWRITE_ENDPOINT
): string {
	if (!setting || !setting.startsWith('/') || setting.startsWith('//')) return setting;
	if (!page || page.protocol === 'http:' || page.protocol === 'https:') return setting;
	try {
		return new URL(backend).origin + setting;
	} catch {
		return setting;
	}
}

export const CORS_RELAYS = [env.PUBLIC_CORS_RELAY_1, env.PUBLIC_CORS_RELAY_2].map((relay) =>
	serviceAddress(relay)
);
export const DROPBOX_SHARE_DOMAIN = env.PUBLIC_DROPBOX_SHARE_DOMAIN;
export const DROPBOX_CONTENT_HOST = env.PUBLIC_DROPBOX_CONTENT_HOST;
export const DOCX_CONVERSION_URL = serviceAddress(env.PUBLIC_DOCX_CONVERSION_URL);
export const CONSENT_REGION_URL = serviceAddress(env.PUBLIC_CONSENT_REGION_URL);
export const CHOOSER_SCRIPT_URL = env.PUBLIC_CHOOSER_SCRIPT_URL;
export const CHOOSER_APP_KEY = env.PUBLIC_CHOOSER_APP_KEY;
export const RELEASES_URL = serviceAddress(env.PUBLIC_RELEASES_URL);
export const RELEASES_PAGE_URL = env.PUBLIC_RELEASES_PAGE_URL;
export const ISSUES_URL = env.PUBLIC_ISSUES_URL;
export const AUTHOR = {
	name: env.PUBLIC_AUTHOR_NAME,
	url: env.PUBLIC_AUTHOR_URL,
	profiles: [env.PUBLIC_AUTHOR_PROFILE_1, env.PUBLIC_AUTHOR_PROFILE_2],
	handle: env.PUBLIC_AUTHOR_HANDLE
};
export const REPOSITORY_URL = env.PUBLIC_REPOSITORY_URL;
export const PRIVACY_POLICY_URL = env.PUBLIC_PRIVACY_POLICY_URL;
export const MIT_LICENSE_URL = env.PUBLIC_MIT_LICENSE_URL;
export const AGPL_LICENSE_URL = env.PUBLIC_AGPL_LICENSE_URL;
// Quick-share addresses; the percent-encoded text is appended.
export const WHATSAPP_SHARE_URL = env.PUBLIC_WHATSAPP_SHARE_URL;
export const TWITTER_SHARE_URL = env.PUBLIC_TWITTER_SHARE_URL;
export const APPWRITE = {
	endpoint: env.PUBLIC_APPWRITE_ENDPOINT,
	projectId: env.PUBLIC_APPWRITE_PROJECT_ID,
	databaseId: env.PUBLIC_APPWRITE_DATABASE_ID,
	storageBucketId: env.PUBLIC_APPWRITE_STORAGE_BUCKET_ID,
	sharedPdfsCollectionId: env.PUBLIC_APPWRITE_SHARED_PDFS_COLLECTION_ID,
	pdfAnnotationsCollectionId: env.PUBLIC_APPWRITE_PDF_ANNOTATIONS_COLLECTION_ID,
	shareLookupFunctionId: env.PUBLIC_APPWRITE_SHARE_LOOKUP_FUNCTION_ID
};
