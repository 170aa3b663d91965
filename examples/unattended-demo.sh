#!/usr/bin/env bash
# Installs the demo package without windows into a temporary folder and
# checks that every file of its containers arrived, byte for byte.
#   examples/unattended-demo.sh [PACKAGE_FOLDER]   (default: build/dev/demo-package)
set -euo pipefail
cd "$(dirname "$0")/.."
package=$(realpath "${1:-build/dev/demo-package}")
[ -x "$package/Pelgar" ] || { echo "no $package/Pelgar: build first (cmake --build --preset dev)" >&2; exit 2; }

target=$(mktemp -d)
trap 'rm -rf "$target"' EXIT
# No shortcut: a demo has no business on the user's desktop.
(cd "$package" && ./Pelgar --unattended --destination "$target" --no-shortcut --log "$target/install.log")

installed="$target/Pelgar Demo"
for part in main data; do
  (cd "examples/demo/content/$part" && find . -type f -print0 |
    xargs -0 -I{} cmp -- "{}" "$installed/{}")
done
grep -q 'Installing: data_container.exe (2 of 2)' "$target/install.log"
echo "The demo package installed unattended into $installed; every file matches."
