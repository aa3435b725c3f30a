#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each one briefly on a copy of
# its seed corpus (tests/fuzz/corpus/<target>/). FUZZ_SECONDS sets the time per target;
# --build-only builds them and runs none.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
seconds="${FUZZ_SECONDS:-20}"
cxx="$(command -v clang++-14 || command -v clang++)"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DVELM_BUILD_FUZZERS=ON -DVELM_BUILD_PYTHON=OFF -DVELM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target velm_fuzzers
[ "${1:-}" = "--build-only" ] && exit 0

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for seeds in "$root"/tests/fuzz/corpus/*/; do
  target="$(basename "$seeds")"
  mkdir -p "$work/$target"
  cp -r "$seeds". "$work/$target/"
  echo "== $target (${seconds}s)"
  (cd "$work" && "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$work/$target")
done
