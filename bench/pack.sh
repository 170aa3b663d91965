#!/usr/bin/env bash
# pelgar-pack and the container program against Info-ZIP on the same
# content, one run, side by side, printed as a table (Markdown):
#   - packing MiB of mixed content (bench/mixed_content.py: text, random
#     bytes as pictures and sound, programs): pelgar-pack (its checker
#     included, which reads every archive back) vs `zip -r -6`, and the
#     archives' sizes
#   - extracting that archive: the container program's x86_64 twin under
#     wine64 (`e -o"<folder>" -y`), and the Linux installer's own
#     extraction of the same container (`Pelgar --unattended`), vs `unzip -q`
#   - the container program's size
# The content is made under WORK (default /tmp/pelgar-bench; about 4 GB at
# the peak for 1 GiB) and removed at the end unless KEEP=1.
# Usage: bench/pack.sh [MiB] [WORK]   (default 1024)
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-1024}
work=${2:-/tmp/pelgar-bench}
tools/deps.sh build
for p in zip unzip wine64; do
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
rm -rf "$work/package" "$work/floor.zip" "$work/out"*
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

zip_time=$(cd "$work/content" && seconds zip -q -r -6 "$work/floor.zip" .)
pack_time=$(seconds "$build/pelgar-pack" "$work/package" --name Bench --type simple \
  --main "$work/content" --for linux --linux-installer "$build/Pelgar")
stub_size=$(stat -c %s "$build/container-stub.exe")
container=$work/package/main_container.exe
tail -c +"$((stub_size + 1))" "$container" >"$work/ours.zip"
zip_size=$(stat -c %s "$work/floor.zip")
ours_size=$(stat -c %s "$work/ours.zip")

unzip_time=$(seconds unzip -q "$work/ours.zip" -d "$work/out-unzip")
rm -rf "$work/out-unzip"
cat "$build/container-stub-x64.exe" "$work/ours.zip" >"$work/twin.exe"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
wine_floor=$(seconds /usr/lib/wine/wine64 cmd /c exit)
stub_time=$(seconds /usr/lib/wine/wine64 "$work/twin.exe" e -o"Z:${work//\//\\}\\out-stub" -y)
[ -n "$(find "$work/out-stub" -type f | head -n1)" ] ||
  { echo "the container wrote nothing" >&2; exit 1; }
rm -rf "$work/out-stub"
mkdir "$work/out-installer"
installer_time=$(cd "$work/package" && seconds ./Pelgar --unattended \
  --destination "$work/out-installer" --no-shortcut)
rm -rf "$work/out-installer"
/usr/lib/wine/wineserver64 -k 2>/dev/null || true

echo "| measure | ours | floor | ratio | goal |"
echo "|---|---|---|---|---|"
printf '| packing %d MiB (pelgar-pack, its check included) vs `zip -r -6` | %.1f s | %.1f s | %s | ≤ 0.8 |\n' \
  "$mib" "$pack_time" "$zip_time" "$(ratio "$pack_time" "$zip_time")"
printf '| archive size vs `zip -r -6` | %d | %d | %s | ≤ 1.02 |\n' \
  "$ours_size" "$zip_size" "$(ratio "$ours_size" "$zip_size")"
printf '| extraction: container program (x86_64) under wine64 vs `unzip -q` | %.1f s | %.1f s | %s | ≤ 1.5 |\n' \
  "$stub_time" "$unzip_time" "$(ratio "$stub_time" "$unzip_time")"
printf '| extraction: Linux installer (its own) vs `unzip -q` | %.1f s | %.1f s | %s | ≤ 1.2 |\n' \
  "$installer_time" "$unzip_time" "$(ratio "$installer_time" "$unzip_time")"
printf '| container program (i686, stripped) | %d bytes | | | ≤ 40,960 |\n' "$stub_size"
printf '\nwine64 starting a program that ends at once: %.1f s (inside the container figure).\n' \
  "$wine_floor"
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
