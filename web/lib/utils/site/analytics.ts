// Usage-event senders. An event leaves the page only when a deployment has
// put an analytics client on the window and the visitor accepted; the
// interface itself starts no client, so by default every sender is inert.
import { get } from 'svelte/store';
import { analyticsClient, consentStore } from '$lib/stores/consent';

export const FIRST_ANNOTATION_KEY = 'vantirpdf_first_annotation_created';

const toMB = (bytes: number) => Math.round((bytes / 1024 / 1024) * 100) / 100;

/** Origin and path of an absolute address (query and fragment dropped), else "invalid_url". */
export function sanitizeUrl(address: string): string {
	try {
		const url = new URL(address);
		return `${url.origin}${url.pathname}`;
	} catch {
		return 'invalid_url';
	}
}

/** The text after the last "." in lower case; "unknown" without one or ending in one. */
export function extractFileExtension(name: string): string {
	const dot = name.lastIndexOf('.');
	if (dot < 0 || dot === name.length - 1) return 'unknown';
	return name.slice(dot + 1).toLowerCase();
}

export function trackEvent(name: string, properties: Record<string, unknown> = {}): void {
	try {
		const client = analyticsClient();
		if (!client || get(consentStore).status !== 'accepted') return;
		const common: Record<string, unknown> = {
			timestamp: new Date().toISOString(),
			user_agent: navigator.userAgent,
			viewport_width: window.innerWidth,
			viewport_height: window.innerHeight,
			url: sanitizeUrl(window.location.href)
		};
		if (document.referrer) common.referrer = sanitizeUrl(document.referrer);
		const options =
			document.visibilityState === 'hidden'
				? { send_instantly: true, transport: 'beacon' }
				: undefined;
		client.capture(name, { ...properties, ...common }, options);
	} catch {
		// Usage reporting never interrupts the caller.
	}
}

/** Message, name and stack of whatever was thrown. */
export function describeError(error: unknown): { message: string; name: string; stack?: string } {
	if (error instanceof Error) {
		return { message: error.message, name: error.name, stack: error.stack?.slice(0, 1000) };
	}
	if (typeof error === 'string') return { message: error, name: 'StringError' };
	if (error && typeof error === 'object') {
		const e = error as Record<string, unknown>;
		let message: string;
		if (e.message) message = String(e.message);
		else if (e.reason) message = String(e.reason);
		else {
			try {
				message = String(JSON.stringify(error)).slice(0, 200);
			} catch {
				message = String(error);
			}
		}
		return {
			message,
			name: e.name ? String(e.name) : 'ObjectError',
			stack: e.stack ? String(e.stack).slice(0, 1000) : undefined
		};
	}
	return { message: String(error), name: 'UnknownError' };
}

export function trackError(error: unknown, context: string): void {
	try {
		const { message, name, stack } = describeError(error);
		const properties: Record<string, unknown> = {
			error_message: message.slice(0, 500),
			context,
			error_name: name
		};
		if (stack) properties.error_stack = stack;
		trackEvent('app_crashed', properties);
	} catch {
		// ignored
	}
}

let firstAnnotationChecked = false;

/** Forgets the page's check (tests stand in for a reload). */
export function _resetFirstAnnotationCheck(): void {
	firstAnnotationChecked = false;
}

export function trackFirstAnnotation(annotationType: string): void {
	if (firstAnnotationChecked) return;
	firstAnnotationChecked = true;
	const properties: Record<string, unknown> = {
		annotation_type: annotationType,
		first_annotation_time: new Date().toISOString()
	};
	try {
		if (localStorage.getItem(FIRST_ANNOTATION_KEY) === 'true') return;
		localStorage.setItem(FIRST_ANNOTATION_KEY, 'true');
	} catch {
		properties.note = 'localStorage_unavailable';
	}
	trackEvent('first_annotation_created', properties);
}

export function trackPdfExport(
	format: 'pdf' | 'vpdf' | 'docx',
	pageCount: number,
	fileSize?: number
) {
	const properties: Record<string, unknown> = { export_format: format, page_count: pageCount };
	if (fileSize !== undefined) {
		properties.file_size = fileSize;
		properties.file_size_mb = toMB(fileSize);
	}
	trackEvent('pdf_exported', properties);
}

export function trackPdfShare(method: 'link' | 'email' | 'whatsapp' | 'twitter'): void {
	trackEvent('pdf_shared', { share_method: method, share_time: new Date().toISOString() });
}

export function trackFullscreenToggle(isFullscreen: boolean, trigger = 'unknown'): void {
	trackEvent('fullscreen_toggled', { is_fullscreen: isFullscreen, trigger });
}

/** "pdf_uploaded": the viewer starts loading a document given as a file. */
export function trackPdfUpload(file: File): void {
	trackEvent('pdf_uploaded', {
		file_size: file.size,
		file_type: file.type,
		file_extension: extractFileExtension(file.name),
		upload_method: 'drag_drop',
		file_size_mb: toMB(file.size)
	});
}

/** "pdf_load_time": the first page of a loaded document is drawn. */
export function trackPdfLoadTime(startedAt: number, file: File | null): void {
	const ms = Math.round(performance.now() - startedAt);
	const properties: Record<string, unknown> = {
		load_time_ms: ms,
		load_time_seconds: Math.round(ms / 10) / 100,
		source: file ? 'file_upload' : 'url'
	};
	if (file) {
		properties.file_size = file.size;
		properties.file_size_mb = toMB(file.size);
	}
	trackEvent('pdf_load_time', properties);
}

/** "tool_selected": the toolbar changed the tool. */
export function trackToolSelected(tool: string, previousTool: string): void {
	trackEvent('tool_selected', {
		tool_name: tool,
		previous_tool: previousTool,
		selection_time: new Date().toISOString()
	});
}

/** "feature_help_viewed": the keyboard-shortcuts help button was clicked. */
export function trackHelpViewed(): void {
	trackEvent('feature_help_viewed', {
		help_topic: 'keyboard_shortcuts',
		help_type: 'help_button',
		view_time: new Date().toISOString()
	});
}
