// Whether consent must be asked: asked of the consent-region function once
// per page load, in a browser only. Any failure counts as "ask".
import { CONSENT_REGION_URL } from '$lib/config';

type RegionWindow = { __isEUUser?: boolean };

export async function fetchConsentRegion(
	fetchImpl: typeof fetch = fetch,
	address = CONSENT_REGION_URL
): Promise<boolean> {
	try {
		const response = await fetchImpl(address, {
			method: 'POST',
			headers: { 'Content-Type': 'application/json' }
		});
		if (!response.ok) throw new Error(`Geo detection failed: ${response.status}`);
		const answer = (await response.json()) as { showCookieBanner?: unknown };
		return Boolean(answer.showCookieBanner);
	} catch {
		return true;
	}
}

/** The page's answer: `__isEUUser` when already set, else the function's; stored there. */
export async function resolveConsentRegion(
	win: RegionWindow = window as unknown as RegionWindow,
	fetchImpl: typeof fetch = fetch
): Promise<boolean> {
	if (typeof win.__isEUUser === 'boolean') return win.__isEUUser;
	const answer = await fetchConsentRegion(fetchImpl);
	win.__isEUUser = answer;
	return answer;
}
