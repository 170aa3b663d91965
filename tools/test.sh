#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every
# test; then the same tests under AddressSanitizer + UBSan, and the style
# checks.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test

jobs=$(nproc)
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$jobs"
tools/with-display.sh ctest --preset dev -j"$jobs"

cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs" --target unit_tests
ASAN_OPTIONS=detect_leaks=0 ctest --preset asan -j"$jobs" -L unit

tools/check-style.sh
