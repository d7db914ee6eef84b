#!/usr/bin/env bash
# Runs every suite in order, keeps going after a failure, and ends with one
# line that adds them all up: "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
results=out/test-results
rm -rf "$results" && mkdir -p "$results"
export FORCE_COLOR=0
started=$(date +%s)

check() { # name, command...: a check counts as one test
  local name=$1; shift
  echo "=== $name"
  if "$@"; then echo "check $name 1 0" >>"$results/counts"; else echo "check $name 0 1" >>"$results/counts"; fi
}
stage_failed() { echo "stage $1 0 1" >>"$results/counts"; }

# The checks of `make lint`, each counted on its own, then the type checks.
for lint in $(make -s --no-print-directory print-lint-checks); do
  check "$lint" make -s --no-print-directory "lint-$lint"
done
check svelte-check make -s --no-print-directory check

echo "=== vitest"
# Some units read what the build copies in (fonts, PDF.js data).
npm run --silent prepare-assets
npx vitest run --reporter=default --reporter=json --outputFile.json="$results/vitest.json" || true
[[ -s $results/vitest.json ]] || stage_failed vitest

echo "=== build"
if make --no-print-directory native; then
  echo "=== playwright"
  npx playwright test || true
  [[ -s $results/playwright.json ]] || stage_failed playwright
  echo "=== ctest"
  ctest --test-dir out/cmake --output-on-failure -j "$(nproc)" --output-junit "$PWD/$results/ctest.xml" || true
  [[ -s $results/ctest.xml ]] || stage_failed ctest
else
  stage_failed build
fi

node tools/test-summary.mjs "$results" "$(( $(date +%s) - started ))"
