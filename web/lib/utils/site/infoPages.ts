/**
 * The frame texts of the information pages (features, use cases, help): their
 * page metadata, hero and closing call to action, one row a page. The pages
 * hold only their own bodies.
 */
import { ISSUES_URL } from '$lib/config';
import { pageSEO } from '$lib/utils/site/seo';

export interface CallToAction {
	text: string;
	href: string;
	external?: boolean;
}

export interface InfoPageText {
	title: string;
	description: string;
	keywords: string;
	heading: string;
	lead: [string, string];
	heroLink?: CallToAction;
	closing: { heading: string; text: string; primary: CallToAction; secondary: CallToAction };
}

export type InfoPath = '/features' | '/use-cases' | '/help';

export const INFO_PAGES: Record<InfoPath, InfoPageText> = {
	'/features': {
		title: 'VantirPDF Features - PDF Annotation Tools & Capabilities',
		description: pageSEO['/features'].description ?? '',
		keywords:
			'PDF features, PDF annotation tools, draw on PDF, PDF markup tools, PDF editor features, digital annotation',
		heading: 'Powerful PDF Annotation Features',
		lead: [
			'Everything you need to annotate, markup, and collaborate on PDFs.',
			'Professional tools that work seamlessly across all your devices.'
		],
		heroLink: { text: 'Try VantirPDF Now', href: '/' },
		closing: {
			heading: 'Ready to Transform Your PDF Workflow?',
			text: 'Start annotating your PDFs with professional tools in seconds. No downloads, no accounts required.',
			primary: { text: 'Get Started Free', href: '/' },
			secondary: { text: 'View Use Cases', href: '/use-cases' }
		}
	},
	'/use-cases': {
		title: 'VantirPDF Use Cases - Perfect for Students, Professionals & Researchers',
		description: pageSEO['/use-cases'].description ?? '',
		keywords:
			'PDF use cases, student PDF tools, professional PDF annotation, research PDF markup, team collaboration, digital note-taking',
		heading: 'Perfect for Every Use Case',
		lead: [
			"Whether you're a student, professional, researcher, or team member,",
			'VantirPDF adapts to your unique PDF annotation needs.'
		],
		closing: {
			heading: 'Find Your Perfect PDF Workflow',
			text: 'Join thousands of users who have transformed their PDF experience with VantirPDF.',
			primary: { text: 'Start Annotating Now', href: '/' },
			secondary: { text: 'Explore Features', href: '/features' }
		}
	},
	'/help': {
		title: 'VantirPDF Help & Documentation - Complete User Guide',
		description: pageSEO['/help'].description ?? '',
		keywords:
			'VantirPDF help, PDF annotation guide, drawing tools tutorial, keyboard shortcuts, PDF editor documentation',
		heading: 'Help & Documentation',
		lead: [
			'Everything you need to master PDF annotation with VantirPDF.',
			'From basic tools to advanced features.'
		],
		closing: {
			heading: 'Ready to Get Started?',
			text: 'The best way to learn is by doing. Start annotating your first PDF now!',
			primary: { text: 'Start Annotating', href: '/' },
			secondary: { text: 'Report Issue', href: ISSUES_URL, external: true }
		}
	}
};
