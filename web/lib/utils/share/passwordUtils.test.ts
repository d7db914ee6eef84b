import { describe, expect, it } from 'vitest';
import { PasswordUtils, pbkdf2Hex } from './passwordUtils';

describe('PBKDF2-SHA-256', () => {
	it('matches the published vector (RFC 7914: "passwd", "salt", 1 round, first 32 bytes)', async () => {
		expect(await pbkdf2Hex('passwd', 'salt', 1, 256)).toBe(
			'55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc'
		);
	});
});

describe('PasswordUtils', () => {
	// Fixed vectors: 100,000 rounds, the salt's 32 hexadecimal characters used
	// as text, the password as UTF-8. Stored shares verify against exactly these.
	const vectors = [
		{
			password: 'correct horse',
			salt: '0123456789abcdef0123456789abcdef',
			hash: '6d04755bb4d415fa1632e0e67575c6d441584e52ce7381dec08e30f78fa757ef'
		},
		{
			password: 'pässwörd',
			salt: '00112233445566778899aabbccddeeff',
			hash: 'a38e540088ebfac9e76377e5d89aeeb1ae1a76160477fa0c15cb459dabdb8d11'
		}
	];

	it.each(vectors)('hashes "$password" to the fixed vector', async ({ password, salt, hash }) => {
		expect(await PasswordUtils.hashPassword(password, salt)).toBe(hash);
	});

	it('trims the password, so blanks around it open the same share', async () => {
		const { salt, hash } = vectors[0];
		expect(await PasswordUtils.hashPassword('  correct horse\t\n', salt)).toBe(hash);
		expect(await PasswordUtils.verifyPassword(' correct horse ', hash, salt)).toBe(true);
		expect(await PasswordUtils.verifyPassword('correct  horse', hash, salt)).toBe(false);
		expect(await PasswordUtils.verifyPassword('correct horse', hash.toUpperCase(), salt)).toBe(
			false
		);
	});

	it('draws salts of 32 lowercase hexadecimal characters, a new one each time', () => {
		const salts = new Set(Array.from({ length: 20 }, () => PasswordUtils.generateSalt()));
		expect(salts.size).toBe(20);
		for (const salt of salts) expect(salt).toMatch(/^[0-9a-f]{32}$/);
	});
});
