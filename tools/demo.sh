#!/usr/bin/env bash
# Installs what is missing, builds the installer and launches it on the demo
# package (examples/demo), in a folder of its own under build/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh run
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target Pelgar

package=build/demo/package
rm -rf "$package"
mkdir -p "$package"
cp -r examples/demo/. "$package/"
cp build/release/Pelgar "$package/"
echo "Demo package: $package"
cd "$package"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec ./Pelgar
fi
# Nobody can see a window here: walk the demo on a virtual display instead.
exec ../../../tools/with-display.sh ../../../tools/demo-walk.sh
