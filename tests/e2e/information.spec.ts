// The information pages as a visitor sees them: downloads from the release
// list of the local stand-in, PDF search over the index of Debian's manuals,
// the features, help and use-case pages, the privacy redirect and the brand
// images.
import { expect, test, type Page } from './support/test';
import { waitForDocument } from './support/editor';

const UA = {
	windows:
		'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36',
	mac: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36',
	linux:
		'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36',
	unknown: 'Mozilla/5.0 (PlayStation; PlayStation 5/2.26) AppleWebKit/605.1.15 (KHTML, like Gecko)'
};

const metaContent = (page: Page, name: string) =>
	page
		.locator(`meta[name="${name}"]`)
		.evaluateAll((els) => els.map((e) => e.getAttribute('content')));

test.describe('downloads', () => {
	for (const [system, ua, heading, file] of [
		// The newest release holds only a .dmg: Windows gets the older release's first Windows file.
		['Windows', UA.windows, 'Download for Windows', 'VantirPDF_2.19.3_x64_en-US.msi'],
		['macOS', UA.mac, 'Download for macOS', 'VantirPDF_2.20.0-beta.1_aarch64.dmg'],
		['Linux', UA.linux, 'Download for Linux', 'VantirPDF_2.19.3_amd64.deb']
	] as const) {
		test(`${system}: the fitting installer is recommended`, async ({ browser }) => {
			const context = await browser.newContext({ userAgent: ua });
			const page = await context.newPage();
			await page.goto('/downloads');
			const block = page.getByTestId('recommendation');
			await expect(block.getByRole('heading', { name: heading })).toBeVisible();
			await expect(block).toContainText(`Download VantirPDF for ${system}`);
			await expect(block).toContainText(file);
			const link = block.getByRole('link');
			await expect(link).toHaveAttribute('href', new RegExp(`/releases/download/.*/${file}$`));
			await expect(link).toHaveAttribute('target', '_blank');
			await expect(page.getByRole('heading', { level: 1 })).toHaveText(
				`Download VantirPDF on ${system}`
			);
			await expect(page).toHaveTitle(`Download VantirPDF - Free PDF Editor for ${system}`);
			await context.close();
		});
	}

	test('the release cards: drafts dropped, newest first, notes as text, only web links', async ({
		browser
	}) => {
		const context = await browser.newContext({ userAgent: UA.unknown });
		const page = await context.newPage();
		// The platform too must not name a known system.
		await page.addInitScript(() =>
			Object.defineProperty(Navigator.prototype, 'platform', { get: () => '' })
		);
		await page.goto('/downloads');
		const cards = page.getByTestId('release-card');
		await expect(cards).toHaveCount(3);
		// No recommendation for an unknown system; the title names all three.
		await expect(page.getByTestId('recommendation')).toHaveCount(0);
		await expect(page).toHaveTitle(
			'Download VantirPDF - Free PDF Editor for Windows, macOS & Linux'
		);
		expect(await metaContent(page, 'description')).toContain(
			'Download VantirPDF - Free, fast, and powerful PDF editor with drawing capabilities. Available for Windows, macOS, and Linux.'
		);
		await expect(page.getByText('VantirPDF 3.0 (unpublished)')).toHaveCount(0);

		const [beta, stable, old] = [cards.nth(0), cards.nth(1), cards.nth(2)];
		await expect(beta).toContainText('VantirPDF 2.20.0 beta 1');
		await expect(beta).toContainText('Latest Release');
		await expect(beta).toContainText('Pre-release');
		await expect(beta).toContainText('April 10, 2026');
		await expect(stable).not.toContainText('Latest Release');
		// An empty name shows the tag.
		await expect(old.getByRole('heading', { level: 3 })).toHaveText('v2.18.0');

		// The update feed's JSON file is never listed.
		await expect(page.getByText('latest.json')).toHaveCount(0);
		await expect(stable.getByTestId('asset')).toHaveCount(4);

		// Notes: a heading line, then a list of two under "Show more".
		await expect(stable.getByRole('heading', { level: 2, name: "What's new" })).toBeVisible();
		await expect(stable.locator('.notes-rest li')).toHaveCount(0 + 2);
		await expect(stable.locator('.notes-rest ul li')).toHaveText([
			'Faster page rendering',
			'Sticky notes in dark mode'
		]);
		await expect(stable.locator('.notes-rest strong')).toHaveText('Faster');
		await expect(stable.locator('.notes-rest li').first()).toBeHidden();
		await stable.getByText('Show more').click();
		await expect(stable.locator('.notes-rest li').first()).toBeVisible();

		// A tag in the notes is text, not markup.
		await old.getByText('Show more').click();
		await expect(old).toContainText('<script>alert(1)</script>');
		await expect(old.locator('.notes script')).toHaveCount(0);

		// Upper-case installer: the package symbol, the Windows label, counts with separators.
		const upper = old.getByTestId('asset').filter({ hasText: 'VANTIRPDF-2.18.0-SETUP.EXE' });
		await expect(upper).toContainText('📦');
		await expect(upper).toContainText('Windows App - Fast Installer for Windows');
		await expect(upper).toContainText('5 MB • 1,234,567 downloads');
		// An asset whose address is no web link is listed but is not a link.
		const rpm = old.getByTestId('asset').filter({ hasText: 'x86_64.rpm' });
		await expect(rpm).toContainText('1023 B');
		await expect(rpm).not.toContainText('downloads');
		expect(await rpm.evaluate((el) => el.tagName)).toBe('DIV');
		await expect(page.locator('a[href^="javascript:"]')).toHaveCount(0);
		await context.close();
	});

	test('a failing release list shows the error card; only drafts show the empty card', async ({
		page
	}) => {
		await page.route('**/releases/latest', (route) => route.abort('connectionrefused'));
		await page.goto('/downloads');
		await expect(page.getByRole('heading', { name: 'Unable to Load Releases' })).toBeVisible();
		await expect(page.getByText('Could not load releases. Please try again later.')).toBeVisible();
		await expect(page.getByRole('link', { name: 'View on GitHub' })).toHaveAttribute(
			'target',
			'_blank'
		);

		await page.unroute('**/releases/latest');
		await page.route('**/releases/latest', async (route) => {
			// The stand-in's own list with every release turned into a draft.
			const reply = await route.fetch();
			const list = (await reply.json()) as { draft: boolean }[];
			await route.fulfill({ json: list.map((r) => ({ ...r, draft: true })) });
		});
		await page.reload();
		await expect(page.getByRole('heading', { name: 'No Releases Available' })).toBeVisible();
		await expect(page.getByText('No releases have been published yet.')).toBeVisible();
	});
});

test.describe('search', () => {
	test('finds a manual in the index and opens it in the editor', async ({ page }) => {
		const sent: unknown[] = [];
		page.on('request', (r) => {
			if (r.url().endsWith('/api/search')) sent.push(r.postDataJSON());
		});
		// Arriving with q and page 3 searches page 1 and drops page from the address.
		await page.goto('/search?q=bzip2&page=3');
		await expect(page.getByTestId('search-summary')).toContainText(/About \d+ results \(\d+ms\)/);
		await expect(page).toHaveURL(/\/search\?q=bzip2$/);
		expect(sent).toEqual([{ query: 'bzip2 filetype:pdf', page: 1 }]);
		await expect(page).toHaveTitle('"bzip2" - PDF Search | VantirPDF');

		const hit = page
			.getByTestId('search-result')
			.filter({ hasText: 'bzip2 and libbzip2, version 1.0.8' });
		await expect(hit).toHaveCount(1);
		await expect(hit).toContainText(/\d+ pages, [\d.]+ KB/);
		await expect(hit).toContainText('127.0.0.1');
		await expect(hit.getByRole('link', { name: 'Open Original' })).toHaveAttribute(
			'rel',
			'noopener noreferrer'
		);

		// Typing changes the title at once but searches nothing.
		const field = page.getByRole('textbox', { name: 'Search for PDF documents' });
		await field.fill('compression');
		await expect(page).toHaveTitle('"compression" - PDF Search | VantirPDF');
		expect(sent).toHaveLength(1);

		await hit.getByRole('button', { name: 'Open in VantirPDF' }).click();
		await expect(page).toHaveURL(/\/pdf\/http%3A%2F%2F127\.0\.0\.1%3A\d+%2Fsearch-docs%2F/);
		await waitForDocument(page);
		await expect(page.getByTestId('total-pages')).not.toHaveText('0');
	});

	test('blank queries send nothing; failures show the error card', async ({ page }) => {
		let requests = 0;
		await page.route('**/api/search', async (route) => {
			requests++;
			await route.fulfill({ status: 200, json: { error: 'Search quota exhausted' } });
		});
		await page.goto('/search');
		await expect(page).toHaveTitle('PDF Search | VantirPDF');
		const field = page.getByRole('textbox', { name: 'Search for PDF documents' });
		await expect(field).toBeFocused();
		await field.fill('   ');
		await expect(page.getByRole('button', { name: 'Search' })).toBeDisabled();
		await field.press('Enter');
		await expect(page.getByText('Please enter a search query')).toBeVisible();
		expect(requests).toBe(0);

		await field.fill('  leading spaces');
		await field.press('Enter');
		await expect(page.getByRole('heading', { name: 'Search Error' })).toBeVisible();
		await expect(page.getByText('Search quota exhausted')).toBeVisible();
		expect(requests).toBe(1);
	});

	test('pages of ten with Previous and Next', async ({ page }) => {
		const pages: number[] = [];
		await page.route('**/api/search', async (route) => {
			const { page: n } = route.request().postDataJSON() as { page: number };
			pages.push(n);
			const count = n === 1 ? 10 : 1;
			await route.fulfill({
				json: {
					totalResults: 11,
					results: Array.from({ length: count }, (_, i) => ({
						url: `https://docs.test/${n}-${i}.pdf`,
						...(i === 0 ? {} : { title: `Doc ${n}-${i}` })
					}))
				}
			});
		});
		await page.goto('/search?q=anything');
		await expect(page.getByTestId('search-result')).toHaveCount(10);
		// A hit without title or texts gets the fallbacks.
		await expect(page.getByTestId('search-result').first()).toContainText('PDF Document');
		await expect(page.getByTestId('search-result').first()).toContainText(
			'PDF document available for viewing'
		);
		await expect(page.getByTestId('search-summary')).toContainText('Page 1 of 2');
		await expect(page.getByRole('button', { name: 'Previous' })).toBeDisabled();
		await page.getByRole('button', { name: 'Next' }).click();
		await expect(page.getByTestId('search-result')).toHaveCount(1);
		await expect(page).toHaveURL(/\?q=anything&page=2$/);
		await expect(page.getByRole('button', { name: 'Next' })).toBeDisabled();
		await page.getByRole('button', { name: 'Previous' }).click();
		await expect(page).toHaveURL(/\?q=anything$/);
		expect(pages).toEqual([1, 2, 1]);
	});
});

test.describe('information pages', () => {
	test.use({ viewport: { width: 1400, height: 900 } });

	for (const { path, title, heading, keywords, closing } of [
		{
			path: '/features',
			title: 'VantirPDF Features - PDF Annotation Tools & Capabilities',
			heading: 'Powerful PDF Annotation Features',
			keywords: 'PDF features, PDF annotation tools, draw on PDF',
			closing: ['Get Started Free', 'View Use Cases']
		},
		{
			path: '/help',
			title: 'VantirPDF Help & Documentation - Complete User Guide',
			heading: 'Help & Documentation',
			keywords: 'VantirPDF help, PDF annotation guide',
			closing: ['Start Annotating', 'Report Issue']
		},
		{
			path: '/use-cases',
			title: 'VantirPDF Use Cases - Perfect for Students, Professionals & Researchers',
			heading: 'Perfect for Every Use Case',
			keywords: 'PDF use cases, student PDF tools',
			closing: ['Start Annotating Now', 'Explore Features']
		}
	]) {
		test(`${path}: texts and metadata`, async ({ page }) => {
			await page.goto(path);
			await expect(page.getByRole('heading', { level: 1 })).toHaveText(heading);
			await expect(page).toHaveTitle(title);
			expect((await metaContent(page, 'keywords')).some((k) => k?.startsWith(keywords))).toBe(true);
			const canonical = await page
				.locator('link[rel="canonical"]')
				.evaluateAll((els) => els.map((e) => e.getAttribute('href')));
			expect(canonical.some((href) => href?.endsWith(path))).toBe(true);
			for (const name of closing) await expect(page.getByRole('link', { name })).toBeVisible();
			// The page scrolls as a whole: its closing section is reachable.
			await page.getByRole('link', { name: closing[1] }).scrollIntoViewIfNeeded();
			expect(await page.evaluate(() => window.scrollY)).toBeGreaterThan(0);
		});
	}

	test('features: eight cards of four details', async ({ page }) => {
		await page.goto('/features');
		await expect(page.getByTestId('feature-card')).toHaveCount(8);
		await expect(
			page.getByTestId('feature-card').filter({ hasText: 'Smart Eraser' })
		).toContainText('Removes only what you touch');
		await expect(page.getByTestId('feature-card').locator('li')).toHaveCount(32);
	});

	test('help: one section at a time', async ({ page }) => {
		await page.goto('/help');
		const section = page.getByTestId('help-section');
		await expect(section.getByRole('heading', { level: 2 })).toHaveText('🚀Getting Started');
		await page.getByRole('button', { name: /Troubleshooting/ }).click();
		await expect(section.getByRole('heading', { level: 2 })).toHaveText('🛠️Troubleshooting');
		await expect(section).toContainText("My PDF won't load. What should I do?");
		await expect(page.getByText('How do I start using VantirPDF?')).toHaveCount(0);
		await expect(page.getByRole('button', { name: /Troubleshooting/ })).toHaveAttribute(
			'aria-current',
			'true'
		);
		await page.getByRole('button', { name: /Feedback/ }).click();
		await expect(section.getByRole('link', { name: 'issue tracker' }).first()).toHaveAttribute(
			'target',
			'_blank'
		);
		await page.reload();
		await expect(section.getByRole('heading', { level: 2 })).toHaveText('🚀Getting Started');
	});

	test('use cases: the columns alternate on a large screen', async ({ page }) => {
		await page.goto('/use-cases');
		const personas = page.getByTestId('persona');
		await expect(personas).toHaveCount(4);
		const sides: string[] = [];
		for (let i = 0; i < 4; i++) {
			const text = await personas.nth(i).getByTestId('persona-text').boundingBox();
			const quote = await personas.nth(i).locator('figure').boundingBox();
			sides.push(text!.x < quote!.x ? 'text left' : 'text right');
		}
		expect(sides).toEqual(['text left', 'text right', 'text left', 'text right']);
		await expect(personas.nth(1)).toContainText('— Daniel R., Corporate Attorney');
	});
});

// The editor keeps the window fixed; these pages are longer than a short
// window and scroll as a whole under the mouse wheel.
test('information and tool pages scroll under the mouse wheel', async ({ page }) => {
	await page.setViewportSize({ width: 800, height: 400 });
	for (const path of ['/features', '/use-cases', '/help', '/downloads', '/search']) {
		await page.goto(path);
		// The page is drawn in the browser after the load: until the route's
		// content is there the window holds the editor's fixed frame and a
		// wheel turn scrolls nothing (and is lost). A reader turns the wheel
		// once the page shows, so the test does too.
		await expect(page.locator('.page-scrolls'), path).toBeVisible();
		await expect
			.poll(() => page.evaluate(() => document.documentElement.scrollHeight - innerHeight), {
				message: path
			})
			.toBeGreaterThan(100);
		await page.mouse.move(400, 200);
		await page.mouse.wheel(0, 600);
		await expect
			.poll(() => page.evaluate(() => window.scrollY), { message: path })
			.toBeGreaterThan(100);
	}
});

test.describe('privacy redirect', () => {
	// The policy address is a path by default: the help page of the same site.
	const policy = /^http:\/\/127\.0\.0\.1:\d+\/help$/;

	test('a direct load leaves for the policy page', async ({ page }) => {
		await page.goto('/privacy');
		await expect(page).toHaveURL(policy);
		await expect(page.getByRole('heading', { level: 1 })).toBeVisible();
	});

	test('a navigation inside the application leaves through the route data', async ({ page }) => {
		let redirect: unknown = null;
		await page.goto('/features');
		await expect(page.getByRole('heading', { level: 1 })).toBeVisible();
		// The route data pass through here on their way to the router.
		await page.route(/\/privacy\/__data\.json/, async (route) => {
			const reply = await route.fetch();
			redirect = await reply.json();
			await route.fulfill({ response: reply });
		});
		// A link the router takes over, as the consent banner's "Learn more" is.
		await page.evaluate(() => {
			const a = document.createElement('a');
			a.href = '/privacy';
			a.textContent = 'privacy';
			a.id = 'to-privacy';
			document.body.prepend(a);
		});
		await page.locator('#to-privacy').click();
		await expect(page).toHaveURL(policy);
		expect(redirect).toEqual({ type: 'redirect', location: '/help' });
	});
});

test.describe('brand images', () => {
	test('the favicon set: three sources in order, hashed files that load', async ({ page }) => {
		await page.goto('/downloads');
		const picture = page.locator('header picture[data-brand="favicon"]');
		const sources = await picture
			.locator('source')
			.evaluateAll((els) => els.map((e) => [e.getAttribute('type'), e.getAttribute('srcset')]));
		expect(sources.map(([type]) => type)).toEqual(['image/avif', 'image/webp', 'image/png']);
		for (const [, srcset] of sources) {
			expect(srcset).toMatch(/^\/?[^ ]*_app\/immutable\/assets\/[^ ]+ 250w, [^ ]+ 500w$/);
		}
		const img = picture.locator('img');
		await expect(img).toHaveAttribute('alt', 'VantirPDF');
		await expect(img).toHaveAttribute('width', '500');
		await expect(img).toHaveAttribute('height', '500');
		await expect
			.poll(() => img.evaluate((el: HTMLImageElement) => el.naturalWidth))
			.toBeGreaterThan(0);
	});

	test('the static images have their sizes; the dark logo is the favicon', async ({ request }) => {
		const size = (png: Buffer) => [png.readUInt32BE(16), png.readUInt32BE(20)];
		const favicon = await (await request.get('/favicon.png')).body();
		const dark = await (await request.get('/logo-dark.png')).body();
		const logo = await (await request.get('/logo.png')).body();
		const shot = await (await request.get('/screenshot.png')).body();
		expect(size(favicon)).toEqual([500, 500]);
		expect(dark.equals(favicon)).toBe(true);
		expect(size(logo)).toEqual([251, 274]);
		expect(size(shot)).toEqual([2400, 1260]);
	});
});

// Headings and body text of the information pages against what lies behind
// them, in both themes: at least 4.5:1 (WCAG's contrast ratio). A gradient
// behind the text counts with its worst stop; a translucent layer or stop is
// laid over what lies under it (the body's own colour under the page).
test.describe('information pages are readable in both themes', () => {
	for (const path of ['/features', '/help', '/use-cases']) {
		for (const theme of ['light', 'dark'] as const) {
			test(`${path} in the ${theme} theme`, async ({ page }) => {
				await page.addInitScript((t) => localStorage.setItem('vantirpdf-theme', t), theme);
				await page.goto(path);
				await expect(page.locator('html')).toHaveClass(
					theme === 'dark' ? /\bdark\b/ : /^(?!.*\bdark\b)/
				);
				await expect(page.getByRole('heading', { level: 1 })).toBeVisible();
				const worst = await page.evaluate(() => {
					type RGBA = [number, number, number, number];
					const parse = (css: string): RGBA[] =>
						[...css.matchAll(/rgba?\(([^)]+)\)/g)].map((m) => {
							const [r, g, b, a = '1'] = m[1].split(/[ ,/]+/).filter(Boolean);
							return [Number(r), Number(g), Number(b), Number(a)];
						});
					const over = (top: RGBA, under: RGBA): RGBA => {
						const a = top[3];
						return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1) as RGBA;
					};
					const luminance = ([r, g, b]: RGBA) => {
						const lin = (v: number) => {
							const c = v / 255;
							return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
						};
						return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
					};
					const ratio = (a: RGBA, b: RGBA) => {
						const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
						return (hi + 0.05) / (lo + 0.05);
					};
					/** The colours that can lie behind `el`: its layers laid from the window up. */
					const backdrops = (el: Element): RGBA[] => {
						const chain: Element[] = [];
						for (let n: Element | null = el; n; n = n.parentElement) chain.unshift(n);
						let under: RGBA[] = [[255, 255, 255, 1]];
						for (const n of chain) {
							const style = getComputedStyle(n);
							const layers = parse(style.backgroundColor);
							const stops = style.backgroundImage.includes('gradient')
								? parse(style.backgroundImage)
								: [];
							if (layers.length && layers[0][3] > 0) under = under.map((u) => over(layers[0], u));
							// A translucent stop lets through what lies under the element.
							if (stops.length) under = stops.flatMap((s) => under.map((u) => over(s, u)));
						}
						return under;
					};
					const results: { text: string; ratio: number }[] = [];
					// Headings and body text; sage accents (subtitles, the chosen
					// section) are the theme's accent colour, not body text.
					const texts = document.querySelectorAll(
						':is(main h1, main h2, main h3, main h4, main p, main li, main blockquote, main figcaption, main nav button):not(.text-sage)'
					);
					for (const el of texts) {
						const box = el.getBoundingClientRect();
						if (!box.width || !box.height || !(el.textContent ?? '').trim()) continue;
						const colour = parse(getComputedStyle(el).color)[0];
						const behind = backdrops(el);
						const shown = behind.map((b) => ratio(over(colour, b), b));
						results.push({
							text: (el.textContent ?? '').trim().slice(0, 40),
							ratio: Math.min(...shown)
						});
					}
					results.sort((a, b) => a.ratio - b.ratio);
					return { count: results.length, worst: results.slice(0, 3) };
				});
				expect(worst.count).toBeGreaterThan(10);
				expect(worst.worst[0].ratio, JSON.stringify(worst.worst)).toBeGreaterThanOrEqual(4.5);
			});
		}
	}
});
