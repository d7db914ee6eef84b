// PDF.js's own viewer as the page-view benches' peer: opened in a context of
// its own, its scrolling box placed over the same window area as our view,
// at the same CSS width, showing one page at a time (`mode` 'page', the
// default) or its pages in one scrolling column (`mode` 'scroll'), with
// `file` picked through its file input as a user would. Resolves once the
// first page is drawn. `initScript` runs in its page before any of its own.
export async function openPeerViewer(
	browser,
	server,
	{ viewport, view, cssWidth, file, mode = 'page', initScript }
) {
	const context = await browser.newContext({ viewport });
	const page = await context.newPage();
	if (initScript) await page.addInitScript(initScript);
	const pageMode = mode === 'page' ? 1 : 0;
	await page.goto(
		`${server.url}/bench-peer/pdfjs-viewer.html?width=${cssWidth}&pageMode=${pageMode}`
	);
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
