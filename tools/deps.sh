#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose:
#   tools/deps.sh build   - compile the program
#   tools/deps.sh run     - build and show it (a virtual display when there is none)
#   tools/deps.sh test    - build and run every test
#   tools/deps.sh fuzz    - build and run the fuzz targets (fuzz/run.sh)
#   tools/deps.sh windows - cross-build the Windows program and test it under
#                           wine64 (tools/test-windows.sh)
set -euo pipefail

build=(cmake g++ make pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev libarchive-dev libgl1-mesa-dri
       fonts-dejavu-core)
run=("${build[@]}" xvfb xdotool x11-utils imagemagick)
# MinGW-w64 with the win32 thread model (no pthread DLL); 64-bit Wine only.
windows=(cmake make g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 googletest wine
         wine64 fonts-wine xvfb)
test=("${run[@]}" googletest libgtest-dev dbus dbus-x11 at-spi2-core python3-pyatspi
      liblnk-utils libimage-exiftool-perl clang-format clang-tidy 7zip zip desktop-file-utils
      "${windows[@]}")
fuzz=("${build[@]}" clang libclang-rt-14-dev liblnk-utils)

case "${1:-build}" in
  build) wanted=("${build[@]}") ;;
  run) wanted=("${run[@]}") ;;
  test) wanted=("${test[@]}") ;;
  fuzz) wanted=("${fuzz[@]}") ;;
  windows) wanted=("${windows[@]}") ;;
  *) echo "usage: $0 build|run|test|fuzz|windows" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
