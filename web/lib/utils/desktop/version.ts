/** The version users see (the footer badge). */
export const APP_VERSION = '2.19.3';

/** "v2.19.3": the letter v directly followed by the version. */
export function getFormattedVersion(): string {
	return `v${APP_VERSION}`;
}
