#!/usr/bin/env bash
# The Windows program: builds both targets with warnings as errors (the
# 32-bit Pelgar.exe that packagers ship and the 64-bit one the tests run),
# reports the shipped program's size, and runs the Windows tests under
# wine64 on a virtual display of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh windows

jobs=$(nproc)
cmake --preset mingw32 >/dev/null
cmake --build --preset mingw32 -j"$jobs" --target Pelgar
echo "Pelgar.exe (32-bit, stripped): $(stat -c %s build/mingw32/Pelgar.exe) bytes"
cmake --preset mingw64 >/dev/null
cmake --build --preset mingw64 -j"$jobs"

# Wine, with everything of its own under the build folder: no window
# manager, no desktop integration, no web engine or .NET download prompts.
wine=build/mingw64/wine
mkdir -p "$wine/home" "$wine/prefix"
export WINEPREFIX="$PWD/$wine/prefix" HOME="$PWD/$wine/home" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WINELOADER WINESERVER

fdfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  rm -f "$fdfile"
}
trap cleanup EXIT
for _ in $(seq 200); do [ -s "$fdfile" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$fdfile")"

# The server first, detached from our output: it outlives the first command
# and would hold its pipes open.
/usr/lib/wine/wineserver64 -p >/dev/null 2>&1 </dev/null
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix (about 10 s)."
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
fi
# Without a window manager every hide costs Wine two seconds unless its
# windows are unmanaged.
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

ctest --preset mingw64
