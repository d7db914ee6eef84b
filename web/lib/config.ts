// Build settings of the interface, in one place. Every value comes from a
// PUBLIC_* variable (see .env.example for what each one means).
import * as env from '$env/static/public';

const isWebAddress = (address: string) => /^https?:\/\//i.test(address);

/**
 * The origin that share links, canonical addresses and the other outside
 * links name. An explicit setting wins. Without one, the address the app is
 * served from, so links work whatever port the services run on. The desktop
 * program is served from its own bundle (vantir-app://), which no one else
 * can open: there the links name the backend's origin, because the local
 * services that keep the shares also serve the pages that open them (a
 * deployment whose site lives elsewhere sets PUBLIC_SITE_ORIGIN). At build
 * time (crawler files) there is no page: the backend's origin as well.
 */
export function resolveSiteOrigin(
	setting: string,
	pageLocation: { protocol: string; origin: string } | undefined,
	backendEndpoint: string
): string {
	const explicit = setting.trim().replace(/\/+$/, '');
	if (explicit) return explicit;
	if (pageLocation && /^https?:$/i.test(pageLocation.protocol)) return pageLocation.origin;
	return isWebAddress(backendEndpoint) ? new URL(backendEndpoint).origin : '';
}

/** An outside address from a setting: a path (e.g. "/help") is on the site's origin. */
export function siteAddress(setting: string, origin: string): string {
	return setting.startsWith('/') && !setting.startsWith('//') ? `${origin}${setting}` : setting;
}

export const SITE_ORIGIN = resolveSiteOrigin(
	env.PUBLIC_SITE_ORIGIN ?? '',
	typeof window === 'undefined' ? undefined : window.location,
	env.PUBLIC_APPWRITE_ENDPOINT
);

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
export const RELEASES_PAGE_URL = siteAddress(env.PUBLIC_RELEASES_PAGE_URL, SITE_ORIGIN);
export const ISSUES_URL = siteAddress(env.PUBLIC_ISSUES_URL, SITE_ORIGIN);
export const AUTHOR = {
	name: env.PUBLIC_AUTHOR_NAME,
	url: siteAddress(env.PUBLIC_AUTHOR_URL, SITE_ORIGIN),
	profiles: [
		siteAddress(env.PUBLIC_AUTHOR_PROFILE_1, SITE_ORIGIN),
		siteAddress(env.PUBLIC_AUTHOR_PROFILE_2, SITE_ORIGIN)
	],
	handle: env.PUBLIC_AUTHOR_HANDLE
};
export const REPOSITORY_URL = siteAddress(env.PUBLIC_REPOSITORY_URL, SITE_ORIGIN);
// Kept as set: the /privacy redirect is written at build time, and a path
// there stays on whatever origin serves it.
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
