#!/usr/bin/env bash
# Builds and installs velm_native with pip. --tests also builds the native test binaries in
# the same build tree (build/<wheel tag>), which repeated runs reuse.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${1:-}" = "--tests" ] && export VELM_BUILD_TESTS=ON
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
