#!/usr/bin/env bash
# One command, after scripts/install-deps.sh: build the tests, run the real-time check of the VST3
# process calls under RealtimeSanitizer (scripts/rtsan.sh), then every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset test
cmake --build --preset test --parallel "$(nproc)"

# The host-path drive again, plug-in module included, under clang's RealtimeSanitizer (build/rtsan).
bash scripts/rtsan.sh

ctest --preset test
