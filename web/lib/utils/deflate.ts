// zlib-wrapped deflate (what PDF's FlateDecode reads) by the browser's own
// CompressionStream: a module of its own, so the home page's PDF.js warm-up
// does not bring the export's picture code with it.
import { joinBytes } from '$lib/utils/blobBytes';

/** A zlib-wrapped deflate (what PDF's FlateDecode reads) fed piece by piece, done by the browser. */
export function compressor() {
	const stream = new CompressionStream('deflate');
	const writer = stream.writable.getWriter();
	// Read while writing: the stream applies back-pressure.
	const output = (async () => {
		const reader = stream.readable.getReader();
		const chunks: Uint8Array[] = [];
		for (;;) {
			const { done, value } = await reader.read();
			if (done) break;
			chunks.push(value);
		}
		return joinBytes(chunks);
	})();
	output.catch(() => {}); // reported by close()
	return {
		async write(bytes: Uint8Array): Promise<void> {
			await writer.ready;
			writer.write(bytes as BufferSource).catch(() => {}); // reported by close()
		},
		async close(): Promise<Uint8Array> {
			await writer.close();
			return output;
		},
		abort(): void {
			writer.abort().catch(() => {});
		}
	};
}

/** zlib-wrapped deflate (what PDF's FlateDecode reads), done by the browser. */
export async function deflate(bytes: Uint8Array): Promise<Uint8Array> {
	const packer = compressor();
	await packer.write(bytes);
	return packer.close();
}
