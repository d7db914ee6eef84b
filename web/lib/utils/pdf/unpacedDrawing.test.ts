import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';
import type { RenderTask } from 'pdfjs-dist';
import { drawUnpaced } from './unpacedDrawing';

/** The PDF.js build the app imports (`pdfjs-dist`'s main module). */
const pinnedBuild = readFileSync(createRequire(import.meta.url).resolve('pdfjs-dist'), 'utf8');

/**
 * Whether a PDF.js build's render task keeps the pacing field drawUnpaced
 * writes: set as the task is made and read where its next piece is scheduled.
 */
function renderTaskPacing(buildSource: string): boolean {
	const set = /this\._useRequestAnimationFrame\s*=/.test(buildSource);
	const read = /_scheduleNext\(\)\s*\{\s*if\s*\(\s*this\._useRequestAnimationFrame\s*\)/.test(
		buildSource
	);
	return set && read;
}

describe('the pinned PDF.js render task', () => {
	// The field drawUnpaced writes is PDF.js's own, outside its typed
	// interface: an upgrade that renames or drops it fails here instead of
	// quietly pacing every page turn by frames again.
	it('finds the pacing field in the pinned PDF.js build', () => {
		expect(renderTaskPacing(pinnedBuild)).toBe(true);
	});

	it.each([
		['a field renamed', pinnedBuild.replaceAll('_useRequestAnimationFrame', '_pacedByFrames')],
		[
			'the field set but no longer read where the next piece is scheduled',
			pinnedBuild.replace(
				/(_scheduleNext\(\)\s*\{\s*if \()this\._useRequestAnimationFrame/,
				'$1true'
			)
		]
	])('refuses a build with %s', (_case, build) => {
		expect(build).not.toBe(pinnedBuild);
		expect(renderTaskPacing(build)).toBe(false);
	});
});

describe('drawUnpaced', () => {
	it.each([
		['a task paced by frames', { _useRequestAnimationFrame: true }, false],
		['a task already unpaced', { _useRequestAnimationFrame: false }, false],
		['a task without the field', {}, undefined]
	])('%s', (_case, internal: Record<string, unknown>, after) => {
		const task = { _internalRenderTask: internal } as unknown as RenderTask;
		expect(drawUnpaced(task)).toBe(task);
		expect(internal._useRequestAnimationFrame).toBe(after);
		// Each next piece is handed to a task of its own.
		expect(task.onContinue).toBeTypeOf('function');
	});
});
