#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (fuzzer, address and undefined
# sanitizers) and runs each for a bounded time (FUZZ_SECONDS, default 60).
# Crashes land in out/fuzz/artifacts/; the growing corpus in out/fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=out/fuzz
web_dir=${VANTIR_WEB_DIR:-build}
if [[ ! -f $web_dir/index.html ]]; then
  echo "fuzz: no web build in $web_dir, building it"
  npm run build --silent
fi
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DVANTIR_BUILD_FUZZ=ON -DVANTIR_BUILD_TESTS=OFF -DVANTIR_BUILD_HOST=OFF \
  -DVANTIR_WEB_AUTOBUILD=OFF -DVANTIR_WEB_DIR="$web_dir" -DVANTIR_BROTLI_QUALITY=5 >/dev/null
cmake --build "$build" -j "$(nproc)" --target vantir_ipc_fuzz vantir_services_fuzz vantir_store_fuzz
mkdir -p "$build/corpus/ipc" "$build/corpus/services" "$build/corpus/store" "$build/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Every target runs even when one stops on a finding; the script fails at
# the end, naming the targets that stopped.
stopped=()
run_target() {
  local name=$1
  shift
  if ! "$@"; then
    echo "fuzz: $name stopped on a finding (see $build/artifacts/)"
    stopped+=("$name")
  fi
}
echo "fuzz: the desktop host's dispatcher"
run_target dispatcher "$build/tests/fuzz/vantir_ipc_fuzz" "$build/corpus/ipc" tests/fuzz/seeds \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$build/artifacts/" -print_final_stats=1
# The services' requests are served in this process's one thread, through a
# socket pair: the leak check applies to them as to the dispatcher.
echo "fuzz: the services' request handling (requests of the Appwrite SDK as seeds)"
run_target services "$build/services/vantir_services_fuzz" "$build/corpus/services" services/fuzz/seeds \
  -dict=services/fuzz/http.dict \
  -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$build/artifacts/services-" -print_final_stats=1
# The upload store with its commit and its file moves failing, and the
# store opened again as after a crash, between any two steps.
echo "fuzz: the upload store under failures"
run_target store "$build/services/vantir_store_fuzz" "$build/corpus/store" \
  -max_total_time="$seconds" -max_len=192 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$build/artifacts/store-" -print_final_stats=1
if ((${#stopped[@]})); then
  echo "fuzz: stopped: ${stopped[*]}"
  exit 1
fi
echo "fuzz: every target ran its time without a finding"
