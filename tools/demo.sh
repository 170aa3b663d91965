#!/usr/bin/env bash
# Installs what is missing, builds the installer and its demo package
# (build/release/demo-package) and launches it there.  With no display to
# show it on, walks the demo installation through the real windows on a
# virtual display instead and saves a screenshot of each step.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh run
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target demo_package

package=build/release/demo-package
echo "Demo package: $package"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  cd "$package"
  exec ./Pelgar
fi
exec tools/with-display.sh tools/demo-walk.sh "$package" build/release/demo-walk
