// Folder site/: the public site (page metadata, information pages, search, crawler files, consent and usage events).
// Page metadata: the default record, the per-route overrides and the
// Schema.org description written into every page's head.
import { AUTHOR, MIT_LICENSE_URL, SITE_ORIGIN } from '$lib/config';

export interface SEOData {
	title: string;
	description: string;
	keywords: string;
	author: string;
	image: string;
	url: string;
	type: string;
	twitterCard: string;
	robots: string;
}

export const defaultSEO: SEOData = {
	title: 'VantirPDF - Draw on PDFs | Free PDF Annotation Tool',
	description:
		'Add drawings and notes to any PDF with VantirPDF. Free, browser-based PDF annotation tool that works on any device. No uploads required - your files stay private.',
	keywords:
		'PDF annotation, PDF editor, draw on PDF, PDF markup, free PDF tool, browser PDF editor, PDF notes, digital annotation',
	author: AUTHOR.name,
	image: `${SITE_ORIGIN}/logo.png`,
	url: SITE_ORIGIN,
	type: 'website',
	twitterCard: 'summary_large_image',
	robots: 'index, follow'
};

export const pageSEO: Record<string, Partial<SEOData>> = {
	'/': { title: defaultSEO.title, description: defaultSEO.description, url: SITE_ORIGIN },
	'/privacy': {
		title: 'Privacy Policy - VantirPDF',
		description:
			"Learn about VantirPDF's privacy-first approach. All PDF processing happens locally in your browser - no uploads, no tracking, no accounts required.",
		url: `${SITE_ORIGIN}/privacy`
	},
	'/downloads': {
		title: 'Download VantirPDF - Desktop & Mobile Apps',
		description:
			'Download VantirPDF for desktop (Windows, Mac, Linux) or use it directly in your browser. Free PDF annotation tool available on all platforms.',
		url: `${SITE_ORIGIN}/downloads`
	},
	'/features': {
		title: 'VantirPDF Features - PDF Annotation Tools & Capabilities',
		description:
			'Discover all VantirPDF features: draw, annotate, highlight, add text, shapes, and notes to PDFs. Works on any device with mouse, touch, or stylus input.',
		url: `${SITE_ORIGIN}/features`
	},
	'/use-cases': {
		title: 'VantirPDF Use Cases - Perfect for Students, Professionals & Researchers',
		description:
			'Discover how students, professionals, researchers, and teams use VantirPDF for PDF annotation, review, collaboration, and digital note-taking.',
		url: `${SITE_ORIGIN}/use-cases`
	},
	'/help': {
		title: 'VantirPDF Help & Documentation - Complete User Guide',
		description:
			'Complete help documentation for VantirPDF. Learn how to annotate PDFs, use drawing tools, keyboard shortcuts, and advanced features.',
		url: `${SITE_ORIGIN}/help`
	},
	'/modify-pdf': {
		title: 'Modify PDFs - Merge & Reorder | VantirPDF',
		description: 'Merge multiple PDFs and reorder pages with an intuitive drag-and-drop interface',
		url: `${SITE_ORIGIN}/modify-pdf`
	},
	'/search': {
		title: 'Search PDF Documents - VantirPDF',
		description:
			'Search for PDF documents across the web and open them directly in VantirPDF. Find academic papers, research documents, manuals and more.',
		url: `${SITE_ORIGIN}/search`,
		robots: 'noindex, nofollow'
	}
};

export const structuredData = {
	'@context': 'https://schema.org',
	'@type': 'SoftwareApplication',
	name: 'VantirPDF',
	description:
		'A modern, open-source PDF annotation tool that runs entirely in your browser. Draw, annotate, and collaborate without uploading your documents to external servers.',
	url: SITE_ORIGIN,
	applicationCategory: 'ProductivityApplication',
	operatingSystem: 'Web Browser, Windows, macOS, Linux, iOS, Android',
	author: {
		'@type': 'Person',
		name: AUTHOR.name,
		url: AUTHOR.url,
		sameAs: [...AUTHOR.profiles]
	},
	offers: { '@type': 'Offer', price: '0', priceCurrency: 'USD' },
	screenshot: `${SITE_ORIGIN}/screenshot.png`,
	softwareVersion: '0.0.1',
	downloadUrl: `${SITE_ORIGIN}/downloads`,
	license: MIT_LICENSE_URL
};

/** JSON text of `data`, indented by two spaces. */
export function generateLDJSON(data: unknown): string {
	return JSON.stringify(data, null, 2);
}

/** The effective record of a route: defaults, then the route's row, then the page's own. */
export function resolveSEO(routeId: string | null | undefined, custom: Partial<SEOData> = {}) {
	const row = pageSEO[routeId || '/'] ?? {};
	const seo: SEOData = { ...defaultSEO, ...row, ...custom };
	const ld = { ...structuredData, url: seo.url || defaultSEO.url || SITE_ORIGIN };
	return { seo, ld };
}
