import { describe, expect, it } from 'vitest';
import { isValidMarkdownFile, isValidPDFFile, isValidVPDFFile } from './fileTypes';

describe('file-type checks', () => {
	const file = (name: string, type = '') => new File(['x'], name, { type });
	it.each([
		// name, type, pdf, markdown, project
		['REPORT.PDF', '', true, false, false],
		['scan', 'application/pdf', true, false, false],
		['notes.txt', 'text/plain', false, true, false],
		['notes.pdf', 'text/plain', true, true, false],
		['README.MARKDOWN', '', false, true, false],
		['a.mkdn', '', false, true, false],
		['x.md', 'text/x-markdown', false, true, false],
		['Project.VPDF', 'application/pdf', true, false, true],
		['archive.zip', 'application/zip', false, false, false],
		['pdf', '', false, false, false]
	])('%s (%s)', (name, type, pdf, markdown, project) => {
		const f = file(name, type);
		expect([isValidPDFFile(f), isValidMarkdownFile(f), isValidVPDFFile(f)]).toEqual([
			pdf,
			markdown,
			project
		]);
	});
});
