// A fetch that answers from a table, and the addresses the test relays give.
import { vi } from 'vitest';

export function respond(body: string, status = 200, statusText = 'OK'): Response {
	return new Response(body, { status, statusText });
}

/** A fetch that answers each address from a table; unlisted addresses fail like a blocked request. */
export function scriptedFetch(answers: Record<string, () => Response>) {
	return vi.fn(async (input: RequestInfo | URL) => {
		const address = String(input);
		const answer = answers[address];
		if (!answer) throw new TypeError('Failed to fetch');
		return answer();
	});
}

export const relayA = (target: string) => `/relay/a/?url=${encodeURIComponent(target)}`;
export const relayB = (target: string) => `/relay/b/?url=${encodeURIComponent(target)}`;
