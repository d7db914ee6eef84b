// Share passwords are never stored: a share record keeps a salt and the
// PBKDF2-SHA-256 hash of the trimmed password. Records already stored are
// verified with exactly this derivation, so its parameters must not change.

export const SALT_BYTES = 16;
export const PBKDF2_ITERATIONS = 100_000;
export const HASH_BITS = 256;

/** Lowercase hexadecimal, two characters per byte. */
export function toHex(bytes: Uint8Array): string {
	let out = '';
	for (const b of bytes) out += b.toString(16).padStart(2, '0');
	return out;
}

/** PBKDF2 with HMAC-SHA-256 over the UTF-8 bytes of both texts, as hexadecimal. */
export async function pbkdf2Hex(
	password: string,
	salt: string,
	iterations: number,
	bits: number
): Promise<string> {
	const encoder = new TextEncoder();
	const key = await crypto.subtle.importKey(
		'raw',
		encoder.encode(password),
		{ name: 'PBKDF2' },
		false,
		['deriveBits']
	);
	const derived = await crypto.subtle.deriveBits(
		{ name: 'PBKDF2', hash: 'SHA-256', salt: encoder.encode(salt), iterations },
		key,
		bits
	);
	return toHex(new Uint8Array(derived));
}

export class PasswordUtils {
	/** 16 bytes from the cryptographic random source, as 32 hexadecimal characters. */
	static generateSalt(): string {
		return toHex(crypto.getRandomValues(new Uint8Array(SALT_BYTES)));
	}

	/**
	 * The hash of the trimmed password. The salt is used as its text (its 32
	 * hexadecimal characters), not as the bytes they spell.
	 */
	static hashPassword(password: string, salt: string): Promise<string> {
		return pbkdf2Hex(password.trim(), salt, PBKDF2_ITERATIONS, HASH_BITS);
	}

	static async verifyPassword(password: string, hash: string, salt: string): Promise<boolean> {
		return (await PasswordUtils.hashPassword(password, salt)) === hash;
	}
}
