// PDF.js's own viewer as the page-view benches' peer: opened in a context of
// its own, its scrolling box placed over the same window area as our view,
// showing one page at a time at the same CSS width, with `file` picked
// through its file input as a user would. Resolves once the first page is drawn.
export async function openPeerViewer(browser, server, { viewport, view, cssWidth, file }) {
	const context = await browser.newContext({ viewport });
	const page = await context.newPage();
	await page.goto(`${server.url}/bench-peer/pdfjs-viewer.html?width=${cssWidth}&pageMode=1`);
	await page.waitForFunction(() => window.__bench?.ready);
	await page.evaluate((v) => {
		Object.assign(document.getElementById('viewerContainer').style, {
			inset: 'auto',
			left: `${v.x}px`,
			top: `${v.y}px`,
			width: `${v.width}px`,
			height: `${v.height}px`
		});
	}, view);
	await page.locator('#file').setInputFiles(file);
	await page.waitForFunction(() => window.__bench.marks.firstRender, null, { timeout: 120_000 });
	return { context, page };
}
