// The one save path of every export: the native save dialog in the desktop
// program, a browser download otherwise.
import { invoke } from '$lib/utils/desktop/bridge';
import { isDesktopHost } from '$lib/utils/desktop/desktop';
import { downloadBlob } from '$lib/utils/download';

const FILE_TYPES: Record<string, { filterName: string; extension: string }> = {
	'application/pdf': { filterName: 'PDF Documents', extension: '.pdf' },
	'image/png': { filterName: 'PNG Images', extension: '.png' },
	'image/jpeg': { filterName: 'JPEG Images', extension: '.jpg' },
	'image/webp': { filterName: 'WebP Images', extension: '.webp' },
	'application/zip': { filterName: 'VPDF Files', extension: '.vpdf' },
	'application/vnd.openxmlformats-officedocument.wordprocessingml.document': {
		filterName: 'Microsoft Word (.docx)',
		extension: '.docx'
	}
};

export type ExportData = Uint8Array | ArrayBuffer | Blob;

function errorText(error: unknown): string {
	if (error instanceof Error) return error.message;
	return typeof error === 'string' ? error : String(error);
}

class ProbeFailure extends Error {}

export class FileSave {
	static getFilterName(mimeType: string): string {
		return FILE_TYPES[mimeType]?.filterName ?? 'All Files';
	}

	static getFileExtension(mimeType: string): string {
		return FILE_TYPES[mimeType]?.extension ?? '.bin';
	}

	static downloadFile(data: ExportData, filename: string, mimeType: string): void {
		const blob =
			data instanceof Blob
				? data
				: new Blob([new Uint8Array(data) as BlobPart], { type: mimeType });
		downloadBlob(blob, filename);
	}

	/** True when saved or handed to the browser as a download; false when the user declined. */
	static async exportFile(data: ExportData, filename: string, mimeType: string): Promise<boolean> {
		if (!isDesktopHost) {
			FileSave.downloadFile(data, filename, mimeType);
			return true;
		}
		return FileSave.exportWithNativeShell(data, filename, mimeType);
	}

	static async exportWithNativeShell(
		data: ExportData,
		filename: string,
		mimeType: string
	): Promise<boolean> {
		try {
			let bytes: Uint8Array;
			if (data instanceof Uint8Array) bytes = data;
			else if (data instanceof ArrayBuffer) bytes = new Uint8Array(data);
			else {
				try {
					bytes = new Uint8Array(await data.arrayBuffer());
				} catch {
					throw new Error('Invalid file data format');
				}
			}
			if (!bytes || bytes.length === 0) throw new Error('File data is empty');
			try {
				await invoke('test_backend_detection');
			} catch (error) {
				throw new ProbeFailure(errorText(error));
			}
			// The bridge sends the bytes through its bulk route; the command sees
			// the array of byte values its contract names.
			const path = await invoke<string | null>('export_file', {
				content: bytes,
				defaultFilename: filename,
				filterName: FileSave.getFilterName(mimeType),
				extension: FileSave.getFileExtension(mimeType).slice(1)
			});
			return path !== null && path !== undefined;
		} catch (error) {
			const text = errorText(error);
			const shellUnavailable =
				error instanceof ProbeFailure ||
				text.includes('dialog') ||
				text.includes('plugin') ||
				/__VANTIR_|vantir shell|window shell/i.test(text);
			if (shellUnavailable) {
				FileSave.downloadFile(data, filename, mimeType);
				return true;
			}
			const question = `${text}\n\nWould you like to try downloading the file through your browser instead?`;
			// The dialogs plugin makes confirm asynchronous in the desktop program.
			const yes = await Promise.resolve(window.confirm(question) as boolean | Promise<boolean>);
			if (yes) {
				FileSave.downloadFile(data, filename, mimeType);
				return true;
			}
			return false;
		}
	}
}

/** The save path of the exports. */
export const exportFile = FileSave.exportFile;
