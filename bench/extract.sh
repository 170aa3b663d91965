#!/usr/bin/env bash
# Extraction of a Windows container on Linux: the installer's own extractor
# against 7-Zip on the same archive, in one run, and prints a table
# (Markdown):
#   - time vs `7zz x -mmt1` (one thread, as the extractor decodes) and vs
#     `7zz x` with all its threads; the three are run in turn, run by run,
#     and the ratios taken run by run so that the machine's noise cancels
#   - the extractor's peak memory growth vs the archive's dictionary + 64 MB
# The container: game-like content (compressible, not random bytes) in a
# solid 7z archive behind a small Windows program built with MinGW, made
# once and kept under build/release/bench/extract.
# Usage: bench/extract.sh [runs] [MiB]   (default 5 runs of 200 MiB)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
mib=${2:-200}
tools/deps.sh build
for p in 7zip gcc-mingw-w64-x86-64-win32; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
    { [ "$(id -u)" -eq 0 ] && apt-get install -y -qq "$p" >/dev/null ||
      sudo apt-get install -y -qq "$p" >/dev/null; }
done
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target bench_extract >/dev/null
driver=$(pwd)/build/release/bench/bench_extract
work=$(pwd)/build/release/bench/extract
mkdir -p "$work"
cd "$work"

archive=content-$mib.7z
if [ ! -f "$archive" ]; then
  rm -rf content
  "$driver" content content "$mib"
  # Packagers' settings: LZMA2, solid, the x86 filters for programs.
  (cd content && 7zz a -bd -t7z -mx=3 -ms=on "../$archive.part" . >/dev/null)
  mv "$archive.part" "$archive"
  rm -rf content
fi
printf 'int main(void) { return 0; }\n' >stub.c
x86_64-w64-mingw32-gcc -Os -s stub.c -o stub.exe
cat stub.exe "$archive" >container.exe

# The dictionary of the archive's LZMA2 coder, in bytes.
dict=$(7zz l -slt "$archive" | sed -n 's/^Method = .*LZMA2:\([0-9]*[kmg]\?\).*/\1/p' | sort -u | head -n1)
case "$dict" in
  *k) dict_bytes=$(( ${dict%k} * 1024 )) ;;
  *m) dict_bytes=$(( ${dict%m} * 1048576 )) ;;
  *g) dict_bytes=$(( ${dict%g} * 1073741824 )) ;;
  *) dict_bytes=$(( 1 << dict )) ;;
esac

now() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
fresh() { rm -rf "$1"; mkdir -p "$1"; sync; }

cat container.exe >/dev/null  # the archive in the page cache for every contender
: >pairs.txt
for i in $(seq "$runs"); do
  fresh out-7zz1
  t0=$(now); 7zz x -bd -mmt1 -y -oout-7zz1 "$archive" >/dev/null; t_one=$(( $(now) - t0 ))
  fresh out-7zz
  t0=$(now); 7zz x -bd -y -oout-7zz "$archive" >/dev/null; t_all=$(( $(now) - t0 ))
  fresh out-pelgar
  t0=$(now); read -r _ rss_before rss_peak _ _ < <("$driver" extract container.exe out-pelgar)
  t_own=$(( $(now) - t0 ))
  if [ "$i" -eq 1 ]; then
    diff -r out-7zz1 out-pelgar >/dev/null || { echo "the extracted trees differ" >&2; exit 1; }
  fi
  echo "$t_one $t_all $t_own $rss_before $rss_peak" >>pairs.txt
done
rm -rf out-7zz1 out-7zz out-pelgar

col() { awk -v c="$1" '{ print $c }' pairs.txt | median; }
ratio() { awk -v a="$1" -v b="$2" '{ print $b / $a }' pairs.txt | median; }
ms() { awk -v v="$1" 'BEGIN { printf "%.0f ms", v / 1e6 }'; }
growth_mb=$(awk '{ print ($5 - $4) / 1024 }' pairs.txt | median)
limit_mb=$(awk -v d="$dict_bytes" 'BEGIN { print d / 1048576 + 64 }')
size_mb=$(stat -c %s container.exe | awk '{ printf "%.1f", $1 / 1048576 }')

cat <<TABLE
| measure | Pelgar | floor | ratio | target |
|---|---|---|---|---|
| extract vs \`7zz x -mmt1\` | $(ms "$(col 3)") | $(ms "$(col 1)") | $(printf "%.2f" "$(ratio 1 3)") | ≤ 1.3 |
| extract vs \`7zz x\` ($(nproc) threads) | $(ms "$(col 3)") | $(ms "$(col 2)") | $(printf "%.2f" "$(ratio 2 3)") | (reported) |
| peak memory growth | $(printf "%.1f" "$growth_mb") MB | dictionary $(( dict_bytes / 1048576 )) MB + 64 MB | | ≤ $(printf "%.0f" "$limit_mb") MB |

Medians of $runs runs; ${mib} MiB of content in a ${size_mb} MB container (solid 7z, LZMA2 -mx=3).
TABLE
