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
				sans: ['Inter', 'system-ui', 'sans-serif'],
				script: ['"Dancing Script"', 'cursive'],
				handwriting: ['ReenieBeanie', 'cursive']
			},
			animation: {
				'fade-in': 'fadeIn 0.3s ease-in-out',
				'slide-up': 'slideUp 0.3s ease-out',
				'bounce-soft': 'bounceSoft 0.5s ease-out'
			},
			keyframes: {
				fadeIn: {
					'0%': { opacity: '0' },
					'100%': { opacity: '1' }
				},
				slideUp: {
					'0%': { transform: 'translateY(10px)', opacity: '0' },
					'100%': { transform: 'translateY(0)', opacity: '1' }
				},
				bounceSoft: {
					'0%, 20%, 53%, 80%, 100%': { transform: 'translateY(0)' },
					'40%, 43%': { transform: 'translateY(-5px)' },
					'70%': { transform: 'translateY(-2px)' }
				}
			}
		}
	},
	plugins: [typography]
};
