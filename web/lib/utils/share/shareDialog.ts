// The share dialog's rules that need no page: the share name, the options it
// hands to the service, the summary of a finished share and the quick-share
// addresses.
import { SITE_ORIGIN, TWITTER_SHARE_URL, WHATSAPP_SHARE_URL } from '$lib/config';
import type { ShareOptions } from '$lib/utils/share/shareRecord';

export const MAX_FILENAME_LENGTH = 255;
const FORBIDDEN = /[<>:/\\|?*"]/;

/** 1 to 255 characters and none of < > : / \ | ? * ". */
export function validateFileName(name: string): boolean {
	return name.length >= 1 && name.length <= MAX_FILENAME_LENGTH && !FORBIDDEN.test(name);
}

/** The document's name without a trailing ".pdf" in any case. */
export function defaultShareName(originalFileName: string): string {
	return originalFileName.replace(/\.pdf$/i, '');
}

/** The dialog's fields. Number fields hold null when emptied. */
export interface ShareForm {
	shareName: string;
	isPublic: boolean;
	passwordProtection: boolean;
	password: string;
	autoExpire: boolean;
	expiresInDays: number | null;
	limitDownloads: boolean;
	maxDownloads: number | null;
	viewOnly: boolean;
	allowDownloading: boolean;
}

export function initialShareForm(originalFileName: string): ShareForm {
	return {
		shareName: defaultShareName(originalFileName),
		isPublic: true,
		passwordProtection: false,
		password: '',
		autoExpire: true,
		expiresInDays: 30,
		limitDownloads: false,
		maxDownloads: 10,
		viewOnly: false,
		allowDownloading: true
	};
}

const numberOrAbsent = (value: number | null | undefined) =>
	typeof value === 'number' && !Number.isNaN(value) ? value : undefined;

/** What the service gets: switched-off options are absent, an emptied number too. */
export function shareOptionsFrom(form: ShareForm): ShareOptions {
	return {
		isPublic: form.isPublic,
		password: form.passwordProtection ? form.password : undefined,
		expiresInDays: form.autoExpire ? numberOrAbsent(form.expiresInDays) : undefined,
		maxDownloads: form.limitDownloads ? numberOrAbsent(form.maxDownloads) : undefined,
		viewOnly: form.viewOnly,
		allowDownloading: form.allowDownloading
	};
}

/** The first check the share button fails, as a toast, or null. */
export function shareFormProblem(
	hasDocument: boolean,
	form: ShareForm
): { title: string; message: string } | null {
	if (!hasDocument) return { title: 'No PDF', message: 'No PDF file to share' };
	const name = form.shareName.trim();
	if (name === '') {
		return { title: 'Filename Required', message: 'Please enter a filename for the PDF' };
	}
	if (!validateFileName(name)) {
		return {
			title: 'Invalid Filename',
			message: 'Filename contains invalid characters or is too long (max 255 characters)'
		};
	}
	if (form.passwordProtection && form.password.trim() === '') {
		return {
			title: 'Password Required',
			message: 'Please enter a password or disable password protection'
		};
	}
	return null;
}

const shown = (value: number | null) => (value === null || Number.isNaN(value) ? '' : value);

/** The lines of "Share Summary" for the settings the share was made with. */
export function shareSummary(form: ShareForm): string[] {
	const lines = [
		`• Access: ${form.isPublic ? 'Public' : 'Private'} ${form.passwordProtection ? '(Password Protected)' : ''}`,
		`• View Mode: ${form.viewOnly ? 'View Only' : 'Full Access'}`,
		`• Download: ${form.allowDownloading ? 'Allowed' : 'Disabled'}`
	];
	if (form.autoExpire) lines.push(`• Expires: In ${shown(form.expiresInDays)} days`);
	if (form.limitDownloads) lines.push(`• Download Limit: ${shown(form.maxDownloads)} views`);
	return lines;
}

export type QuickShare = 'email' | 'whatsapp' | 'twitter';

/** The address each quick-share button opens; `shareName` as it stands in the field. */
export function quickShareAddress(kind: QuickShare, shareName: string, link: string): string {
	switch (kind) {
		case 'email': {
			const subject = `Shared PDF: ${shareName}.vpdf`;
			const body = `I've shared a PDF with you via VantirPDF:\n\n${link}\n\nPowered by VantirPDF - ${SITE_ORIGIN}`;
			return `mailto:?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
		}
		case 'whatsapp':
			return (
				WHATSAPP_SHARE_URL +
				encodeURIComponent(
					`I'm sharing the ${shareName} doc with you so you can take a look.\n\nHere: ${link}`
				)
			);
		case 'twitter':
			return TWITTER_SHARE_URL + encodeURIComponent(`Check out this PDF: ${link} #PDF #VantirPDF`);
	}
}
