#!/usr/bin/env bash
# Installs the package and runs the quick-start example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/install.sh
python3 examples/quickstart.py
