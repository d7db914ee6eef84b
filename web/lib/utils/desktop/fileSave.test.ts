import { beforeEach, describe, expect, it, vi } from 'vitest';

const host = vi.hoisted(() => ({ desktop: false, invoke: vi.fn() }));
vi.mock('$lib/utils/desktop/desktop', () => ({
	get isDesktopHost() {
		return host.desktop;
	}
}));
vi.mock('$lib/utils/desktop/bridge', () => ({ invoke: host.invoke }));

import { FileSave, exportFile } from './fileSave';

describe('save path', () => {
	let clicked: { href: string; download: string }[];
	const confirm = vi.fn();

	beforeEach(() => {
		clicked = [];
		host.invoke.mockReset();
		confirm.mockReset();
		vi.stubGlobal('confirm', confirm);
		URL.createObjectURL = vi.fn(() => 'blob:fake');
		URL.revokeObjectURL = vi.fn();
		vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (
			this: HTMLAnchorElement
		) {
			clicked.push({ href: this.href, download: this.download });
		});
	});

	const bytes = new Uint8Array([37, 80, 68, 70]);

	it('in a browser always downloads and returns true, without a question', async () => {
		host.desktop = false;
		expect(await exportFile(bytes, 'a_annotated.pdf', 'application/pdf')).toBe(true);
		expect(clicked).toEqual([{ href: 'blob:fake', download: 'a_annotated.pdf' }]);
		expect(host.invoke).not.toHaveBeenCalled();
		expect(confirm).not.toHaveBeenCalled();
		expect(document.querySelectorAll('a[download]')).toHaveLength(0);
		// revoked once the browser had its moment to start reading it
		await vi.waitFor(() => expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:fake'));
	});

	describe('in the desktop program', () => {
		beforeEach(() => {
			host.desktop = true;
		});

		function answer(exportReply: () => Promise<unknown>) {
			host.invoke.mockImplementation(async (cmd: string) => {
				if (cmd === 'test_backend_detection') return 'ok';
				if (cmd === 'export_file') return exportReply();
				throw `Command ${cmd} not found`;
			});
		}

		it('probes, then saves through export_file with the filter of the media type', async () => {
			answer(async () => '/home/u/a.pdf');
			expect(await exportFile(bytes, 'a.pdf', 'application/pdf')).toBe(true);
			expect(host.invoke.mock.calls.map((c) => c[0])).toEqual([
				'test_backend_detection',
				'export_file'
			]);
			const args = host.invoke.mock.calls[1][1];
			expect(args).toMatchObject({
				defaultFilename: 'a.pdf',
				filterName: 'PDF Documents',
				extension: 'pdf'
			});
			expect(Array.from(args.content as Uint8Array)).toEqual([37, 80, 68, 70]);
			expect(clicked).toHaveLength(0);
		});

		it('reads a blob and uses "All Files"/"bin" for an unknown media type', async () => {
			answer(async () => '/tmp/x.bin');
			const blob = { arrayBuffer: async () => bytes.slice().buffer } as unknown as Blob;
			Object.setPrototypeOf(blob, Blob.prototype);
			expect(await exportFile(blob, 'x', 'application/x-unknown')).toBe(true);
			expect(host.invoke.mock.calls[1][1]).toMatchObject({
				filterName: 'All Files',
				extension: 'bin'
			});
		});

		it('a cancelled dialog returns false and downloads nothing', async () => {
			answer(async () => null);
			expect(await exportFile(bytes, 'a.pdf', 'application/pdf')).toBe(false);
			expect(clicked).toHaveLength(0);
			expect(confirm).not.toHaveBeenCalled();
		});

		it.each([
			['a dialog failure', 'failed to open save dialog'],
			['a plugin failure', 'plugin not ready']
		])('%s falls back to a download without a question', async (_n, text) => {
			answer(async () => Promise.reject(text));
			expect(await exportFile(bytes, 'a.pdf', 'application/pdf')).toBe(true);
			expect(clicked).toHaveLength(1);
			expect(confirm).not.toHaveBeenCalled();
		});

		it('a failed probe falls back to a download without a question', async () => {
			host.invoke.mockRejectedValue('Command test_backend_detection not found');
			expect(await exportFile(bytes, 'a.pdf', 'application/pdf')).toBe(true);
			expect(clicked).toHaveLength(1);
			expect(confirm).not.toHaveBeenCalled();
		});

		it('any other failure asks; no returns false, yes downloads', async () => {
			answer(async () => Promise.reject('Permission denied (os error 13)'));
			confirm.mockResolvedValueOnce(false);
			expect(await exportFile(bytes, 'a.pdf', 'application/pdf')).toBe(false);
			expect(confirm).toHaveBeenCalledWith(
				'Permission denied (os error 13)\n\nWould you like to try downloading the file through your browser instead?'
			);
			expect(clicked).toHaveLength(0);
			confirm.mockReturnValueOnce(true);
			expect(await exportFile(bytes, 'a.pdf', 'application/pdf')).toBe(true);
			expect(clicked).toHaveLength(1);
		});

		it('empty data leads to the question "File data is empty"', async () => {
			answer(async () => '/x');
			confirm.mockResolvedValue(false);
			expect(await exportFile(new Uint8Array(0), 'a.pdf', 'application/pdf')).toBe(false);
			expect(confirm.mock.calls[0][0]).toMatch(/^File data is empty\n\n/);
			expect(host.invoke).not.toHaveBeenCalled();
		});
	});

	it.each([
		['application/pdf', 'PDF Documents', '.pdf'],
		['image/png', 'PNG Images', '.png'],
		['image/jpeg', 'JPEG Images', '.jpg'],
		['image/webp', 'WebP Images', '.webp'],
		['application/zip', 'VPDF Files', '.vpdf'],
		[
			'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
			'Microsoft Word (.docx)',
			'.docx'
		],
		['text/html', 'All Files', '.bin']
	])('%s → %s, %s', (type, filter, ext) => {
		expect(FileSave.getFilterName(type)).toBe(filter);
		expect(FileSave.getFileExtension(type)).toBe(ext);
	});
});
