#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) and
# runs each in turn for the given number of seconds, one job at a time.
#
#   fuzz/run.sh [seconds] [target...]     targets: settings profile shortcut command page
#
# A target stops early after RUNS inputs (default 10,000,000).
# The seed corpus (fuzz/corpus/<target>) is only read; what the run finds goes
# to build/fuzz/corpus/<target>, a failing input to build/fuzz/artifacts/, and
# each run's output to build/fuzz/<target>.log.  Leaks are checked too.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh fuzz
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(settings profile shortcut command page)

build=build/fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DPELGAR_SANITIZE=ON -DPELGAR_WERROR=ON \
  -DPELGAR_GUI=OFF -DPELGAR_TESTS=OFF -DPELGAR_FUZZ=ON -DPELGAR_LIBFUZZER=ON >/dev/null
nice -n 10 cmake --build "$build" -j"$(nproc)" --target fuzz_targets >/dev/null

# The profile and shortcut targets write a file per input: keep that in memory.
[ -w /dev/shm ] && export TMPDIR=/dev/shm
export ASAN_OPTIONS=detect_leaks=1:${ASAN_OPTIONS:-}

status=0
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts"
  echo "== $t: ${seconds}s"
  nice -n 10 "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -runs="${RUNS:-10000000}" \
    -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" "$build/corpus/$t" "fuzz/corpus/$t" \
    >"$build/$t.log" 2>&1 || status=1
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^==[0-9]+==ERROR|SUMMARY|check failed' \
    "$build/$t.log" || true
done
exit $status
