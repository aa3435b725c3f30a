#!/usr/bin/env bash
# Every test: native tests (ctest) on the package's own build tree, the Python tests against
# the installed package, the native tests again under AddressSanitizer and UBSan, then the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/setup.sh
python3 scripts/check_coroutine_temporaries.py
python3 scripts/check_lock_releases.py
python3 scripts/check_binding_coroutines.py
bash scripts/install.sh --tests

build_dir=$(python3 -c 'import sysconfig,sys; v=sys.version_info; print(f"build/cp{v.major}{v.minor}-cp{v.major}{v.minor}-" + sysconfig.get_platform().replace("-", "_").replace(".", "_"))')
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"

# The sanitized and fuzzing builds need nothing from the Python tests, which mostly wait on
# processes and sockets: they build meanwhile at the lowest priority, so the tests keep the
# CPU whenever they want it. -O1 with line tables only: half the disk and test time of a plain
# debug build, and reports still name file and line.
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELM_BUILD_TESTS=ON -DVELM_BUILD_PYTHON=OFF \
  -DVELM_SANITIZE=address,undefined "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" > build/sanitize.log
background_log=build/background-builds.log
setsid nice -n 19 bash -c "cmake --build build/sanitize -j $jobs && bash scripts/fuzz.sh --build-only" > "$background_log" 2>&1 &
background=$!

# Python tests run from a scratch folder so they import the installed package.
scratch=$(mktemp -d)
trap 'kill -- -"$background" 2>/dev/null || true; rm -rf "$scratch"' EXIT
(cd "$scratch" && python3 -m pytest -q -p no:cacheprovider "$root/tests/python")

if ! wait "$background"; then
  tail -n 100 "$background_log"
  echo "test: the sanitized or fuzzing build failed (whole log: $background_log)" >&2
  exit 1
fi
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

# Each libFuzzer target runs briefly on its seed corpus.
bash scripts/fuzz.sh
