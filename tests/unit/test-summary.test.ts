// @vitest-environment node
// The closing summary of `make test`: what failed, and, apart from it, what
// passed only when Playwright ran it again, each by name.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';

const dirs: string[] = [];
afterAll(() => dirs.forEach((dir) => rmSync(dir, { recursive: true, force: true })));

type Outcome = 'expected' | 'unexpected' | 'flaky';
const failure = (message: string) => ({ status: 'failed', error: { message } });
const passing = { status: 'passed' };

function summarise(tests: [string, Outcome][]) {
	const dir = mkdtempSync(join(tmpdir(), 'vantir-summary-'));
	dirs.push(dir);
	const count = (outcome: Outcome) => tests.filter(([, o]) => o === outcome).length;
	const report = {
		stats: { expected: count('expected'), unexpected: count('unexpected'), flaky: count('flaky') },
		errors: [],
		suites: [
			{
				title: 'journeys.spec.ts',
				specs: tests.map(([title, status], line) => ({
					title,
					file: 'journeys.spec.ts',
					line: line + 1,
					tests: [
						{
							status,
							results:
								status === 'expected'
									? [passing]
									: status === 'flaky'
										? [failure(`${title} timed out`), passing]
										: [failure(`${title} broke`), failure(`${title} broke`)]
						}
					]
				}))
			}
		]
	};
	writeFileSync(join(dir, 'playwright.json'), JSON.stringify(report));
	const run = spawnSync(process.execPath, ['tools/test-summary.mjs', dir, '12'], {
		encoding: 'utf8'
	});
	const section = (heading: string) => {
		const start = run.stdout.indexOf(heading);
		if (start < 0) return null;
		const body = run.stdout.slice(start + heading.length).split('\n\n')[0];
		return body
			.split('\n')
			.filter((l) => l.startsWith('  '))
			.map((l) => l.trim());
	};
	return { run, retried: section('passed only on retry'), failed: section('what failed:') };
}

describe('the test summary', () => {
	it.each<[string, [string, Outcome][], string[], string[], number]>([
		['nothing retried', [['opens', 'expected']], [], [], 0],
		[
			'one retried among passes',
			[
				['opens', 'expected'],
				['shares', 'flaky']
			],
			['shares'],
			[],
			0
		],
		[
			'retried and failed apart',
			[
				['opens', 'flaky'],
				['shares', 'unexpected'],
				['prints', 'flaky']
			],
			['opens', 'prints'],
			['shares'],
			1
		]
	])('%s', (_case, tests, retried, failed, status) => {
		const summary = summarise(tests);
		expect(summary.run.status).toBe(status);
		const names = (lines: string[] | null) => (lines ?? []).map((l) => /> (\w+) \(/.exec(l)?.[1]);
		expect(names(summary.retried)).toEqual(retried);
		expect(names(summary.failed)).toEqual(failed);
		// a retried test's line says what went wrong the first time
		for (const line of summary.retried ?? []) expect(line).toMatch(/: \w+ timed out$/);
		const passed = tests.length - failed.length;
		expect(summary.run.stdout).toContain(`${passed} passed, ${failed.length} failed`);
	});
});
