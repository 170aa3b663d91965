#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) and
# runs each in turn for the given number of seconds, one job at a time.
#
#   fuzz/run.sh [seconds] [target...]     targets: settings profile shortcut command registry page picture
#
# A target stops early after RUNS inputs (default 10,000,000).  JOBS=N runs N
# processes of each target side by side on one corpus (RUNS is shared out,
# each job's share rounded up),
# and MAX_LEN caps the inputs' size (libFuzzer's own default otherwise);
# FUZZ_ARGS passes further libFuzzer options; RESTART=S starts each job's
# process afresh every S seconds (the page target slows as the font library's
# caches fill with the fonts its pages name; a new process is fast again).
# The seed corpus (fuzz/corpus/<target>) is only read; what the run finds goes
# to build/fuzz/corpus/<target>, a failing input to build/fuzz/artifacts/, and
# each run's output to build/fuzz/<target>.log.  Leaks are checked too.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh fuzz
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(settings profile shortcut command registry page picture)

build=build/fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DPELGAR_SANITIZE=ON -DPELGAR_WERROR=ON \
  -DPELGAR_GUI=OFF -DPELGAR_TESTS=OFF -DPELGAR_FUZZ=ON -DPELGAR_LIBFUZZER=ON >/dev/null
nice -n 10 cmake --build "$build" -j"$(nproc)" --target fuzz_targets >/dev/null

# The profile and shortcut targets write a file per input: keep that in memory.
[ -w /dev/shm ] && export TMPDIR=/dev/shm
# A smaller quarantine than the default, and no allocation stacks: the page
# target allocates heavily, and every distinct stack is kept for good, so
# that a long run slowed to half speed within 15 minutes and grew by some
# 40 MB a minute.  Every fault is still caught where it happens; rerun an
# artifact for the allocation stacks.
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=16:malloc_context_size=0:${ASAN_OPTIONS:-}
jobs=${JOBS:-1}
length=()
[ -z "${MAX_LEN:-}" ] || length=(-max_len="$MAX_LEN")
read -r -a extra <<<"${FUZZ_ARGS:-}"

# One job: the target for at most RESTART seconds at a time, until the time
# is up, a run stops on a finding, or the job's share of RUNS is done.
job() {
  local log=$1 share=$2 end=$((SECONDS + seconds)) ran=0 left
  : >"$log"
  while left=$((end - SECONDS)); [ "$left" -gt 0 ] && [ "$ran" -lt "$share" ]; do
    nice -n 10 "$build/fuzz/fuzz_$t" -max_total_time="$((left < restart ? left : restart))" \
      -runs="$((share - ran))" "${length[@]}" "${extra[@]}" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$t-" "$build/corpus/$t" "fuzz/corpus/$t" \
      >>"$log" 2>&1 || return 1
    ran=$(awk '/^stat::number_of_executed_units/ {n += $2} END {print n + 0}' "$log")
  done
}

restart=${RESTART:-$seconds}
status=0
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts"
  echo "== $t: ${seconds}s, $jobs job(s)"
  pids=()
  for j in $(seq 1 "$jobs"); do
    log="$build/$t.log"
    [ "$jobs" -eq 1 ] || log="$build/$t.$j.log"
    job "$log" "$(( (${RUNS:-10000000} + jobs - 1) / jobs ))" &  # rounded up: at least RUNS
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
  logs=("$build/$t.log")
  [ "$jobs" -eq 1 ] || logs=("$build/$t".[0-9]*.log)
  grep -h -E '^==[0-9]+==ERROR|SUMMARY|check failed' "${logs[@]}" || true
  awk '/^stat::number_of_executed_units/ {n += $2} /^stat::peak_rss_mb/ {if ($2 > r) r = $2}
       END {printf "executed units: %d\npeak rss: %d MB\n", n, r}' "${logs[@]}"
done
exit $status
