#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every
# test; then the unit tests and the fuzz corpus replay under AddressSanitizer
# (leaks included) + UBSan, the style checks, and the shipped 32-bit Windows
# program under Wine (tools/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test

jobs=$(nproc)
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$jobs"
tools/with-display.sh ctest --preset dev -j"$jobs" --output-on-failure

cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs" --target unit_tests check_tests fuzz_targets
ASAN_OPTIONS=detect_leaks=1 ctest --preset asan -j"$jobs" --output-on-failure -L 'unit|fuzz'

tools/check-style.sh
tools/test-windows.sh
