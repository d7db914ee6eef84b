// Adds up the results of every suite of `make test` and prints the closing
// line "N passed, N failed"; exits non-zero when anything failed.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const [dir, seconds] = process.argv.slice(2);
const suites = [];
const read = (name) => (existsSync(join(dir, name)) ? readFileSync(join(dir, name), 'utf8') : null);

const counts = read('counts');
for (const line of (counts ?? '').split('\n').filter(Boolean)) {
	const [kind, name, passed, failed] = line.split(' ');
	suites.push({ name: `${kind} ${name}`, passed: +passed, failed: +failed });
}

const vitest = read('vitest.json');
if (vitest) {
	const r = JSON.parse(vitest);
	// A file that failed to load counts as a failure even when it ran no test.
	const brokenFiles = (r.testResults ?? []).filter(
		(f) => f.status === 'failed' && (f.assertionResults ?? []).length === 0
	).length;
	suites.push({ name: 'vitest', passed: r.numPassedTests, failed: r.numFailedTests + brokenFiles });
}

const playwright = read('playwright.json');
if (playwright) {
	const r = JSON.parse(playwright);
	const s = r.stats ?? {};
	suites.push({
		name: 'playwright',
		passed: (s.expected ?? 0) + (s.flaky ?? 0),
		failed: (s.unexpected ?? 0) + (r.errors?.length ?? 0)
	});
}

const ctest = read('ctest.xml');
if (ctest) {
	const tests = +(/<testsuite[^>]*\btests="(\d+)"/.exec(ctest)?.[1] ?? 0);
	const failures = +(/<testsuite[^>]*\bfailures="(\d+)"/.exec(ctest)?.[1] ?? 0);
	const skipped = +(/<testsuite[^>]*\bskipped="(\d+)"/.exec(ctest)?.[1] ?? 0);
	suites.push({ name: 'ctest', passed: tests - failures - skipped, failed: failures });
}

let passed = 0;
let failed = 0;
console.log('\n=== summary');
for (const s of suites) {
	passed += s.passed;
	failed += s.failed;
	console.log(
		`${s.name.padEnd(20)} ${String(s.passed).padStart(5)} passed ${String(s.failed).padStart(4)} failed`
	);
}
if (seconds) console.log(`time: ${seconds} s`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 || passed === 0 ? 1 : 0);
