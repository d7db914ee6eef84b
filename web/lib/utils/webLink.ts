/** True for an absolute http(s) link: the only links the program opens or fetches. */
export function isWebLink(text: string): boolean {
	try {
		const { protocol } = new URL(text);
		return protocol === 'http:' || protocol === 'https:';
	} catch {
		return false;
	}
}
