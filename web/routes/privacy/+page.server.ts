// No page of its own: leaves the application for the privacy-policy page of
// the product's web site. Prerendered, so a direct load gets a redirecting
// page and a navigation inside the app gets the redirect as route data.
import { redirect } from '@sveltejs/kit';
import { PRIVACY_POLICY_URL } from '$lib/config';

export const prerender = true;

export function load() {
	redirect(307, PRIVACY_POLICY_URL);
}
