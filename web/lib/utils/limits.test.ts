import { describe, expect, it } from 'vitest';
import {
	FIT_HEIGHT_MARGIN,
	MAX_FILE_SIZE,
	MAX_PROJECT_ANNOTATIONS_SIZE,
	MAX_PROJECT_PDF_SIZE,
	MAX_STORAGE_TIME,
	SESSION_MAX_FILE_SIZE,
	WARNING_FILE_SIZE,
	formatFileSize
} from './limits';

describe('limits', () => {
	it('has the agreed values', () => {
		expect(MAX_FILE_SIZE).toBe(52_428_800);
		expect(WARNING_FILE_SIZE).toBe(15_728_640);
		expect(SESSION_MAX_FILE_SIZE).toBe(15_728_640);
		expect(MAX_STORAGE_TIME).toBe(7_200_000);
		expect(MAX_PROJECT_PDF_SIZE).toBe(MAX_FILE_SIZE);
		expect(MAX_PROJECT_ANNOTATIONS_SIZE).toBe(10_485_760);
		expect(FIT_HEIGHT_MARGIN).toBe(100);
	});

	it.each([
		[0, '0 B'],
		[1, '1 B'],
		[1023, '1023 B'],
		[1024, '1 KB'],
		[1536, '1.5 KB'],
		[1_048_575, '1024 KB'], // rounds up inside the unit chosen by size
		[1_048_576, '1 MB'],
		[1_234_567, '1.18 MB'],
		[15_728_640, '15 MB'],
		[52_428_800, '50 MB'],
		[52_428_801, '50 MB'],
		[1024 ** 3, '1 GB'],
		[5 * 1024 ** 4, '5120 GB']
	])('formats %d bytes as %s', (bytes, text) => {
		expect(formatFileSize(bytes)).toBe(text);
	});
});
