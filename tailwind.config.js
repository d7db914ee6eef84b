import typography from '@tailwindcss/typography';

/** @type {import('tailwindcss').Config} */
export default {
	content: ['./web/**/*.{html,js,svelte,ts}'],
	darkMode: 'class',
	theme: {
		extend: {
			colors: {
				sage: '#87A96B',
				charcoal: '#374151',
				cream: '#FDF6E3',
				slate: '#64748B',
				lavender: '#C4A5E7',
				mint: '#A8E6CF'
			},
			fontFamily: {
				sans: ['Inter', 'system-ui', 'sans-serif']
			}
		}
	},
	plugins: [typography]
};
