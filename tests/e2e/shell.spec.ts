import { expect, test, type Page } from './support/test';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { PDFDocument } from 'pdf-lib';
import { installFakeDesktop } from './support/fake-desktop';

// Build settings as the web build saw them: the environment, then .env.example.
function setting(name: string): string {
	if (process.env[name]) return process.env[name]!;
	const file = resolve(import.meta.dirname, '../../.env.example');
	const m = existsSync(file) && new RegExp(`^${name}=(.*)$`, 'm').exec(readFileSync(file, 'utf8'));
	if (!m) throw new Error(`setting ${name} not found`);
	return m[1].trim();
}
// Links name the site origin when it is set; otherwise the address the app
// is served from, and in the crawler files written at build time the
// backend's origin (whose services serve the pages).
const SITE_SETTING = setting('PUBLIC_SITE_ORIGIN').replace(/\/+$/, '');
const BUILD_ORIGIN = SITE_SETTING || new URL(setting('PUBLIC_APPWRITE_ENDPOINT')).origin;
const servedOrigin = (page: Page) => SITE_SETTING || new URL(page.url()).origin;

async function expectNoErrorPage(page: Page) {
	await expect(page.locator('h1', { hasText: /^404$/ })).toHaveCount(0);
	await expect(page.locator('h1', { hasText: /^500$/ })).toHaveCount(0);
}

test.describe('routes', () => {
	test('the app boots at / with the default page metadata', async ({ page }) => {
		await page.goto('/');
		await expect(page.locator('meta[name="robots"]').last()).toHaveAttribute(
			'content',
			'index, follow'
		);
		await expect(page).toHaveTitle('VantirPDF - Draw on PDFs | Free PDF Annotation Tool');
		await expect(page.locator('link[rel="canonical"]').last()).toHaveAttribute(
			'href',
			servedOrigin(page)
		);
		await expectNoErrorPage(page);
	});

	const routes: [string, string][] = [
		['/', 'VantirPDF - Draw on PDFs | Free PDF Annotation Tool'],
		[
			'/pdf/https%3A%2F%2Fexample.invalid%2Fa.pdf',
			'VantirPDF - Draw on PDFs | Free PDF Annotation Tool'
		],
		['/pdf-upload?fileId=none', 'VantirPDF - Draw on PDFs | Free PDF Annotation Tool'],
		['/modify-pdf', ''],
		['/templates/Cornell', 'VantirPDF - Draw on PDFs | Free PDF Annotation Tool'],
		['/shared/0123456789abcdef0123', 'VantirPDF - Draw on PDFs | Free PDF Annotation Tool'],
		['/downloads', ''],
		['/features', 'VantirPDF Features - PDF Annotation Tools & Capabilities'],
		['/help', 'VantirPDF Help & Documentation - Complete User Guide'],
		['/use-cases', 'VantirPDF Use Cases - Perfect for Students, Professionals & Researchers'],
		['/search', '']
	];
	for (const [path, title] of routes) {
		test(`${path} answers without the error page`, async ({ page }) => {
			const response = await page.goto(path);
			expect(response?.status()).toBe(200);
			// The layout mounted: the toast layer is always there.
			await expect(page.locator('.toast-container')).toHaveCount(1);
			await expectNoErrorPage(page);
			// Pages that set their own title (downloads, search, modify-pdf) are left alone.
			if (title) await expect(page).toHaveTitle(title);
		});
	}

	test('the search page is kept out of search engines; other routes are indexed under their own address', async ({
		page
	}) => {
		await page.goto('/search');
		await expect(page.locator('meta[name="robots"]').last()).toHaveAttribute(
			'content',
			'noindex, nofollow'
		);
		await expect(page.locator('link[rel="canonical"]').last()).toHaveAttribute(
			'href',
			`${servedOrigin(page)}/search`
		);
		// The fallback page's static block, then the page's own record, which
		// agrees with the page's address.
		const blocks = page.locator('script[type="application/ld+json"]');
		await expect(blocks).toHaveCount(2);
		const [fallback, ld] = (await blocks.allTextContents()).map((text) => JSON.parse(text));
		expect(ld.url).toBe(`${servedOrigin(page)}/search`);
		expect(fallback).toMatchObject({
			'@type': 'SoftwareApplication',
			name: 'VantirPDF',
			softwareVersion: '2.8.0',
			url: SITE_SETTING,
			downloadUrl: `${SITE_SETTING}/downloads`,
			license: setting('PUBLIC_AGPL_LICENSE_URL')
		});
		expect(fallback.author.sameAs).toEqual([
			setting('PUBLIC_AUTHOR_OTHER_PROFILE_1'),
			setting('PUBLIC_AUTHOR_OTHER_PROFILE_2')
		]);

		await page.goto('/modify-pdf');
		await expect(page.locator('meta[name="robots"]').last()).toHaveAttribute(
			'content',
			'index, follow'
		);
		await expect(page.locator('link[rel="canonical"]').last()).toHaveAttribute(
			'href',
			`${servedOrigin(page)}/modify-pdf`
		);
	});

	test('an unknown address shows 404 Not Found', async ({ page }) => {
		await page.goto('/no/such/page');
		await expect(page.locator('h1')).toHaveText('404');
		await expect(page.getByText('Not Found', { exact: true })).toBeVisible();
	});

	test('/privacy leaves for the privacy-policy page, loaded directly and from inside the app', async ({
		page
	}) => {
		const target = setting('PUBLIC_PRIVACY_POLICY_URL');
		// A path names a page of this site (the default: the help page); an
		// outside address is answered here.
		const onSite = target.startsWith('/');
		const arrived = onSite ? new RegExp(`^http://127\\.0\\.0\\.1:\\d+${target}$`) : target;
		const expectPolicyPage = async () => {
			await page.waitForURL(arrived);
			if (onSite) {
				await expect(page.locator('h1')).toBeVisible();
				await expectNoErrorPage(page);
			} else await expect(page.locator('h1')).toHaveText('Privacy policy');
		};
		if (!onSite) {
			await page.route(target, (route) =>
				route.fulfill({ contentType: 'text/html', body: '<h1>Privacy policy</h1>' })
			);
		}
		await page.goto('/privacy');
		await expectPolicyPage();

		await page.goto('/features');
		await expect(page.locator('.toast-container')).toHaveCount(1);
		await page.evaluate(() => {
			const a = document.createElement('a');
			a.href = '/privacy';
			a.textContent = 'privacy';
			a.id = 'to-privacy';
			document.body.appendChild(a);
		});
		await page.click('#to-privacy');
		await expectPolicyPage();
	});

	test('robots.txt and sitemap.xml are served with the site origin', async ({ request }) => {
		const robots = await request.get('/robots.txt');
		expect(robots.status()).toBe(200);
		const text = await robots.text();
		for (const line of [
			'User-agent: *',
			'Allow: /',
			'Disallow: /pdfjs/',
			'Disallow: /cursors/',
			'Disallow: /_app/',
			`Sitemap: ${BUILD_ORIGIN}/sitemap.xml`,
			'Crawl-delay: 1'
		]) {
			expect(text.split('\n')).toContain(line);
		}

		const sitemap = await request.get('/sitemap.xml');
		expect(sitemap.status()).toBe(200);
		const xml = await sitemap.text();
		const locs = [...xml.matchAll(/<loc>([^<]+)<\/loc>/g)].map((m) => m[1]);
		expect(locs).toEqual(
			['/', '/privacy', '/downloads', '/features', '/use-cases', '/help'].map((p) =>
				p === '/' ? `${BUILD_ORIGIN}/` : BUILD_ORIGIN + p
			)
		);
		expect(xml).not.toContain('/search');
	});
});

test.describe('browser-only pieces', () => {
	test('the chooser script loads in a browser but never in the desktop page', async ({
		browser
	}) => {
		const plain = await browser.newPage();
		await plain.goto('/help');
		await expect(plain.locator('script#dropboxjs')).toHaveAttribute(
			'data-app-key',
			setting('PUBLIC_CHOOSER_APP_KEY')
		);
		await plain.close();

		const desktopPage = await browser.newPage();
		await installFakeDesktop(desktopPage, {
			commands: { check_file_associations: { value: [] } }
		});
		await desktopPage.goto('/help');
		await expect(desktopPage.locator('.toast-container')).toHaveCount(1);
		await expect(desktopPage.locator('script#dropboxjs')).toHaveCount(0);
		await desktopPage.close();
	});
});

test.describe('temporary file store', () => {
	test('the start-up clean-up deletes files stored two hours ago and keeps newer ones', async ({
		page
	}) => {
		await page.goto('/help');
		await expect(page.locator('.toast-container')).toHaveCount(1);
		// Write records the way the store does, then load a page again.
		await page.evaluate(async () => {
			const db = await new Promise<IDBDatabase>((ok, fail) => {
				const r = indexedDB.open('VantirPDFStorage', 1);
				r.onsuccess = () => ok(r.result);
				r.onerror = () => fail(r.error);
			});
			const now = Date.now();
			await new Promise<void>((ok, fail) => {
				const tx = db.transaction('tempFiles', 'readwrite');
				const store = tx.objectStore('tempFiles');
				const rec = (id: string, age: number) => ({
					id,
					name: `${id}.pdf`,
					size: 3,
					type: 'application/pdf',
					data: new Uint8Array([1, 2, 3]).buffer,
					timestamp: now - age
				});
				store.put(rec('stale', 2 * 3600_000 + 60_000));
				store.put(rec('fresh', 60_000));
				tx.oncomplete = () => ok();
				tx.onerror = () => fail(tx.error);
			});
			db.close();
		});
		await page.goto('/features');
		await expect
			.poll(() =>
				page.evaluate(
					() =>
						new Promise<string[]>((ok) => {
							const r = indexedDB.open('VantirPDFStorage', 1);
							r.onsuccess = () => {
								const keys = r.result
									.transaction('tempFiles')
									.objectStore('tempFiles')
									.getAllKeys();
								keys.onsuccess = () => {
									r.result.close();
									ok(keys.result as string[]);
								};
							};
						})
				)
			)
			.toEqual(['fresh']);
	});

	test('a file picked on the home page is stored, announced, handed to /pdf-upload and kept as the tab document', async ({
		page
	}) => {
		const doc = await PDFDocument.create();
		doc.addPage([200, 200]);
		const bytes = Buffer.from(await doc.save());

		await page.goto('/');
		await page
			.locator('input[type="file"]')
			.first()
			.setInputFiles({ name: 'handover.pdf', mimeType: 'application/pdf', buffer: bytes });
		await page.waitForURL(/\/pdf-upload\?fileId=[0-9a-f-]{36}$/);

		// The store's toast: shown, then gone by itself after its 5 s.
		const toast = page.locator('[role="alert"]', { hasText: 'File Uploaded' });
		await expect(toast).toBeVisible();
		await expect(toast).toContainText(/handover\.pdf \([\d.]+ (B|KB)\) ready for processing/);
		await expect(toast).toHaveCount(0, { timeout: 20_000 });

		// Shown by the route and kept as the tab's document, so a reload finds it.
		const fileId = new URL(page.url()).searchParams.get('fileId')!;
		const left = await page.evaluate(
			(id) =>
				new Promise<unknown>((ok) => {
					const r = indexedDB.open('VantirPDFStorage', 1);
					r.onsuccess = () => {
						const get = r.result.transaction('tempFiles').objectStore('tempFiles').get(id);
						get.onsuccess = () => {
							r.result.close();
							ok(get.result ?? null);
						};
					};
				}),
			fileId
		);
		expect(left).toMatchObject({ id: fileId, name: 'handover.pdf' });
	});
});

test.describe('theme', () => {
	test('the theme switch toggles dark mode and the choice survives a reload', async ({ page }) => {
		await page.emulateMedia({ colorScheme: 'light' });
		await page.goto('/');
		const html = page.locator('html');
		const toggle = page.getByRole('button', { name: /Toggle light\/dark mode|Dark mode/ }).first();
		await expect(html).not.toHaveClass(/\bdark\b/);
		await toggle.click();
		await expect(html).toHaveClass(/\bdark\b/);
		expect(await page.evaluate(() => localStorage.getItem('vantirpdf-theme'))).toBe('dark');
		await page.reload();
		await expect(html).toHaveClass(/\bdark\b/);
		// A stored choice wins over the system setting.
		await page.emulateMedia({ colorScheme: 'light' });
		await expect(html).toHaveClass(/\bdark\b/);
	});
});

test.describe('desktop start links', () => {
	test('a deep-link opens /pdf/<encoded link> exactly once although the host re-emits it', async ({
		page
	}) => {
		const startLink = 'https//example.invalid/docs/a.pdf';
		const desktop = await installFakeDesktop(page, {
			commands: {
				get_pending_file: { value: null },
				frontend_ready: { value: null },
				mark_file_processed: { value: null },
				// Like the host: every call re-emits the start links.
				check_file_associations: async (_args, d) => {
					setTimeout(() => void d.emit('deep-link', startLink).catch(() => {}), 0);
					return [];
				}
			}
		});
		const pdfVisits: string[] = [];
		page.on('framenavigated', (frame) => {
			if (frame === page.mainFrame() && new URL(frame.url()).pathname.startsWith('/pdf/')) {
				pdfVisits.push(frame.url());
			}
		});

		await page.goto('/');
		const expected = '/pdf/' + encodeURIComponent('https://example.invalid/docs/a.pdf');
		await page.waitForURL((url) => url.pathname === expected);
		expect(expected).toBe('/pdf/https%3A%2F%2Fexample.invalid%2Fdocs%2Fa.pdf');

		// The layout asked the host to re-emit only after its listener was registered
		// (the page's own start-up queries may come earlier).
		const listenAt = desktop.calls.findIndex(
			(c) => c.cmd === 'plugin:event|listen' && c.args.event === 'deep-link'
		);
		expect(listenAt).toBeGreaterThanOrEqual(0);
		expect(desktop.calls.slice(listenAt + 1).some((c) => c.cmd === 'check_file_associations')).toBe(
			true
		);

		// Back at home (no reload), the link is emitted again: no second visit.
		await page.goBack();
		await page.waitForURL((url) => url.pathname === '/');
		const visitsBefore = pdfVisits.length;
		await desktop.emit('deep-link', startLink);
		await desktop.emit('deep-link', startLink);

		// A different link is still opened, an empty one is not. The links are
		// handled in the order they come: once the last one has opened, the
		// ones before it have had their turn, and none of them led anywhere.
		await desktop.emit('deep-link', '');
		await desktop.emit('deep-link', 'http//example.invalid/b.pdf');
		const other = '/pdf/' + encodeURIComponent('http://example.invalid/b.pdf');
		await page.waitForURL((url) => url.pathname === other);
		expect(pdfVisits.filter((u) => new URL(u).pathname === expected)).toHaveLength(1);
		expect(pdfVisits.slice(visitsBefore).map((u) => new URL(u).pathname)).toEqual([other]);
	});
});
