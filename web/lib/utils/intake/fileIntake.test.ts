import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { toastStore } from '$lib/stores/toastStore';
import { MAX_FILE_SIZE } from '$lib/utils/limits';
import { retrieveUploadedFile } from '$lib/utils/intake/fileStorage';
import { setPdfJsModuleForTesting } from '$lib/utils/pdf/pdfRuntime';
import { extractFilenameFromUrl } from '$lib/utils/fileNames';
import {
	checkPdfLink,
	classifyFile,
	intakeFiles,
	intakeNotices,
	markdownPdfName,
	routeForPdfQuery,
	sizeInMB,
	type IntakeDeps
} from './fileIntake';

/** A file that claims `size` bytes without holding them. */
function sizedFile(name: string, size: number, type = ''): File {
	const file = new File(['%PDF-1.4'], name, { type });
	Object.defineProperty(file, 'size', { value: size });
	return file;
}

const pdfBytes = () => new TextEncoder().encode('%PDF-1.4\n%%EOF\n');
const toasts = () => get(toastStore).map((t) => `${t.type}:${t.title}:${t.message ?? ''}`);

function deps(extra: Omit<Partial<IntakeDeps>, 'navigate'> = {}) {
	const navigate = vi.fn((_path: string) => undefined);
	return { ...extra, navigate };
}

/** The uploaded-file route id the intake navigated to. */
function navigatedId(navigate: { mock: { calls: string[][] } }): string {
	expect(navigate).toHaveBeenCalledTimes(1);
	const m = /^\/pdf-upload\?fileId=(.+)$/.exec(navigate.mock.calls[0][0]);
	expect(m).not.toBeNull();
	return decodeURIComponent(m![1]);
}

beforeEach(() => {
	toastStore.clearAll();
});

describe('classification and names', () => {
	it.each([
		['notes.VPDF', 'application/pdf', 'vpdf'],
		['notes.txt', 'text/plain', 'markdown'],
		['README.MARKDOWN', '', 'markdown'],
		['paper.PDF', '', 'pdf'],
		['scan', 'application/pdf', 'pdf'],
		['photo.png', 'image/png', null]
	])('%s (%s) is %s', (name, type, kind) => {
		expect(classifyFile(new File([], name, { type }))).toBe(kind);
	});

	it.each([
		['Notes.MARKDOWN', 'Notes.pdf'],
		['a.md', 'a.pdf'],
		['a.mkdn', 'a.pdf'],
		['a.md.txt', 'a.md.txt']
	])('Markdown %s is laid out as %s', (name, pdf) => {
		expect(markdownPdfName(name)).toBe(pdf);
	});

	it.each([
		['https://example.org/files/report.pdf', 'report.pdf'],
		['https://example.org/files/paper', 'paper.pdf'],
		['https://example.org/files/SCAN.PDF', 'SCAN.PDF'],
		['https://example.org/dir/', 'document.pdf'],
		['https://example.org/a%20b.pdf', 'a%20b.pdf'],
		['https://www.dropbox.com/scl/fi/abc123/Thesis%20v2.pdf?rlkey=x', 'Thesis%20v2.pdf'],
		['not a link', 'document.pdf']
	])('the file name of %s is %s', (link, name) => {
		expect(extractFilenameFromUrl(link)).toBe(name);
	});
});

describe('link form and ?pdf= query', () => {
	it.each([
		['', 'Please enter a URL'],
		['   ', 'Please enter a URL'],
		['ftp://example.org/a.pdf', 'Please enter a valid URL starting with http:// or https://'],
		['example.org/a.pdf', 'Please enter a valid URL starting with http:// or https://'],
		['javascript:alert(1)', 'Please enter a valid URL starting with http:// or https://']
	])('refuses %j in place', (text, error) => {
		expect(checkPdfLink(text)).toEqual({ ok: false, error });
	});

	it('accepts http and https links trimmed but otherwise unchanged', () => {
		expect(checkPdfLink('  http://example.org/a b.pdf?x=1&y=%2B ')).toEqual({
			ok: true,
			url: 'http://example.org/a b.pdf?x=1&y=%2B'
		});
	});

	it('routes ?pdf=<link> to /pdf/<encoded link> and ignores an empty one', () => {
		const link = 'https://example.org/a.pdf?x=1&y=%2B';
		const route = routeForPdfQuery(new URLSearchParams({ pdf: link }));
		expect(route).toBe('/pdf/' + encodeURIComponent(link));
		expect(decodeURIComponent(route!.slice(5))).toBe(link);
		expect(routeForPdfQuery(new URLSearchParams('pdf='))).toBeNull();
		expect(routeForPdfQuery(new URLSearchParams('other=1'))).toBeNull();
	});
});

describe('intake of a picked or dropped file', () => {
	it('refuses an empty pick', async () => {
		const d = deps();
		expect(await intakeFiles([], d)).toBe(false);
		expect(await intakeFiles(null, d)).toBe(false);
		expect(toasts()).toEqual([
			'error:No File Selected:No file selected — please choose a PDF to upload.',
			'error:No File Selected:No file selected — please choose a PDF to upload.'
		]);
		expect(d.navigate).not.toHaveBeenCalled();
	});

	it('refuses a file of another kind', async () => {
		const d = deps();
		expect(await intakeFiles([new File(['x'], 'a.png', { type: 'image/png' })], d)).toBe(false);
		expect(toasts()).toEqual([
			'error:Invalid File:Please choose a valid PDF, Markdown, or VPDF file.'
		]);
	});

	it('accepts exactly the limit and refuses one byte more', async () => {
		const over = deps();
		expect(await intakeFiles([sizedFile('big.pdf', MAX_FILE_SIZE + 1)], over)).toBe(false);
		expect(toasts()).toEqual([
			// One decimal, not rounded up: one byte over reads 50.0.
			'error:File Too Large:File size (50.0MB) exceeds the maximum limit of 50MB.'
		]);
		expect(over.navigate).not.toHaveBeenCalled();

		toastStore.clearAll();
		const atLimit = deps();
		const file = new File([new Uint8Array(MAX_FILE_SIZE)], 'limit.pdf', {
			type: 'application/pdf'
		});
		expect(await intakeFiles([file], atLimit)).toBe(true);
		const back = await retrieveUploadedFile(navigatedId(atLimit.navigate));
		expect(back.success && back.file.size).toBe(MAX_FILE_SIZE);
	});

	it('hands the first of several dropped PDFs to /pdf-upload in memory, once', async () => {
		const d = deps();
		const first = new File([pdfBytes()], 'first.pdf', { type: 'application/pdf' });
		const second = new File([pdfBytes()], 'second.pdf', { type: 'application/pdf' });
		expect(await intakeFiles([first, second], d)).toBe(true);
		const id = navigatedId(d.navigate);
		const back = await retrieveUploadedFile(id);
		// The very File, not a copy read back from the database; nothing stored yet.
		expect(back).toEqual({ success: true, file: first, inMemory: true });
		expect(back.success && back.file).toBe(first);
		expect(toasts()).toEqual([]);
		expect((await retrieveUploadedFile(id)).success).toBe(false);
	});

	it('reads the file before anything else and hands the bytes to PDF.js before the route changes; a newer pick replaces one under way', async () => {
		const order: string[] = [];
		const doc = { numPages: 1, getPage: async () => ({}), destroy: async () => {} };
		const getDocument = vi.fn(() => {
			order.push('bytes handed to PDF.js');
			return { promise: Promise.resolve(doc) };
		});
		setPdfJsModuleForTesting({ getDocument } as unknown as typeof import('pdfjs-dist'));
		try {
			const navigate = vi.fn((_path: string) => {
				order.push('route change');
			});
			const picked = Object.assign(new File([pdfBytes()], 'a.pdf', { type: 'application/pdf' }), {
				// Reading takes a while, as a large file does.
				arrayBuffer: () => {
					order.push('read');
					return new Promise<ArrayBuffer>((resolve) =>
						setTimeout(() => resolve(pdfBytes().buffer), 30)
					);
				}
			});
			// The page's status (and the fetch of the page view) come after the read has started.
			const onOpening = () => void order.push('opening');
			expect(await intakeFiles([picked], { navigate, onOpening })).toBe(true);
			expect(order).toEqual(['read', 'opening', 'bytes handed to PDF.js', 'route change']);

			// A second pick while the first is still being read goes instead of it.
			order.length = 0;
			const slow = Object.assign(new File([pdfBytes()], 'slow.pdf', { type: 'application/pdf' }), {
				arrayBuffer: () =>
					new Promise<ArrayBuffer>((resolve) => setTimeout(() => resolve(pdfBytes().buffer), 60))
			});
			const quick = new File([pdfBytes()], 'quick.pdf', { type: 'application/pdf' });
			Object.assign(quick, { arrayBuffer: async () => pdfBytes().buffer });
			const [first, second] = await Promise.all([
				intakeFiles([slow], { navigate }),
				intakeFiles([quick], { navigate })
			]);
			expect([first, second]).toEqual([false, true]);
			expect(navigate).toHaveBeenCalledTimes(2); // once before, once for the quick file
			const id = decodeURIComponent(navigate.mock.calls[1][0].split('fileId=')[1]);
			const shown = await retrieveUploadedFile(id);
			expect(shown.success && shown.file).toBe(quick);
		} finally {
			setPdfJsModuleForTesting(null);
		}
	});

	it('lays out Markdown (also text/plain) under its .pdf name before storing', async () => {
		const shownWhileConverting: string[][] = [];
		const convertMarkdown = vi.fn(async (_file: File, name: string) => {
			shownWhileConverting.push(toasts());
			return new File([pdfBytes()], name, { type: 'application/pdf' });
		});
		const d = deps({ convertMarkdown });
		expect(
			await intakeFiles([new File(['# Hi'], 'NOTES.MARKDOWN', { type: 'text/plain' })], d)
		).toBe(true);
		expect(convertMarkdown.mock.calls[0][1]).toBe('NOTES.pdf');
		// "Converting..." shows while the conversion runs, and ends with it.
		expect(shownWhileConverting).toEqual([
			['info:Converting...:Converting markdown to PDF, please wait...']
		]);
		expect(toasts()).not.toContain('info:Converting...:Converting markdown to PDF, please wait...');
		const back = await retrieveUploadedFile(navigatedId(d.navigate));
		expect(back.success && back.file.name).toBe('NOTES.pdf');
	});

	it('reports a Markdown layout that fails (or is missing) and stores nothing', async () => {
		for (const convertMarkdown of [
			undefined,
			vi.fn(async () => {
				throw new Error('bad');
			})
		]) {
			toastStore.clearAll();
			const d = deps({ convertMarkdown });
			expect(await intakeFiles([new File(['x'], 'a.md')], d)).toBe(false);
			expect(toasts()).toEqual([
				'error:Conversion Failed:Failed to convert markdown to PDF. Please check your file.'
			]);
			expect(d.navigate).not.toHaveBeenCalled();
		}
	});

	it('refuses a project file whose inner PDF is over the limit, storing nothing', async () => {
		const importProjectFile = vi.fn(async () => ({
			success: true,
			pdfFile: sizedFile('inner.pdf', MAX_FILE_SIZE + 1, 'application/pdf')
		}));
		const d = deps({ importProjectFile });
		expect(await intakeFiles([new File(['zip'], 'work.vpdf')], d)).toBe(false);
		expect(toasts()).toEqual([
			'error:Extracted PDF Too Large:The PDF inside the VPDF file (50.0MB) exceeds the maximum limit of 50MB.'
		]);
		expect(d.navigate).not.toHaveBeenCalled();
	});

	it('hands over the PDF of an imported project file; a failed import adds no toast', async () => {
		const inner = new File([pdfBytes()], 'inner.pdf', { type: 'application/pdf' });
		const ok = deps({ importProjectFile: vi.fn(async () => ({ success: true, pdfFile: inner })) });
		expect(await intakeFiles([new File(['zip'], 'work.vpdf')], ok)).toBe(true);
		const back = await retrieveUploadedFile(navigatedId(ok.navigate));
		expect(back.success && back.file.name).toBe('inner.pdf');

		toastStore.clearAll();
		const failed = deps({ importProjectFile: vi.fn(async () => ({ success: false })) });
		expect(await intakeFiles([new File(['zip'], 'work.vpdf')], failed)).toBe(false);
		expect(toasts()).toEqual([]);
	});

	it('tells the page a file is opening before the slow steps, and never for a refusal', async () => {
		const pdf = () => new File([pdfBytes()], 'a.pdf', { type: 'application/pdf' });
		const cases: [string, File[], Omit<Partial<IntakeDeps>, 'navigate'>, string[]][] = [
			['empty pick', [], {}, []],
			['other kind', [new File(['x'], 'a.png', { type: 'image/png' })], {}, []],
			['too large', [sizedFile('big.pdf', MAX_FILE_SIZE + 1)], {}, []],
			['Markdown that fails', [new File(['x'], 'a.md')], {}, []],
			['PDF', [pdf()], {}, ['opening', 'route change']],
			[
				'Markdown',
				[new File(['# Hi'], 'a.md')],
				{ convertMarkdown: async (_f, name) => new File([pdfBytes()], name) },
				['layout', 'opening', 'route change']
			],
			[
				'project file',
				[new File(['zip'], 'w.vpdf')],
				{ importProjectFile: async () => ({ success: true, pdfFile: pdf() }) },
				['opening', 'import', 'opening', 'route change']
			],
			[
				'project file that fails',
				[new File(['zip'], 'w.vpdf')],
				{ importProjectFile: async () => ({ success: false }) },
				['opening', 'import']
			]
		];
		for (const [what, files, extra, expected] of cases) {
			const order: string[] = [];
			const d: IntakeDeps = {
				navigate: () => void order.push('route change'),
				onOpening: () => void order.push('opening')
			};
			if (extra.convertMarkdown) {
				const convert = extra.convertMarkdown;
				d.convertMarkdown = async (f, name) => (order.push('layout'), convert(f, name));
			}
			if (extra.importProjectFile) {
				const importer = extra.importProjectFile;
				d.importProjectFile = async (f) => (order.push('import'), importer(f));
			}
			await intakeFiles(files, d);
			expect(order, what).toEqual(expected);
		}
	});

	it('turns a throwing or missing import into "Import Failed"', async () => {
		for (const importProjectFile of [
			undefined,
			vi.fn(async () => {
				throw new Error('zip');
			})
		]) {
			toastStore.clearAll();
			const d = deps({ importProjectFile });
			expect(await intakeFiles([new File(['zip'], 'w.vpdf')], d)).toBe(false);
			expect(toasts()).toEqual(['error:Import Failed:VPDF import failed. Please try again.']);
		}
	});
});

describe('one intake for every editor route', () => {
	it.each([
		[MAX_FILE_SIZE + 1, '50.0'],
		[MAX_FILE_SIZE + 0.04 * 1_048_576, '50.0'],
		[MAX_FILE_SIZE + 0.06 * 1_048_576, '50.1'],
		[60 * 1_048_576, '60.0'],
		[60 * 1_048_576 + 1, '60.0'],
		[1_048_576, '1.0']
	])('a size of %d bytes reads %sMB', (bytes, shown) => {
		expect(sizeInMB(bytes)).toBe(shown);
	});

	it('a route that takes PDFs and project files refuses Markdown with its own list of kinds', async () => {
		const d = deps({ kinds: ['pdf', 'vpdf'], convertMarkdown: vi.fn() });
		expect(await intakeFiles([new File(['# x'], 'notes.md')], d)).toBe(false);
		expect(toasts()).toEqual(['error:Invalid File:Please choose a valid PDF or VPDF file.']);
		expect(d.convertMarkdown).not.toHaveBeenCalled();
		// The size check and its wording are the same there.
		toastStore.clearAll();
		expect(await intakeFiles([sizedFile('big.pdf', MAX_FILE_SIZE + 1)], d)).toBe(false);
		expect(toasts()).toEqual([
			'error:File Too Large:File size (50.0MB) exceeds the maximum limit of 50MB.'
		]);
	});

	// Each route's own words: the link route's short size notice for every
	// kind, the template route's for PDFs only, and the uploaded-file route's
	// one notice for a file that fails while opening.
	const short = 'error:File Too Large:File too large. Please choose a file under 50MB.';
	const sized = 'error:File Too Large:File size (50.0MB) exceeds the maximum limit of 50MB.';
	const processing = 'error:Processing Failed:Failed to process the file. Please check your file.';
	const failing = async () => {
		throw new Error('bad');
	};
	it.each([
		[
			'link, PDF',
			{ shortSizeNotice: ['pdf', 'vpdf'] },
			sizedFile('big.pdf', MAX_FILE_SIZE + 1),
			short
		],
		[
			'link, project file',
			{ shortSizeNotice: ['pdf', 'vpdf'] },
			sizedFile('big.vpdf', MAX_FILE_SIZE + 1),
			short
		],
		['template, PDF', { shortSizeNotice: ['pdf'] }, sizedFile('big.pdf', MAX_FILE_SIZE + 1), short],
		[
			'template, project file',
			{ shortSizeNotice: ['pdf'] },
			sizedFile('big.vpdf', MAX_FILE_SIZE + 1),
			sized
		],
		[
			'upload, failed layout',
			{ openFailed: intakeNotices.processingFailed(), convertMarkdown: failing },
			new File(['# x'], 'a.md'),
			processing
		],
		[
			'upload, failed PDF',
			{
				openFailed: intakeNotices.processingFailed(),
				show: () => {
					throw new Error('bad');
				}
			},
			new File([pdfBytes()], 'a.pdf', { type: 'application/pdf' }),
			processing
		]
	] as [string, Omit<Partial<IntakeDeps>, 'navigate'>, File, string][])(
		'%s: %s',
		async (_, extra, file, notice) => {
			const d = deps(extra);
			expect(await intakeFiles([file], d)).toBe(false);
			expect(toasts()).toContain(notice);
			expect(toasts().filter((t) => t.startsWith('error:'))).toEqual([notice]);
			expect(d.navigate).not.toHaveBeenCalled();
		}
	);

	it('shows an accepted PDF, a laid-out Markdown file and a project file in place when asked to', async () => {
		const inner = new File([pdfBytes()], 'inner.pdf', { type: 'application/pdf' });
		const picked = new File([pdfBytes()], 'a.pdf', { type: 'application/pdf' });
		const show = vi.fn();
		const d = deps({
			show,
			importProjectFile: async () => ({ success: true, pdfFile: inner }),
			convertMarkdown: async (_f, name) => new File([pdfBytes()], name)
		});
		expect(await intakeFiles([picked], d)).toBe(true);
		expect(await intakeFiles([new File(['zip'], 'w.vpdf')], d)).toBe(true);
		expect(await intakeFiles([new File(['# x'], 'n.md')], d)).toBe(true);
		expect(show.mock.calls.map(([f]) => f.name)).toEqual(['a.pdf', 'inner.pdf', 'n.pdf']);
		expect(show.mock.calls[0][0]).toBe(picked);
		expect(d.navigate).not.toHaveBeenCalled();
	});

	it("hands a PDF on through the route's own hand-over, telling the page it is opening", async () => {
		const order: string[] = [];
		const handOver = vi.fn(async (f: File) => (order.push(`hand over ${f.name}`), false));
		const d = deps({ handOver, onOpening: () => void order.push('opening') });
		const picked = new File([pdfBytes()], 'a.pdf', { type: 'application/pdf' });
		// A hand-over that fails (it told the user) gives false.
		expect(await intakeFiles([picked], d)).toBe(false);
		expect(order).toEqual(['opening', 'hand over a.pdf']);
		expect(d.navigate).not.toHaveBeenCalled();
	});
});
