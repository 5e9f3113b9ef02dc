#!/usr/bin/env bash
# One command: configure, build and run every test (CTest), after scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset test
cmake --build --preset test --parallel "$(nproc)"
ctest --preset test
