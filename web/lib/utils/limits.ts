// Size and time limits shared by the file store, the editor routes, the
// project-file reader and the page view. Sizes are in bytes.

const MiB = 1024 * 1024;

/** Largest file that is picked, dropped, named on the command line or stored between routes. */
export const MAX_FILE_SIZE = 50 * MiB;
/** Above this the file store warns that the file is large. */
export const WARNING_FILE_SIZE = 15 * MiB;
/** Largest file the session-storage fallback of the file store takes. */
export const SESSION_MAX_FILE_SIZE = 15 * MiB;
/** Age (ms) at which the file store's clean-up deletes a stored file. */
export const MAX_STORAGE_TIME = 2 * 60 * 60 * 1000;
/** Largest `original.pdf` inside a project file, measured uncompressed. */
export const MAX_PROJECT_PDF_SIZE = MAX_FILE_SIZE;
/** Largest `annotations.json` inside a project file, measured uncompressed. */
export const MAX_PROJECT_ANNOTATIONS_SIZE = 10 * MiB;
/** Height (CSS px) kept free when a page is fitted to the viewer's height. */
export const FIT_HEIGHT_MARGIN = 100;

const UNITS = ['B', 'KB', 'MB', 'GB'];

/**
 * Writes a byte count for people: the largest power of 1024 not above the
 * value picks the unit, two decimals at most, no trailing zeros
 * (1536 → "1.5 KB", 52428800 → "50 MB").
 */
export function formatFileSize(bytes: number): string {
	if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
	const exp = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), UNITS.length - 1);
	let unit = Math.max(0, exp);
	// Floating-point logs can land just below an exact power (e.g. 1024^3).
	while (unit + 1 < UNITS.length && bytes >= Math.pow(1024, unit + 1)) unit++;
	while (unit > 0 && bytes < Math.pow(1024, unit)) unit--;
	const value = Math.round((bytes / Math.pow(1024, unit)) * 100) / 100;
	return `${parseFloat(value.toFixed(2))} ${UNITS[unit]}`;
}
