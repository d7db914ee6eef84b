/**
 * Hands a blob to the browser as a download under the given name. The address
 * is revoked a moment later: some browsers start reading it only after the
 * click has returned.
 */
export function downloadBlob(blob: Blob, filename: string): void {
	const url = URL.createObjectURL(blob);
	const link = document.createElement('a');
	link.href = url;
	link.download = filename;
	document.body.appendChild(link);
	link.click();
	link.remove();
	setTimeout(() => URL.revokeObjectURL(url), 100);
}
