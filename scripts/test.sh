#!/usr/bin/env bash
# One command: configure, build and run every test (CTest), after scripts/install-deps.sh, then the
# real-time check of the VST3 process calls under RealtimeSanitizer (scripts/rtsan.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset test
cmake --build --preset test --parallel "$(nproc)"
ctest --preset test

# The host-path drive again, plug-in module included, under clang's RealtimeSanitizer (build/rtsan).
bash scripts/rtsan.sh
