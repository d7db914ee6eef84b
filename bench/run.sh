#!/usr/bin/env bash
# Runs every benchmark in turn and prints their figures. `make bench` calls
# this after building; each benchmark prints its own lines. Benchmarks never
# fail a build on their numbers. Add further benchmarks at the end.
set -uo pipefail
cd "$(dirname "$0")/.."
export FORCE_COLOR=0
status=0

run() { # name, command...
  echo "=== bench: $1"
  shift
  "$@" || { echo "(benchmark failed to run)"; status=1; }
  echo
}

node tests/fixtures/make-fixtures.mjs >/dev/null

run "open through the file input to the frame showing page 1: refman, R-intro, a 20 MB picture document (home page vs PDF.js viewer scrolling and one page at a time, equal pixels)" node bench/viewer-open.mjs
run "bytes the home page downloads before a file is picked (ours vs PDF.js viewer waiting for a file, both with a started worker)" node bench/home-bytes.mjs
run "annotated export of a 2,415-page manual: race with PDF.js saveDocument (same strokes as ink), and 0, 1, 20 and 60 annotated pages" node bench/annotated-export.mjs
run "share lookups: 200 at once through the SDK beside a static file from the same server" node bench/share-lookup.mjs
run "page navigator on a 2,000-page PDF (ours vs PDF.js thumbnails)" node bench/thumbnails.mjs
run "merge two 1,000-page PDFs (ours vs pdf-lib copyPages)" node bench/merge.mjs
run "page turning: next page on R-intro pages 2–21 at a reader's pace, with no pause and with the key held (ours vs PDF.js viewer, and PDF.js drawing each page in a blank page)" node bench/page-turn.mjs
run "page memory: refman turned 800 pages with the → key, JS heap after forced GC (ours vs PDF.js viewer)" node bench/page-memory.mjs
run "page jump: to page 2,000 and the last page of refman (ours through the page navigator vs PDF.js viewer's page box)" node bench/page-jump.mjs
run "far zoom: zoom-in steps to 1000 % on a Letter manual page and an A0 poster, to the frame shown (ours vs PDF.js viewer, same view and pixels)" node bench/far-zoom.mjs
run "Word conversion through the services' route: R-intro (113 pages, against LibreOffice in one process) and the 2,415-page R reference manual" node bench/word-conversion.mjs
run "desktop: cold start and start with the R reference manual (fresh and warm profile) beside MiniBrowser, 50 MiB through the bulk route" bash bench/desktop/run.sh

exit $status
