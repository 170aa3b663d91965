#!/usr/bin/env bash
# The unattended install's own cost: `Pelgar --unattended` with three
# containers and the registry step, all programs that end at once, against a
# shell script that starts the same four programs with the same arguments.
# Both are started as a user starts them (a new process, nothing exported);
# runs are paired, each pair's order alternating, and the table gives
# medians of the per-pair differences.
# Usage: bench/unattended.sh [runs] [program]   (default 30 runs, the
# release build; a program given is measured as it is)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-30}
program=${2:-}
if [ -z "$program" ]; then
  tools/deps.sh build
  cmake --preset release >/dev/null
  cmake --build --preset release -j"$(nproc)" --target Pelgar >/dev/null
  program=build/release/Pelgar
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$program" "$dir/Pelgar"
for name in main_container.exe data_container.exe russian_container.exe reg; do
  cp /bin/true "$dir/$name"
done
printf 'REGEDIT4\n' >"$dir/Pelgar.reg"
printf '[main]\nfname=Bench\nitype=simple\n' >"$dir/Pelgar.ini"
cat >"$dir/steps.sh" <<'SH'
mkdir -p "$1"
./main_container.exe e -o"$1" -y
./data_container.exe e -o"$1" -y
./russian_container.exe e -o"$1" -y
./reg import Pelgar.reg
SH
cd "$dir"
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now() { date +%s%N; }
: >pairs.txt
run_shell() { sh steps.sh shell-games/Bench; }
run_pelgar() { ./Pelgar --unattended --destination games --russian --no-shortcut 2>/dev/null; }
for i in $(seq "$runs"); do
  # Both destinations are made ready before the clock starts, and the two
  # take turns going first.
  rm -rf games shell-games && mkdir games shell-games
  if [ $((i % 2)) -eq 1 ]; then
    t0=$(now); run_shell; t1=$(now); run_pelgar; t2=$(now)
    echo "$(( (t1 - t0) / 1000 )) $(( (t2 - t1) / 1000 ))" >>pairs.txt
  else
    t0=$(now); run_pelgar; t1=$(now); run_shell; t2=$(now)
    echo "$(( (t2 - t1) / 1000 )) $(( (t1 - t0) / 1000 ))" >>pairs.txt
  fi
done
shell=$(awk '{ print $1 / 1000 }' pairs.txt | median)
pelgar=$(awk '{ print $2 / 1000 }' pairs.txt | median)
diff=$(awk '{ print ($2 - $1) / 1000 }' pairs.txt | median)
echo "| measure | Pelgar --unattended | shell script | difference | target |"
echo "|---|---|---|---|---|"
printf '| 3 containers + registry step, whole run (%d pairs) | %.1f ms | %.1f ms | %.1f ms | ≤ 20 ms |\n' \
  "$runs" "$pelgar" "$shell" "$diff"
