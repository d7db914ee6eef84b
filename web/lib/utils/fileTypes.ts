// The kinds of file the editor takes in, told apart by name and media type.

function lowerName(file: File): string {
	return (file.name ?? '').toLowerCase();
}

export function isValidPDFFile(file: File): boolean {
	return file.type === 'application/pdf' || lowerName(file).endsWith('.pdf');
}

const MARKDOWN_TYPES = ['text/markdown', 'text/x-markdown', 'text/plain'];
const MARKDOWN_EXTENSIONS = ['.md', '.markdown', '.mdown', '.mkd', '.mkdn'];

export function isValidMarkdownFile(file: File): boolean {
	const name = lowerName(file);
	return (
		MARKDOWN_TYPES.includes(file.type) || MARKDOWN_EXTENSIONS.some((ext) => name.endsWith(ext))
	);
}

export function isValidVPDFFile(file: File): boolean {
	return lowerName(file).endsWith('.vpdf');
}
