#!/usr/bin/env bash
# The Windows program: builds the 32-bit Pelgar.exe that packagers ship
# (warnings as errors), reports its size, and runs the Windows tests against
# that very file under 32-bit Wine on a virtual display of their own.
# PELGAR_WINDOWS_64=1 also builds the x86_64 twin and runs the tests on it
# under wine64. Arguments go to ctest (tools/test-windows.sh -R Unattended).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh windows  # also registers qemu for Wine's 32-bit loader

jobs=$(nproc)
cmake --preset mingw32 >/dev/null
cmake --build --preset mingw32 -j"$jobs"
size=$(stat -c %s build/mingw32/Pelgar.exe)
echo "Pelgar.exe (32-bit, stripped): $size bytes"
if [ "$size" -gt 232448 ]; then
  echo "Pelgar.exe is over its 227 KiB budget: something brought back the exception" \
    "runtime or the printf engine (README, Windows exe size)" >&2
  exit 1
fi
cmake --preset mingw32-tests >/dev/null
cmake --build --preset mingw32-tests -j"$jobs"
if [ "${PELGAR_WINDOWS_64:-0}" = 1 ]; then
  cmake --preset mingw64 >/dev/null
  cmake --build --preset mingw64 -j"$jobs"
fi

# Wine, with everything of its own under the build folder: no window
# manager, no desktop integration, no web engine or .NET download prompts.
wine=build/wine
mkdir -p "$wine/home" "$wine/prefix"
export WINEPREFIX="$PWD/$wine/prefix" HOME="$PWD/$wine/home" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WINELOADER WINESERVER
# Wine names files in its locale's character set; in the C locale (a fresh
# system sets none) it cannot make a Cyrillic name at all. Players run it
# in a UTF-8 one.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then export LC_ALL=C.UTF-8; fi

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

# A prefix made before 32-bit programs could start has no 32-bit system
# ("could not load kernel32.dll"): it is made anew.
if [ -f "$WINEPREFIX/system.reg" ] &&
    [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
  rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
fi
# The server first, detached from our output: it outlives the first command
# and would hold its pipes open. The 64-bit server serves both kinds.
/usr/lib/wine/wineserver64 -p >/dev/null 2>&1 </dev/null
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix (about 10 s)."
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
fi
# Without a window manager every hide costs Wine two seconds unless its
# windows are unmanaged.
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

ctest --preset mingw32-tests --output-on-failure "$@"
if [ "${PELGAR_WINDOWS_64:-0}" = 1 ]; then
  ctest --preset mingw64 --output-on-failure
fi
