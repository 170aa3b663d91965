#!/usr/bin/env bash
# Walks the demo through its windows on a virtual display and saves a
# screenshot of each step: used by tools/demo.sh when there is no display to
# show the installer on.  Run from the package folder.
set -euo pipefail
shots=${PELGAR_SHOTS:-$(pwd)/../screenshots}
mkdir -p "$shots"
./Pelgar &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

win() { xdotool search --sync --onlyvisible --pid "$pid" --name '^Pelgar Installer$' | head -n1; }
lang=$(win)
sleep 0.5
import -window "$lang" "$shots/1-language.png"
xdotool windowfocus --sync "$lang" key Down
xdotool mousemove --window "$lang" 120 34 click 1
for _ in $(seq 50); do
  installer=$(xdotool search --onlyvisible --pid "$pid" --name '^Pelgar Installer$' | head -n1)
  [ -n "$installer" ] && [ "$installer" != "$lang" ] && break
  sleep 0.1
done
sleep 2  # the welcome page
import -window "$installer" "$shots/2-installer.png"
echo "Screenshots: $(cd "$shots" && pwd)"
