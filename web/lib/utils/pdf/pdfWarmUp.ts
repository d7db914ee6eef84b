// A small document that the page view opens and draws while the page is idle,
// before the user picks a file. PDF.js's first document in a fresh worker
// runs its parser, decompressor and text and path drawing cold (lazily
// compiled, interpreted); a real manual then takes about twice as long to
// parse and to draw its first page as the second document does. This one is
// built like the documents people open: compressed object and
// cross-reference streams, a compressed page description with text, filled
// and stroked paths. Its font is neither embedded nor a standard one, so it
// is drawn with a face of the system and nothing is downloaded for it.
import { joinBytes } from '$lib/utils/blobBytes';
import { deflate } from '$lib/utils/deflate';

const encoder = new TextEncoder();

/** A stream object's dictionary entries and body, compressed where the browser can. */
async function streamParts(
	dict: string,
	body: Uint8Array
): Promise<{ head: Uint8Array; body: Uint8Array }> {
	const packed =
		typeof CompressionStream === 'function' ? await deflate(body).catch(() => null) : null;
	const data = packed ?? body;
	const filter = packed ? ' /Filter /FlateDecode' : '';
	return {
		head: encoder.encode(`<<${dict} /Length ${data.length}${filter}>>\nstream\n`),
		body: data
	};
}

function pageDescription(): string {
	const lines: string[] = [
		'0.2 0.2 0.2 rg',
		'BT',
		'/F1 14 Tf',
		'24 150 Td',
		'(Page view ready) Tj'
	];
	lines.push('/F1 9 Tf', '0 -16 Td', '11 TL');
	for (let i = 0; i < 6; i++) {
		lines.push(`(Line ${i + 1}: the quick brown fox jumps over the lazy dog, 0123456789.) '`);
	}
	lines.push('ET');
	lines.push('0.5 0.66 0.42 rg', '24 20 80 20 re', 'f');
	lines.push('0 0 1 RG', '1.5 w', '120 30 m', '150 60 180 0 210 30 c', 'S');
	return lines.join('\n') + '\n';
}

/**
 * The warm-up document: one 300×180 page. Objects 1-3 and 5 live in an
 * object stream; the page description and both streams are compressed.
 */
export async function warmUpDocument(): Promise<Uint8Array> {
	const parts: Uint8Array[] = [];
	let offset = 0;
	const add = (chunk: Uint8Array | string) => {
		const bytes = typeof chunk === 'string' ? encoder.encode(chunk) : chunk;
		parts.push(bytes);
		offset += bytes.length;
	};
	const offsets: Record<number, number> = {};
	const addStream = async (num: number, dict: string, body: Uint8Array) => {
		offsets[num] = offset;
		const { head, body: data } = await streamParts(dict, body);
		add(`${num} 0 obj\n`);
		add(head);
		add(data);
		add('\nendstream\nendobj\n');
	};

	// The comment's characters above 127 mark the file as binary.
	add('%PDF-1.5\n%\u00e2\u00e3\u00cf\u00d3\n');
	await addStream(4, '', encoder.encode(pageDescription()));

	// Object stream 6: catalog, page tree, page, font.
	const packed: [number, string][] = [
		[1, '<</Type /Catalog /Pages 2 0 R>>'],
		[2, '<</Type /Pages /Kids [3 0 R] /Count 1>>'],
		[
			3,
			'<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 180] /Resources <</Font <</F1 5 0 R>>>> /Contents 4 0 R>>'
		],
		[5, '<</Type /Font /Subtype /Type1 /BaseFont /VantirWarmUpSans /Encoding /WinAnsiEncoding>>']
	];
	let header = '';
	let objects = '';
	for (const [num, text] of packed) {
		header += `${num} ${objects.length} `;
		objects += text + '\n';
	}
	await addStream(
		6,
		`/Type /ObjStm /N ${packed.length} /First ${header.length}`,
		encoder.encode(header + objects)
	);

	// Cross-reference stream 7, entries of widths 1, 4 and 2 bytes.
	const size = 8;
	const table = new Uint8Array(size * 7);
	const entry = (num: number, type: number, field2: number, field3: number) => {
		const at = num * 7;
		table[at] = type;
		new DataView(table.buffer).setUint32(at + 1, field2);
		new DataView(table.buffer).setUint16(at + 5, field3);
	};
	entry(0, 0, 0, 0xffff);
	packed.forEach(([num], index) => entry(num, 2, 6, index));
	entry(4, 1, offsets[4], 0);
	entry(6, 1, offsets[6], 0);
	const xrefAt = offset;
	entry(7, 1, xrefAt, 0);
	await addStream(7, `/Type /XRef /Size ${size} /W [1 4 2] /Root 1 0 R`, table);
	add(`startxref\n${xrefAt}\n%%EOF\n`);

	return joinBytes(parts);
}
