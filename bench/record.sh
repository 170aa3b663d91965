#!/usr/bin/env bash
# What the record of an installation costs, on the game-like content of
# bench/extract.sh in a 7z container (made with 7zz on all threads):
#   - the install with the record and without it (the same extraction,
#     into an empty folder, each run in turn first): target ≤ 1.05 ×;
#   - uninstalling that install (every file's CRC-32 checked, then removed)
#     against `rm -r` of the same tree: target ≤ 1.5 ×.
# Medians of the runs, as a Markdown table.
# Usage: bench/record.sh [runs] [MiB]   (default 5 runs of 1024 MiB)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
mib=${2:-1024}
cmake --preset release >/dev/null
cmake --build --preset release -j5 --target bench_record bench_extract >/dev/null
build=$(pwd)/build/release
work=$build/bench/record
mkdir -p "$work"
cd "$work"
if [ ! -f "container-$mib.exe" ]; then
  printf 'int main(void) { return 0; }\n' >stub.c
  x86_64-w64-mingw32-gcc -Os -s stub.c -o stub.exe
  rm -rf content archive.7z
  "$build/bench/bench_extract" content content "$mib" >/dev/null
  (cd content && 7zz a -bd -bso0 -mmt=on ../archive.7z .)
  cat stub.exe archive.7z >"container-$mib.exe"
  rm -rf content archive.7z
fi
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
"$build/bench/bench_record" "container-$mib.exe" trees "$runs" >runs.txt
rm -rf trees
plain=$(awk '{ print $1 }' runs.txt | median)
recorded=$(awk '{ print $2 }' runs.txt | median)
uninstall=$(awk '{ print $3 }' runs.txt | median)
rm=$(awk '{ print $4 }' runs.txt | median)
echo "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $runs runs of $mib MiB"
echo "| measure | with the record | without | ratio | target |"
echo "|---|---|---|---|---|"
awk -v a="$recorded" -v b="$plain" 'BEGIN { printf "| install (7z, %s MiB) | %.2f s | %.2f s | %.3f × | ≤ 1.05 × |\n", '"$mib"', a, b, a / b }'
awk -v a="$uninstall" -v b="$rm" 'BEGIN { printf "| uninstall against rm -r | %.2f s | %.2f s | %.2f × | ≤ 1.5 × |\n", a, b, a / b }'
