#!/usr/bin/env bash
# Desktop benchmarks: cold start and start with a document (fresh and warm
# profile) beside MiniBrowser, and 50 MiB through the
# bulk IPC route beside a plain fetch. Needs the native build (make native).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${VANTIR_CMAKE_BUILD:-out/cmake}
export VANTIR_BIN=${VANTIR_BIN:-$build/src/vantirpdf}
export VANTIR_TESTHOST=${VANTIR_TESTHOST:-$build/src/vantirpdf-testhost}
export VANTIR_SERVICES_BIN=${VANTIR_SERVICES_BIN:-$build/services/vantir-services}
export VANTIR_WEB_ROOT=${VANTIR_WEB_ROOT:-build}
for needed in "$VANTIR_BIN" "$VANTIR_TESTHOST"; do
  [[ -x $needed ]] || { echo "bench/desktop: $needed is missing (make native)" >&2; exit 1; }
done

# WebKitGTK's own browser, when the installed WebKitGTK carries it.
if [[ -z ${VANTIR_MINIBROWSER:-} ]]; then
  VANTIR_MINIBROWSER=$(dpkg -L libwebkit2gtk-4.1-0 2>/dev/null | grep -m1 '/MiniBrowser$' || true)
fi
export VANTIR_MINIBROWSER

mkdir -p out/bench
export VANTIR_FIRST_PAINT=out/bench/first-paint
if [[ ! -x $VANTIR_FIRST_PAINT || bench/desktop/first_paint.cpp -nt $VANTIR_FIRST_PAINT ]]; then
  g++ -O2 -std=c++20 -o "$VANTIR_FIRST_PAINT" bench/desktop/first_paint.cpp -lX11
fi

exec tests/desktop/with-display.sh node bench/desktop/bench.mjs
