#!/usr/bin/env bash
# demo-walk.sh <package> <output folder>
# Walks one installation of the package through the real windows (language,
# Browse, Install, Finish) on the current display, saving a screenshot of
# each step.  The product goes to <output>/installed, the desktop of a
# stand-in home is <output>/home/Desktop.
set -euo pipefail
package=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
rm -rf "$out/home" "$out/installed" "$out/screenshots"
mkdir -p "$out/home/Desktop" "$out/home/.config" "$out/installed" "$out/screenshots"
echo 'XDG_DESKTOP_DIR="$HOME/Desktop"' >"$out/home/.config/user-dirs.dirs"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" XDG_DATA_HOME="$out/home/.local/share"

cd "$package"
./Pelgar &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

# Our windows all carry the same title; the newest one visible is on top.
top() {
  local id=""
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --pid "$pid" --name '^Pelgar Installer$' 2>/dev/null | tail -n1)
    [ -n "$id" ] && [ "$id" != "${1:-}" ] && { echo "$id"; return; }
    sleep 0.1
  done
  echo "no new window appeared" >&2
  exit 1
}
shot() { sleep 0.8; import -window root -crop "$(xdotool getwindowgeometry "$1" | awk '/Geometry/ { print $2 }')+$(xdotool getwindowgeometry "$1" | awk -F'[ ,]+' '/Position/ { print $3 "+" $4 }')" "$out/screenshots/$2.png"; echo "  $2"; }

echo "Screenshots:"
lang=$(top)
shot "$lang" 1-language
xdotool mousemove --window "$lang" 120 34 click 1
installer=$(top "$lang")
sleep 1.5  # the welcome page
shot "$installer" 2-welcome
xdotool mousemove --window "$installer" 248 250 click 1  # Browse
chooser=$(xdotool search --sync --onlyvisible --pid "$pid" --name '.' | tail -n1)
sleep 0.5
xdotool windowfocus --sync "$chooser" key ctrl+l
xdotool type --delay 5 "$out/installed"
sleep 0.3
shot "$chooser" 3-browse
xdotool key Delete Return
sleep 0.8
xdotool mousemove --window "$installer" 390 250 click 1  # Russian version
shot "$installer" 4-ready
xdotool mousemove --window "$installer" 176 226 click 1  # Install
sleep 2
shot "$installer" 5-finished
echo "Installed into: $out/installed"
find "$out/installed" "$out/home/Desktop" -mindepth 1 | sed 's/^/  /'
