#!/usr/bin/env bash
# The longest stall of the installer's message loop while a step writes
# 1 GB: the real program on a virtual display, a container that writes 1 GB
# into the destination, and the desktop's ping (_NET_WM_PING, answered by the
# loop) sent every 10 ms and timed by tests/gui/loop_ping.  The floor is the
# same ping to the same window before Install, in the same run.
# When the package holds a Windows container with an archive (the Linux
# program extracts it itself), pass its folder as $1: its containers are used
# instead of the writing one.  The loop is pinged for the whole step.
# Usage: bench/stall.sh [package folder]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${PELGAR_BENCH_INNER:-}" ]; then
  tools/deps.sh run
  cmake --preset release >/dev/null
  cmake --build --preset release -j"$(nproc)" --target Pelgar >/dev/null
  cmake --preset dev >/dev/null
  cmake --build --preset dev -j"$(nproc)" --target loop_ping >/dev/null
  PELGAR_BENCH_INNER=1 exec tools/with-display.sh "$0" "$@"
fi

root=$(pwd)
ping=$root/build/dev/tests/loop_ping
work=$(mktemp -d /var/tmp/pelgar-stall-XXXXXX)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
pkg=$work/package
mkdir -p "$pkg" "$work/target"
cp build/release/Pelgar "$pkg/"
if [ -n "${1:-}" ]; then
  cp -r "$1"/. "$pkg/"
else
  cat >"$pkg/main_container.exe" <<SCRIPT
#!/bin/sh
dd if=/dev/zero of="\${2#-o}/payload" bs=1M count=1024 status=none
echo > "$work/done"
SCRIPT
  chmod +x "$pkg/main_container.exe"
fi
printf '[main]\nfname=Stall\nitype=simple\n' >"$pkg/Pelgar.ini"

cd "$pkg"
./Pelgar >/dev/null 2>&1 &
pid=$!
window() { xdotool search --onlyvisible --pid "$pid" --name '^Pelgar Installer$' 2>/dev/null | head -n1; }
until [ -n "$(window)" ]; do sleep 0.05; done
lang=$(window)
xdotool mousemove --window "$lang" 120 34 click 1
sleep 1
inst=""
until [ -n "$inst" ]; do
  for w in $(xdotool search --onlyvisible --pid "$pid" --name '^Pelgar Installer$'); do
    xdotool getwindowgeometry "$w" | grep -q 'Geometry: 489x289' && inst=$w
  done
  sleep 0.1
done
idle=$("$ping" "$inst" 2000)
xdotool mousemove --window "$inst" 240 250 click 1  # Browse
sleep 1.5
chooser=$(xdotool search --onlyvisible --pid "$pid" --name '.' | tail -n1)
xdotool windowfocus --sync "$chooser" key ctrl+l
xdotool type --delay 5 "$work/target"
sleep 0.3
xdotool key Delete Return
sleep 1
xdotool mousemove --window "$inst" 170 226 click 1  # Install
start=$(date +%s%N)
# Pinged in rounds of 4 s for as long as the step runs: the script container
# says when it is done; an extraction is done once the installer has written
# less than 1 MB in a whole round (answering the pings writes to the display
# too).
written_by() { awk '/^wchar:/ { print $2 }' "/proc/$pid/io" 2>/dev/null || echo 0; }
last_written=-1
finished() {
  if [ -z "${1:-}" ]; then [ -e "$work/done" ]; return; fi
  local now
  now=$(written_by)
  local before=$last_written
  last_written=$now
  [ "$before" -ge 0 ] && [ $(( now - before )) -lt 1048576 ]
}
busy_n=0 busy_max=0 medians=""
while kill -0 "$pid" 2>/dev/null; do
  read -r n max median <<<"$("$ping" "$inst" 4000)"
  busy_n=$(( busy_n + n ))
  busy_max=$(awk -v a="$busy_max" -v b="$max" 'BEGIN { print (b > a) ? b : a }')
  medians="$medians $median"
  finished "${1:-}" && break
done
took=$(( ($(date +%s%N) - start) / 1000000 ))
written=$(du -sm "$work/target" | cut -f1)
busy_median=$(printf '%s\n' $medians | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
rounds=$(printf '%s\n' $medians | wc -l)

read -r idle_n idle_max idle_median <<<"$idle"
cat <<TABLE
| measure | during the step | idle window (floor) | goal |
|---|---|---|---|
| longest loop stall (ping answer) | ${busy_max} ms | ${idle_max} ms | ≤ 50 ms |
| median ping answer (median of the 4 s rounds) | ${busy_median} ms | ${idle_median} ms | |
| pings answered | ${busy_n} in ${rounds} rounds of 4 s | ${idle_n} in 2 s | |

The step wrote ${written} MB in ${took} ms; $(nproc) cores, load average $(cut -d' ' -f1 /proc/loadavg).
TABLE
