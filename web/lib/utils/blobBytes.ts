/** A blob's bytes; FileReader where Blob.arrayBuffer is missing (older web views). */
export function readBlobBytes(blob: Blob): Promise<ArrayBuffer> {
	if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer();
	return new Promise((resolve, reject) => {
		const reader = new FileReader();
		reader.onload = () => resolve(reader.result as ArrayBuffer);
		reader.onerror = () => reject(reader.error ?? new Error('Could not read the file'));
		reader.readAsArrayBuffer(blob);
	});
}
