// Fetching a PDF named by a link: directly, then through each relay.
import { CORS_RELAYS } from '$lib/config';

export class PDFLoadError extends Error {
	attempts: number;
	originalUrl: string;
	constructor(message: string, attempts: number, originalUrl: string) {
		super(message);
		this.name = 'PDFLoadError';
		this.attempts = attempts;
		this.originalUrl = originalUrl;
	}
}

export type RetryCallback = (attempt: number, attemptCount: number) => void;

export function errorMessage(error: unknown): string {
	return error instanceof Error ? error.message : String(error);
}

/** The fetch attempts for a link, in order: direct, then each relay. */
export function relayAttempts(address: string): string[] {
	const url = new URL(address);
	const encoded = encodeURIComponent(address);
	const attempts = [address, ...CORS_RELAYS.filter(Boolean).map((prefix) => prefix + encoded)];
	const loopback = url.hostname.includes('localhost') || url.hostname.includes('127.0.0.1');
	return loopback ? attempts.slice(0, 2) : attempts;
}

async function fetchPdfOnce(address: string, fetchImpl: typeof fetch): Promise<Uint8Array> {
	const response = await fetchImpl(address);
	if (!response.ok) throw new Error(`HTTP ${response.status}: ${response.statusText}`);
	const bytes = new Uint8Array(await response.arrayBuffer());
	if (
		bytes.length < 4 ||
		bytes[0] !== 0x25 ||
		bytes[1] !== 0x50 ||
		bytes[2] !== 0x44 ||
		bytes[3] !== 0x46
	) {
		throw new Error('Response is not a valid PDF');
	}
	return bytes;
}

/**
 * Fetches a (rewritten) link directly, then through the relays, one attempt
 * after the other; the first body that starts with "%PDF" wins.
 */
export async function fetchPdfWithRelays(
	address: string,
	onRetry?: RetryCallback,
	fetchImpl: typeof fetch = (...args) => fetch(...args)
): Promise<Uint8Array> {
	const attempts = relayAttempts(address);
	let lastError: unknown = null;
	for (let i = 0; i < attempts.length; i++) {
		if (i > 0) onRetry?.(i + 1, attempts.length);
		try {
			return await fetchPdfOnce(attempts[i], fetchImpl);
		} catch (error) {
			lastError = error;
		}
	}
	throw new PDFLoadError(
		`Failed to load PDF after ${attempts.length} attempts: ${errorMessage(lastError)}`,
		attempts.length,
		address
	);
}
