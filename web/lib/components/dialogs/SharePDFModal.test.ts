import { fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toastStore } from '$lib/stores/toastStore';
import { SITE_ORIGIN } from '$lib/config';
import {
	initialShareForm,
	quickShareAddress,
	shareOptionsFrom,
	shareSummary,
	validateFileName
} from '$lib/utils/share/shareDialog';
import SharePDFModal from './SharePDFModal.svelte';

const sharePDF = vi.hoisted(() => vi.fn());
vi.mock('$lib/utils/share/pdfSharing', () => ({ sharePDF }));
const trackPdfShare = vi.hoisted(() => vi.fn());
vi.mock('$lib/utils/site/analytics', () => ({ trackPdfShare }));

const LINK = `${SITE_ORIGIN}/shared/69aff1b2000fa1234567`;
const pdf = () => new File(['%PDF-1.4'], 'Report.PDF', { type: 'application/pdf' });
const toastTitles = () => get(toastStore).map((t) => [t.type, t.title, t.message]);

function open(props: Record<string, unknown> = {}) {
	const onclose = vi.fn();
	const onshared = vi.fn();
	const view = render(SharePDFModal, {
		isOpen: true,
		pdfFile: pdf(),
		originalFileName: 'Report.PDF',
		onclose,
		onshared,
		...props
	});
	return { ...view, onclose, onshared };
}

const nameField = () => screen.getByPlaceholderText('Enter filename') as HTMLInputElement;
const toggle = (label: string) => screen.getByRole('switch', { name: label });
const shareButton = () => screen.getByRole('button', { name: /Share PDF|Sharing/ });

beforeEach(() => {
	sharePDF.mockReset();
	trackPdfShare.mockReset();
	sharePDF.mockResolvedValue({ success: true, shareUrl: LINK, shareId: '69aff1b2000fa1234567' });
});
afterEach(() => {
	toastStore.clearAll();
	vi.useRealTimers();
});

describe('SharePDFModal form', () => {
	it('opens with the defaults and the name without its .PDF ending', () => {
		open();
		expect(screen.getByRole('dialog').getAttribute('aria-modal')).toBe('true');
		expect(nameField().value).toBe('Report');
		const states = [
			'Toggle public access',
			'Toggle password protection',
			'Toggle auto-expire',
			'Toggle download limits',
			'Toggle view-only mode',
			'Toggle allow downloading'
		].map((label) => toggle(label).getAttribute('aria-checked'));
		expect(states).toEqual(['true', 'false', 'true', 'false', 'false', 'true']);
		expect((screen.getByLabelText('Days until expiry') as HTMLInputElement).value).toBe('30');
		expect(screen.queryByPlaceholderText('Enter password')).toBeNull();
		expect(screen.queryByTestId('external-pdf-warning')).toBeNull();
	});

	it('takes the name of the document shown when it opens, not when it was mounted', async () => {
		const view = render(SharePDFModal, {
			isOpen: false,
			pdfFile: null,
			originalFileName: 'document.pdf'
		});
		await view.rerender({ isOpen: true, pdfFile: pdf(), originalFileName: 'Lecture 3.pdf' });
		expect(nameField().value).toBe('Lecture 3');
		await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
		// The document is replaced while the dialog is closed.
		await view.rerender({ originalFileName: 'Other.pdf' });
		await view.rerender({ isOpen: true });
		expect(nameField().value).toBe('Other');
	});

	it('refills an emptied name field with the default at once', async () => {
		open();
		await fireEvent.input(nameField(), { target: { value: '' } });
		flushSync();
		expect(nameField().value).toBe('Report');
	});

	it.each([
		['a name of blanks', '   ', 'Filename Required', 'Please enter a filename for the PDF'],
		[
			'a forbidden character',
			'a:b',
			'Invalid Filename',
			'Filename contains invalid characters or is too long (max 255 characters)'
		],
		[
			'256 characters',
			'x'.repeat(256),
			'Invalid Filename',
			'Filename contains invalid characters or is too long (max 255 characters)'
		]
	])('refuses %s and sends nothing', async (_label, name, title, message) => {
		open();
		await fireEvent.input(nameField(), { target: { value: name } });
		await fireEvent.click(shareButton());
		expect(toastTitles()).toEqual([['error', title, message]]);
		expect(sharePDF).not.toHaveBeenCalled();
		expect(nameField().value).toBe(name);
	});

	it('shows the red border and the line only for a non-empty invalid name', async () => {
		open();
		expect(nameField().className).not.toContain('border-red-500');
		await fireEvent.input(nameField(), { target: { value: 'bad|name' } });
		expect(nameField().className).toContain('border-red-500');
		expect(
			screen.getByText(
				'Invalid filename: contains invalid characters or is too long (max 255 characters)'
			)
		).toBeTruthy();
	});

	it('asks for a password when protection is on and the field is blank', async () => {
		open();
		await fireEvent.click(toggle('Toggle password protection'));
		await fireEvent.input(screen.getByPlaceholderText('Enter password'), {
			target: { value: '  ' }
		});
		await fireEvent.click(shareButton());
		expect(toastTitles()).toEqual([
			['error', 'Password Required', 'Please enter a password or disable password protection']
		]);
		expect(sharePDF).not.toHaveBeenCalled();
	});

	it('says "No PDF" without a document', async () => {
		open({ pdfFile: null });
		await fireEvent.click(shareButton());
		expect(toastTitles()).toEqual([['error', 'No PDF', 'No PDF file to share']]);
	});

	it('warns about a document held as a link', () => {
		open({ pdfFile: 'https://example.org/paper.pdf', originalFileName: 'paper.pdf' });
		expect(screen.getByTestId('external-pdf-warning').textContent).toContain(
			'External PDF Detected:'
		);
	});
});

describe('SharePDFModal sharing', () => {
	it('shares with the options as set and shows the link and summary', async () => {
		const { onshared } = open();
		await fireEvent.input(nameField(), { target: { value: ' Q3 notes ' } });
		await fireEvent.click(toggle('Toggle password protection'));
		await fireEvent.input(screen.getByPlaceholderText('Enter password'), {
			target: { value: ' pw ' }
		});
		await fireEvent.click(toggle('Toggle download limits'));
		await fireEvent.input(screen.getByLabelText('Openings allowed'), { target: { value: '3' } });
		await fireEvent.click(toggle('Toggle view-only mode'));
		await fireEvent.click(shareButton());
		await vi.waitFor(() => expect(screen.getByText('PDF Shared Successfully!')).toBeTruthy());

		expect(sharePDF).toHaveBeenCalledTimes(1);
		const [document, name, options] = sharePDF.mock.calls[0];
		expect(document).toBeInstanceOf(File);
		expect(name).toBe('Q3 notes.pdf');
		expect(options).toEqual({
			isPublic: true,
			password: ' pw ',
			expiresInDays: 30,
			maxDownloads: 3,
			viewOnly: true,
			allowDownloading: true
		});
		expect(onshared).toHaveBeenCalledWith({ shareUrl: LINK, shareId: '69aff1b2000fa1234567' });
		expect(trackPdfShare.mock.calls).toEqual([['link']]);
		expect((screen.getByLabelText('Share Link') as HTMLInputElement).value).toBe(LINK);
		expect(
			Array.from(screen.getByTestId('share-summary').querySelectorAll('li'), (li) => li.textContent)
		).toEqual([
			'• Access: Public (Password Protected)',
			'• View Mode: View Only',
			'• Download: Allowed',
			'• Expires: In 30 days',
			'• Download Limit: 3 views'
		]);
	});

	it('keeps the form filled in after a failed share and clears the in-progress mark', async () => {
		let finish: (v: unknown) => void = () => {};
		sharePDF.mockReturnValue(new Promise((r) => (finish = r)));
		open();
		await fireEvent.input(nameField(), { target: { value: 'kept' } });
		await fireEvent.click(shareButton());
		expect(shareButton().textContent).toContain('Sharing...');
		expect((shareButton() as HTMLButtonElement).disabled).toBe(true);
		finish({ success: false, error: 'boom' });
		await vi.waitFor(() => expect(shareButton().textContent).toContain('Share PDF'));
		expect((shareButton() as HTMLButtonElement).disabled).toBe(false);
		expect(nameField().value).toBe('kept');
		expect(screen.queryByText('PDF Shared Successfully!')).toBeNull();
		expect(trackPdfShare).not.toHaveBeenCalled();
	});

	const summaryLines = () =>
		Array.from(screen.getByTestId('share-summary').querySelectorAll('li'), (li) => li.textContent);

	it('locks the form while a share runs; the summary shows the settings that were sent', async () => {
		let finish: (v: unknown) => void = () => {};
		sharePDF.mockReturnValue(new Promise((r) => (finish = r)));
		open();
		await fireEvent.click(shareButton());
		expect(shareButton().textContent).toContain('Sharing...');
		// Every field of the form is out of reach while the share runs.
		const form = screen.getByTestId('share-form');
		const fields = form.querySelectorAll('input, button');
		expect(fields.length).toBeGreaterThan(6);
		for (const field of fields) expect((field as HTMLInputElement).matches(':disabled')).toBe(true);
		for (const label of ['Toggle view-only mode', 'Toggle password protection']) {
			await fireEvent.click(toggle(label));
			expect(toggle(label).getAttribute('aria-checked')).toBe('false');
		}
		// Even a change that reaches the fields does not alter what was sent.
		await fireEvent.input(nameField(), { target: { value: 'changed' } });
		finish({ success: true, shareUrl: LINK, shareId: '69aff1b2000fa1234567' });
		await vi.waitFor(() => screen.getByText('PDF Shared Successfully!'));
		expect(sharePDF).toHaveBeenCalledTimes(1);
		expect(sharePDF.mock.calls[0][1]).toBe('Report.pdf');
		expect(sharePDF.mock.calls[0][2]).toMatchObject({ viewOnly: false, password: undefined });
		expect(summaryLines()).toEqual([
			'• Access: Public ',
			'• View Mode: Full Access',
			'• Download: Allowed',
			'• Expires: In 30 days'
		]);
	});

	it('cancelled while it runs, a share keeps its own settings for the next opening', async () => {
		let finish: (v: unknown) => void = () => {};
		sharePDF.mockReturnValue(new Promise((r) => (finish = r)));
		const openSpy = vi.spyOn(window, 'open').mockReturnValue(null);
		const view = open();
		await fireEvent.input(nameField(), { target: { value: 'Sent name' } });
		await fireEvent.click(toggle('Toggle view-only mode'));
		await fireEvent.click(toggle('Toggle allow downloading'));
		await fireEvent.click(shareButton());
		await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
		expect(screen.queryByRole('dialog')).toBeNull();

		// Reopened before the share ends: still running, showing what is being shared.
		await view.rerender({ isOpen: true });
		expect(shareButton().textContent).toContain('Sharing...');
		expect(nameField().value).toBe('Sent name');
		expect(toggle('Toggle view-only mode').getAttribute('aria-checked')).toBe('true');
		await fireEvent.click(shareButton());
		expect(sharePDF).toHaveBeenCalledTimes(1);

		await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
		finish({ success: true, shareUrl: LINK, shareId: '69aff1b2000fa1234567' });
		await Promise.resolve();
		await view.rerender({ isOpen: true });
		await vi.waitFor(() => screen.getByText('PDF Shared Successfully!'));
		expect(summaryLines()).toEqual([
			'• Access: Public ',
			'• View Mode: View Only',
			'• Download: Disabled',
			'• Expires: In 30 days'
		]);
		await fireEvent.click(screen.getByRole('button', { name: 'Email' }));
		expect(openSpy.mock.calls[0][0]).toBe(quickShareAddress('email', 'Sent name', LINK));
		openSpy.mockRestore();
	});

	it('copies the link, shows "Copied!" for 2 s, and reports a refused copy', async () => {
		const writeText = vi.fn().mockResolvedValue(undefined);
		Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
		open();
		await fireEvent.click(shareButton());
		await vi.waitFor(() => screen.getByText('PDF Shared Successfully!'));
		vi.useFakeTimers();
		await fireEvent.click(screen.getByRole('button', { name: /Copy/ }));
		await vi.advanceTimersByTimeAsync(0);
		expect(writeText).toHaveBeenCalledWith(LINK);
		expect(screen.getByRole('button', { name: /Copied!/ })).toBeTruthy();
		expect(toastTitles()).toContainEqual(['success', 'Copied!', 'Share link copied to clipboard']);
		await vi.advanceTimersByTimeAsync(1_999);
		expect(screen.queryByRole('button', { name: /Copied!/ })).toBeTruthy();
		await vi.advanceTimersByTimeAsync(1);
		expect(screen.getByRole('button', { name: /^\s*Copy\s*$/ })).toBeTruthy();

		writeText.mockRejectedValue(new Error('denied'));
		await fireEvent.click(screen.getByRole('button', { name: /Copy/ }));
		await vi.advanceTimersByTimeAsync(0);
		expect(toastTitles()).toContainEqual([
			'error',
			'Copy Failed',
			'Failed to copy link to clipboard'
		]);
	});

	it('opens the quick-share addresses in a new window', async () => {
		const openSpy = vi.spyOn(window, 'open').mockReturnValue(null);
		open();
		await fireEvent.click(shareButton());
		await vi.waitFor(() => screen.getByText('PDF Shared Successfully!'));
		for (const name of ['Email', 'WhatsApp', 'Twitter']) {
			await fireEvent.click(screen.getByRole('button', { name }));
		}
		expect(openSpy.mock.calls).toEqual([
			[quickShareAddress('email', 'Report', LINK), '_blank'],
			[quickShareAddress('whatsapp', 'Report', LINK), '_blank'],
			[quickShareAddress('twitter', 'Report', LINK), '_blank']
		]);
		expect(trackPdfShare.mock.calls).toEqual([['link'], ['email'], ['whatsapp'], ['twitter']]);
		openSpy.mockRestore();
	});

	it.each([
		['Done', () => fireEvent.click(screen.getByRole('button', { name: 'Done' }))],
		['Escape', () => fireEvent.keyDown(screen.getByLabelText('Share Link'), { key: 'Escape' })],
		['the backdrop', () => fireEvent.click(screen.getByTestId('share-modal-backdrop'))],
		['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close modal' }))]
	])('closing with %s sends "close" and puts every field back', async (_label, closeIt) => {
		const view = open();
		await fireEvent.click(toggle('Toggle view-only mode'));
		await fireEvent.input(nameField(), { target: { value: 'other' } });
		await fireEvent.click(shareButton());
		await vi.waitFor(() => screen.getByText('PDF Shared Successfully!'));
		await closeIt();
		expect(view.onclose).toHaveBeenCalledTimes(1);
		expect(screen.queryByRole('dialog')).toBeNull();

		await view.rerender({ isOpen: true });
		expect(screen.queryByText('PDF Shared Successfully!')).toBeNull();
		expect(nameField().value).toBe('Report');
		expect(toggle('Toggle view-only mode').getAttribute('aria-checked')).toBe('false');
	});
});

describe('share dialog rules', () => {
	it.each([
		['a', true],
		['x'.repeat(255), true],
		['x'.repeat(256), false],
		['', false],
		['name with spaces', true],
		...[...'<>:/\\|?*"'].map((c) => [`a${c}b`, false] as [string, boolean])
	])('validateFileName(%j) is %s', (name, valid) => {
		expect(validateFileName(name)).toBe(valid);
	});

	it('leaves out switched-off options and emptied numbers', () => {
		const form = {
			...initialShareForm('a.pdf'),
			password: 'kept only while protection is on',
			expiresInDays: null,
			limitDownloads: true,
			maxDownloads: null
		};
		expect(shareOptionsFrom(form)).toEqual({
			isPublic: true,
			password: undefined,
			expiresInDays: undefined,
			maxDownloads: undefined,
			viewOnly: false,
			allowDownloading: true
		});
		// The summary shows the lines with the number left empty.
		expect(shareSummary(form).slice(3)).toEqual([
			'• Expires: In  days',
			'• Download Limit:  views'
		]);
	});

	it('builds the quick-share texts, percent-encoded', () => {
		const mail = new URL(quickShareAddress('email', 'My doc ', LINK));
		expect(mail.protocol).toBe('mailto:');
		expect(mail.searchParams.get('subject')).toBe('Shared PDF: My doc .vpdf');
		expect(mail.searchParams.get('body')).toBe(
			`I've shared a PDF with you via VantirPDF:\n\n${LINK}\n\nPowered by VantirPDF - ${SITE_ORIGIN}`
		);
		const whatsapp = new URL(quickShareAddress('whatsapp', 'My doc', LINK));
		expect(whatsapp.searchParams.get('text')).toBe(
			`I'm sharing the My doc doc with you so you can take a look.\n\nHere: ${LINK}`
		);
		const tweet = new URL(quickShareAddress('twitter', 'My doc', LINK));
		expect(tweet.pathname).toBe('/intent/tweet');
		expect(tweet.searchParams.get('text')).toBe(`Check out this PDF: ${LINK} #PDF #VantirPDF`);
	});
});
