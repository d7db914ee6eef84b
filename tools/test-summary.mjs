// Adds up the results of every suite of `make test` and prints the closing
// line "N passed, N failed"; exits non-zero when anything failed.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const [dir, seconds] = process.argv.slice(2);
const suites = [];
// The names of what failed, printed last so that a log cut to its tail still shows them.
const failures = [];
// What passed only when run again: counted as passed, named to be mended.
const retried = [];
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
	for (const f of r.testResults ?? []) {
		const failed = (f.assertionResults ?? []).filter((a) => a.status === 'failed');
		if (f.status === 'failed' && failed.length === 0)
			failures.push(`vitest ${f.name}: ${f.message}`);
		for (const a of failed) failures.push(`vitest ${f.name} > ${a.fullName}`);
	}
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
	const walk = (suite, path) => {
		for (const spec of suite.specs ?? []) {
			for (const t of spec.tests ?? []) {
				if (t.status !== 'unexpected' && t.status !== 'flaky') continue;
				const first = t.results?.find((x) => x.error)?.error?.message ?? '';
				const line = first.split('\n').find((l) => l.trim()) ?? '';
				const name = `${path} > ${spec.title} (${spec.file}:${spec.line})`;
				if (t.status === 'flaky') retried.push(`playwright ${name}: ${line.slice(0, 300)}`);
				else failures.push(`playwright ${name}: ${line.slice(0, 300)}`);
			}
		}
		for (const child of suite.suites ?? []) walk(child, `${path} > ${child.title}`);
	};
	for (const suite of r.suites ?? []) walk(suite, suite.title);
	for (const e of r.errors ?? [])
		failures.push(`playwright error: ${(e.message ?? '').slice(0, 300)}`);
}

const ctest = read('ctest.xml');
if (ctest) {
	const tests = +(/<testsuite[^>]*\btests="(\d+)"/.exec(ctest)?.[1] ?? 0);
	const failed = +(/<testsuite[^>]*\bfailures="(\d+)"/.exec(ctest)?.[1] ?? 0);
	const skipped = +(/<testsuite[^>]*\bskipped="(\d+)"/.exec(ctest)?.[1] ?? 0);
	suites.push({ name: 'ctest', passed: tests - failed - skipped, failed });
	for (const m of ctest.matchAll(/<testcase[^>]*\bname="([^"]*)"[^>]*\bstatus="fail"/g))
		failures.push(`ctest ${m[1]}`);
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
if (retried.length)
	console.log(
		`\npassed only on retry (${retried.length}; each to be mended):\n${retried.map((f) => `  ${f}`).join('\n')}`
	);
if (failures.length) console.log(`\nwhat failed:\n${failures.map((f) => `  ${f}`).join('\n')}\n`);
if (seconds) console.log(`time: ${seconds} s`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 || passed === 0 ? 1 : 0);
