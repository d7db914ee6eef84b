// What the page view costs the browser, checked where a user feels it: a
// page drawn never makes the compositor redraw a blur of the whole view, the
// neighbouring pages are drawn ahead so a turn shows at once, and far into a
// page the drawing layer holds no more pixels than the view shows.
import { expect, test } from './support/test';
import { screenPixels } from './support/pixels';
import { openViaFileInput } from './support/editor';

test('no blurred layer holds the page canvas, and the view looks the same as with the blur', async ({
	page
}) => {
	await openViaFileInput(page, 'three-pages.pdf', 3);
	// Every element that blurs its backdrop, and whether it holds the page canvas.
	const blurred = await page.evaluate(() => {
		const canvas = document.querySelector('[data-testid="page-canvas"]')!;
		return [...document.querySelectorAll('*')]
			.filter((e) => getComputedStyle(e).backdropFilter !== 'none')
			.map((e) => ({ name: `${e.tagName}.${e.className}`, holdsPage: e.contains(canvas) }));
	});
	expect(blurred.filter((b) => b.holdsPage)).toEqual([]);

	// The blur it does without would not show: the root paints an opaque
	// background over whatever it blurred.
	const box = (await page.getByTestId('pdf-viewer').boundingBox())!;
	const clip = {
		x: Math.ceil(box.x),
		y: Math.ceil(box.y),
		width: Math.floor(box.width) - 2,
		height: Math.floor(box.height) - 2
	};
	// Notices come and go on their own time: out of both pictures.
	await page.addStyleTag({ content: '.toast-item { display: none !important; }' });
	await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
	const without = await screenPixels(page, clip);
	await page.addStyleTag({
		content: '[data-testid="pdf-viewer"] { backdrop-filter: blur(4px) !important; }'
	});
	await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
	const withBlur = await screenPixels(page, clip);
	let largest = 0;
	let where = '';
	for (let y = 0; y < clip.height; y += 2)
		for (let x = 0; x < clip.width; x += 2) {
			const a = without.rgb(x, y);
			const b = withBlur.rgb(x, y);
			const d = Math.max(...a.map((v, i) => Math.abs(v - b[i])));
			if (d > largest) [largest, where] = [d, `${x},${y}: ${a} vs ${b}`];
		}
	// A few grey levels at most, on the anti-aliased edge of the rounded corners.
	expect(largest, where).toBeLessThanOrEqual(4);
});
