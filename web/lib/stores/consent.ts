// The visitor's analytics-consent decision, kept in local storage. The stored
// record is read the first time the store is used, never at import.
import { get, writable, type Readable } from 'svelte/store';

export type ConsentStatus = 'pending' | 'accepted' | 'declined';

export interface ConsentRecord {
	status: ConsentStatus;
	timestamp: number | null;
	isEU: boolean;
}

export const CONSENT_STORAGE_KEY = 'cookie_consent';

export const DEFAULT_CONSENT: Readonly<ConsentRecord> = Object.freeze({
	status: 'pending',
	timestamp: null,
	isEU: false
});

const STATUSES: readonly ConsentStatus[] = ['pending', 'accepted', 'declined'];

/** The product-analytics client a deployment may place on the window. */
export interface AnalyticsClient {
	capture: (event: string, properties: Record<string, unknown>, options?: unknown) => void;
	opt_in_capturing: () => void;
	opt_out_capturing: () => void;
	reset?: () => void;
}

export function analyticsClient(): AnalyticsClient | undefined {
	if (typeof window === 'undefined') return undefined;
	return (window as unknown as { posthog?: AnalyticsClient }).posthog ?? undefined;
}

/** A stored text as a record: only an object with a known status counts. */
export function parseConsent(text: string | null): ConsentRecord {
	if (text === null) return { ...DEFAULT_CONSENT };
	try {
		const value = JSON.parse(text) as Partial<ConsentRecord> | null;
		if (!value || typeof value !== 'object' || Array.isArray(value)) return { ...DEFAULT_CONSENT };
		if (!STATUSES.includes(value.status as ConsentStatus)) return { ...DEFAULT_CONSENT };
		return {
			status: value.status as ConsentStatus,
			timestamp: value.timestamp || null,
			isEU: value.isEU ?? false
		};
	} catch {
		return { ...DEFAULT_CONSENT };
	}
}

function storage(): Storage | undefined {
	try {
		return typeof localStorage === 'undefined' ? undefined : localStorage;
	} catch {
		return undefined;
	}
}

export function saveConsentToStorage(record: ConsentRecord): void {
	try {
		storage()?.setItem(CONSENT_STORAGE_KEY, JSON.stringify(record));
	} catch {
		// The decision still holds in memory for this page's life.
	}
}

function loadConsentFromStorage(): ConsentRecord {
	try {
		return parseConsent(storage()?.getItem(CONSENT_STORAGE_KEY) ?? null);
	} catch {
		return { ...DEFAULT_CONSENT };
	}
}

// Analytics names: cookies begin with one of these, storage keys contain one.
const ANALYTICS_COOKIE_PREFIXES = ['ph_', '_posthog', '__posthog', 'posthog'];
const ANALYTICS_KEY_PARTS = ['ph_', 'posthog', 'distinct_id', 'user_id'];
// The program's own keys (annotations under "vantirpdf_drawings_graph_….pdf"
// hold "ph_" in the file name) are never analytics data.
const OWN_KEY_PREFIXES = ['vantirpdf_', 'vantirpdf-'];

export function isAnalyticsStorageKey(key: string): boolean {
	if (OWN_KEY_PREFIXES.some((prefix) => key.startsWith(prefix))) return false;
	return ANALYTICS_KEY_PARTS.some((part) => key.includes(part));
}

function removeAnalyticsKeys(store: Storage | undefined): void {
	if (!store) return;
	for (let i = store.length - 1; i >= 0; i--) {
		try {
			const key = store.key(i);
			if (key !== null && isAnalyticsStorageKey(key)) store.removeItem(key);
		} catch {
			// Ignored: clean-up never interrupts the decision.
		}
	}
}

/** Expires the analytics client's cookies and removes its storage keys. */
export function clearAnalyticsTraces(doc: Document = document): void {
	try {
		const host = doc.location?.hostname ?? '';
		const names = doc.cookie
			.split(';')
			.map((part) => part.split('=')[0].trim())
			.filter((name) => ANALYTICS_COOKIE_PREFIXES.some((prefix) => name.startsWith(prefix)));
		const expired = '=; expires=Thu, 01 Jan 1970 00:00:00 UTC';
		for (const name of names) {
			doc.cookie = `${name}${expired}; path=/`;
			doc.cookie = `${name}${expired}; path=/; domain=${host}`;
			doc.cookie = `${name}${expired}; path=/; domain=.${host}`;
		}
	} catch {
		// ignored
	}
	try {
		removeAnalyticsKeys(storage());
	} catch {
		// ignored
	}
	try {
		removeAnalyticsKeys(typeof sessionStorage === 'undefined' ? undefined : sessionStorage);
	} catch {
		// ignored
	}
}

export interface ConsentStore extends Readable<ConsentRecord> {
	initialize(isEU: boolean): void;
	accept(): void;
	decline(): void;
	shouldShowBanner(record: ConsentRecord): boolean;
	/** Forgets the loaded record (tests: the next use reads storage again). */
	_reload(): void;
}

function createConsentStore(): ConsentStore {
	const inner = writable<ConsentRecord>({ ...DEFAULT_CONSENT });
	let loaded = false;
	const ensureLoaded = () => {
		if (loaded) return;
		loaded = true;
		inner.set(loadConsentFromStorage());
	};
	const current = () => {
		ensureLoaded();
		return get(inner);
	};
	return {
		subscribe(run, invalidate) {
			ensureLoaded();
			return inner.subscribe(run, invalidate);
		},
		initialize(isEU) {
			const record = { ...current(), isEU };
			inner.set(record);
			if (record.status === 'pending') saveConsentToStorage(record);
		},
		accept() {
			const record: ConsentRecord = { ...current(), status: 'accepted', timestamp: Date.now() };
			inner.set(record);
			saveConsentToStorage(record);
			try {
				analyticsClient()?.opt_in_capturing();
			} catch {
				// ignored
			}
		},
		decline() {
			const record: ConsentRecord = { ...current(), status: 'declined', timestamp: Date.now() };
			inner.set(record);
			saveConsentToStorage(record);
			const client = analyticsClient();
			if (!client) return;
			try {
				client.opt_out_capturing();
				if (typeof client.reset === 'function') client.reset();
			} catch {
				// ignored
			}
			clearAnalyticsTraces();
		},
		shouldShowBanner(record) {
			return record.isEU && record.status === 'pending';
		},
		_reload() {
			loaded = false;
		}
	};
}

export const consentStore = createConsentStore();
