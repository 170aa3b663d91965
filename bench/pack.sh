#!/usr/bin/env bash
# pelgar-pack and the container program against the tools packagers and
# players would use instead, on the same content, in one run, printed as a
# table (Markdown):
#   - packing MiB of mixed content (bench/mixed_content.py: text, random
#     bytes as pictures and sound, programs): pelgar-pack on all cores (its
#     checker included, which reads every archive back) and with
#     `--threads 1`, vs `zip -r -6` (one thread) and `7zz a -tzip` (all
#     threads), and the archives' sizes
#   - extracting that archive: the container program's x86_64 twin under
#     wine64 (`e -o"<folder>" -y`), and the Linux installer's own
#     extraction of the same container (`Pelgar --unattended`), vs `unzip -q`
#   - each round runs every contender of a table once, the order rotated
#     round by round; medians of the rounds
#   - the container program's size
# The content is made under WORK (default /tmp/pelgar-bench; about 5 GB at
# the peak for 1 GiB) and removed at the end unless KEEP=1.
# Usage: bench/pack.sh [MiB] [WORK] [rounds]   (default 1024, 3 rounds)
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-1024}
work=${2:-/tmp/pelgar-bench}
rounds=${3:-3}
tools/deps.sh build
for p in zip unzip wine64 7zip; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
    { [ "$(id -u)" -eq 0 ] && apt-get install -y -qq "$p" >/dev/null ||
      sudo apt-get install -y -qq "$p" >/dev/null; }
done
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target pelgar-pack Pelgar container_stub_x64 >/dev/null
build=$(pwd)/build/release
mkdir -p "$work"
work=$(realpath "$work")
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
if [ ! -d "$work/content" ]; then
  python3 bench/mixed_content.py "$work/content" "$mib" >/dev/null
fi
rm -rf "$work/package"* "$work/floor"*.zip "$work/out"*
# The content read once, so that neither side pays for the first read.
find "$work/content" -type f -exec cat {} + >/dev/null

seconds() { # runs the command, prints its wall time in seconds
  local start end
  # What the last one wrote is on disk first, so that none pays for another.
  sync
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  python3 -c "print($end - $start)"
}
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
pack() {  # pelgar-pack into $work/$1, with more arguments
  local out=$1
  shift
  rm -rf "$work/$out"
  "$build/pelgar-pack" "$work/$out" --name Bench --type simple --main "$work/content" \
    --for linux --linux-installer "$build/Pelgar" "$@"
}
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
: >"$work/times.txt"
packers=(pelgar pelgar1 zip 7zz)
for round in $(seq "$rounds"); do
  for k in 0 1 2 3; do
    name=${packers[$(( (k + round) % 4 ))]}
    case $name in
      pelgar) t=$(seconds pack package) ;;
      pelgar1) t=$(seconds pack package-1 --threads 1) ;;
      zip) rm -f "$work/floor.zip"; t=$(cd "$work/content" && seconds zip -q -r -6 "$work/floor.zip" .) ;;
      7zz) rm -f "$work/floor-7zz.zip"
        t=$(cd "$work/content" && seconds 7zz a -bd -tzip "$work/floor-7zz.zip" .) ;;
    esac
    echo "$name $t" >>"$work/times.txt"
  done
done
stub_size=$(stat -c %s "$build/container-stub.exe")
container=$work/package/main_container.exe
tail -c +"$((stub_size + 1))" "$container" >"$work/ours.zip"
cmp -s "$work/package/main_container.exe" "$work/package-1/main_container.exe" ||
  { echo "pelgar-pack --threads 1 made another archive" >&2; exit 1; }
cat "$build/container-stub-x64.exe" "$work/ours.zip" >"$work/twin.exe"
wine_floor=$(seconds /usr/lib/wine/wine64 cmd /c exit)
extractors=(stub installer unzip)
for round in $(seq "$rounds"); do
  for k in 0 1 2; do
    name=${extractors[$(( (k + round) % 3 ))]}
    rm -rf "$work/out"
    mkdir "$work/out"
    case $name in
      stub) t=$(seconds /usr/lib/wine/wine64 "$work/twin.exe" e -o"Z:${work//\//\\}\\out" -y) ;;
      installer) t=$(cd "$work/package" && seconds ./Pelgar --unattended \
        --destination "$work/out" --no-shortcut) ;;
      unzip) t=$(seconds unzip -q "$work/ours.zip" -d "$work/out") ;;
    esac
    [ -n "$(find "$work/out" -type f | head -n1)" ] || { echo "$name wrote nothing" >&2; exit 1; }
    echo "$name $t" >>"$work/times.txt"
  done
done
rm -rf "$work/out"
/usr/lib/wine/wineserver64 -k 2>/dev/null || true
m() { awk -v n="$1" '$1 == n { print $2 }' "$work/times.txt" | median; }
zip_size=$(stat -c %s "$work/floor.zip")
sevenzip_size=$(stat -c %s "$work/floor-7zz.zip")
ours_size=$(stat -c %s "$work/ours.zip")

echo "| measure | ours | floor | ratio | goal |"
echo "|---|---|---|---|---|"
printf '| packing %d MiB (pelgar-pack, its check included) vs `zip -r -6` | %.2f s | %.2f s | %s | ≤ 0.8 |\n' \
  "$mib" "$(m pelgar)" "$(m zip)" "$(ratio "$(m pelgar)" "$(m zip)")"
printf '| packing: pelgar-pack vs `7zz a -tzip` (all threads) | %.2f s | %.2f s | %s | (reported) |\n' \
  "$(m pelgar)" "$(m 7zz)" "$(ratio "$(m pelgar)" "$(m 7zz)")"
printf '| packing: pelgar-pack `--threads 1` vs `zip -r -6` | %.2f s | %.2f s | %s | (reported) |\n' \
  "$(m pelgar1)" "$(m zip)" "$(ratio "$(m pelgar1)" "$(m zip)")"
printf '| archive size vs `zip -r -6` | %d | %d | %s | ≤ 1.02 |\n' \
  "$ours_size" "$zip_size" "$(ratio "$ours_size" "$zip_size")"
printf '| archive size vs `7zz a -tzip` | %d | %d | %s | (reported) |\n' \
  "$ours_size" "$sevenzip_size" "$(ratio "$ours_size" "$sevenzip_size")"
printf '| extraction: container program (x86_64) under wine64 vs `unzip -q` | %.2f s | %.2f s | %s | ≤ 1.5 |\n' \
  "$(m stub)" "$(m unzip)" "$(ratio "$(m stub)" "$(m unzip)")"
printf '| extraction: Linux installer (its own) vs `unzip -q` | %.2f s | %.2f s | %s | ≤ 1.2 |\n' \
  "$(m installer)" "$(m unzip)" "$(ratio "$(m installer)" "$(m unzip)")"
printf '| container program (i686, stripped) | %d bytes | | | ≤ 40,960 |\n' "$stub_size"
printf '\nMedians of %d rounds, order rotated; %d cores. wine64 starting a program that ends at once: %.2f s (inside the container figure).\n' \
  "$rounds" "$(nproc)" "$wine_floor"
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
