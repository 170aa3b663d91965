#!/usr/bin/env bash
# Extraction as a player meets it, against what they would use instead, on
# the same archives in one run, printed as tables (Markdown):
#   - rows: `Pelgar --unattended` (the whole install from a package folder,
#     as a user runs it), `7zz x` (all its threads, as users run it),
#     `7zz x -mmt1`, `bsdtar -xf`; limits: `7zz t` (decoding alone, nothing
#     written) and `cp -a` of the tree into the same file system (the write
#     floor)
#   - archives: a solid 7z (LZMA2 as 7-Zip makes it on all threads: blocks
#     whose dictionary restarts) and the zip pelgar-pack makes, for each size;
#     up to 200 MiB also a solid 7z of one block (made with -mmt1), which
#     no decoder takes apart
#   - each round runs every contender once, the order rotated round by
#     round; medians of wall time and of peak memory (RSS); every output is
#     compared with the content (`diff -r`) in the first round
# The content (game-like: text, records, programs; bench_extract content)
# and the archives are made once and kept under build/release/bench/extract.
# Usage: bench/extract.sh [runs] [MiB ...]   (default 5 runs of 200 and 1024)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(200 1024)
tools/deps.sh build
for p in 7zip libarchive-tools gcc-mingw-w64-x86-64-win32 time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
    { [ "$(id -u)" -eq 0 ] && apt-get install -y -qq "$p" >/dev/null ||
      sudo apt-get install -y -qq "$p" >/dev/null; }
done
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target bench_extract Pelgar pelgar-pack >/dev/null
build=$(pwd)/build/release
driver=$build/bench/bench_extract
work=$build/bench/extract
mkdir -p "$work"
cd "$work"
printf 'int main(void) { return 0; }\n' >stub.c
x86_64-w64-mingw32-gcc -Os -s stub.c -o stub.exe

# One timed run: the command's wall time (ms) and peak RSS (MB) into $row.
timed() {
  local out=$1
  shift
  rm -rf "$out"
  mkdir -p "$out"
  sync
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f %M -o rss.txt "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  t1=$(date +%s%N)
  row="$(( (t1 - t0) / 1000000 )) $(( $(cat rss.txt) / 1024 ))"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The installer's package folder for a container: the program, its
# settings and the container as main_container.exe.
package() {
  rm -rf "$1"
  mkdir -p "$1"
  cp "$build/Pelgar" "$1/"
  printf '[main]\nfname=Bench\nitype=simple\n' >"$1/Pelgar.ini"
  cp "$2" "$1/main_container.exe"
}

for mib in "${sizes[@]}"; do
  content=content-$mib
  if [ ! -d "$content" ]; then
    "$driver" content "$content.part" "$mib"
    mv "$content.part" "$content"
  fi
  if [ ! -f "$content.7z" ]; then
    (cd "$content" && 7zz a -bd -t7z -mx=3 -ms=on "../$content.7z.part" . >/dev/null)
    mv "$content.7z.part" "$content.7z"
  fi
  if [ "$mib" -le 200 ] && [ ! -f "$content.7z1" ]; then
    (cd "$content" && 7zz a -bd -t7z -mx=3 -ms=on -mmt1 "../$content.7z1.part" . >/dev/null)
    mv "$content.7z1.part" "$content.7z1"
  fi
  kinds="7z zip"
  [ "$mib" -le 200 ] && kinds="7z 7z1 zip"
  if [ ! -f "$content.zip" ]; then
    rm -rf pack
    "$build/pelgar-pack" pack --name Bench --type simple --main "$content" --for linux \
      --linux-installer "$build/Pelgar" >/dev/null
    stub_size=$(stat -c %s "$build/container-stub.exe")
    tail -c +"$((stub_size + 1))" pack/main_container.exe >"$content.zip.part"
    mv "$content.zip.part" "$content.zip"
    rm -rf pack
  fi
  find "$content" -type f -exec cat {} + >/dev/null  # the content in the page cache
  # LZMA2 chunks that reset everything: the blocks a decoder may take apart.
  blocks=$(python3 - "$content.7z" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
p, blocks = 32, 0
while p < len(d) and d[p] != 0:
    c = d[p]
    if c in (1, 2):
        p += 3 + (d[p + 1] << 8 | d[p + 2]) + 1
    elif c >= 0x80:
        blocks += c >= 0xE0
        p += (6 if c >= 0xC0 else 5) + (d[p + 3] << 8 | d[p + 4]) + 1
    else:
        break
print(blocks)
PY
)
  for kind in $kinds; do
    archive=$content.$kind
    cat stub.exe "$archive" >container.exe
    package "pkg-$kind" container.exe
    cat "$archive" container.exe >/dev/null
    names=(pelgar 7zz 7zz1 bsdtar 7zzt cp)
    : >"rows-$kind.txt"
    for round in $(seq "$runs"); do
      for k in $(seq 0 5); do
        name=${names[$(( (k + round) % 6 ))]}
        case $name in
          pelgar) timed out env -C "pkg-$kind" ./Pelgar --unattended \
            --destination "$work/out" --no-shortcut ;;
          7zz) timed out 7zz x -bd -y -t"${kind%1}" -oout "$archive" ;;
          7zz1) timed out 7zz x -bd -y -t"${kind%1}" -mmt1 -oout "$archive" ;;
          bsdtar) timed out bsdtar -xf "$archive" -C out ;;
          7zzt) timed out 7zz t -bd -t"${kind%1}" "$archive" ;;
          cp) timed out cp -a "$content" out/tree ;;
        esac
        if [ "$round" -eq 1 ] && [ "$name" != 7zzt ]; then
          got=out
          [ "$name" = cp ] && got=out/tree
          [ "$name" = pelgar ] && got=out/Bench  # a "simple" product's folder
          [ "$name" = cp ] || [ -n "$(ls -A out)" ] || { echo "$name wrote nothing" >&2; exit 1; }
          diff -r "$content" "$got" >/dev/null ||
            { echo "$name: the extracted tree differs from the content" >&2; exit 1; }
        fi
        echo "$name $row" >>"rows-$kind.txt"
      done
    done
    rm -rf out
  done

  ms() { awk -v n="$2" '$1 == n { print $2 }' "rows-$1.txt" | median; }
  mb() { awk -v n="$2" '$1 == n { print $3 }' "rows-$1.txt" | median; }
  cell() { printf '%s ms, %s MB' "$(ms "$1" "$2")" "$(mb "$1" "$2")"; }
  size() { stat -c %s "$1" | awk '{ printf "%.0f MB", $1 / 1e6 }'; }
  echo
  echo "$mib MiB of content; medians of $runs rounds; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
  echo
  echo '| archive | `Pelgar --unattended` | `7zz x` | `7zz x -mmt1` | `bsdtar -xf` | `7zz t` | `cp -a` of the tree | Pelgar / `7zz x` | Pelgar / `7zz x -mmt1` | Pelgar / `cp -a` |'
  echo '|---|---|---|---|---|---|---|---|---|---|'
  for kind in $kinds; do
    what="solid 7z, $blocks LZMA2 blocks ($(size "$content.7z"))"
    [ "$kind" = 7z1 ] && what="solid 7z, one block ($(size "$content.7z1"))"
    [ "$kind" = zip ] && what="pelgar-pack zip ($(size "$content.zip"))"
    over() { awk -v a="$(ms "$kind" pelgar)" -v b="$(ms "$kind" "$1")" 'BEGIN { print a / b }'; }
    printf '| %s | %s | %s | %s | %s | %s | %s | %.2f | %.2f | %.2f |\n' "$what" \
      "$(cell "$kind" pelgar)" "$(cell "$kind" 7zz)" "$(cell "$kind" 7zz1)" \
      "$(cell "$kind" bsdtar)" "$(cell "$kind" 7zzt)" "$(cell "$kind" cp)" \
      "$(over 7zz)" "$(over 7zz1)" "$(over cp)"
  done
done
