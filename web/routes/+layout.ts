// Every page is prerendered as the same empty shell and rendered in the
// browser or web view; the layout loads nothing.
export const prerender = true;
export const ssr = false;

export function load() {
	return {};
}
