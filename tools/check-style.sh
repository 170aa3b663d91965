#!/usr/bin/env bash
# One clang-format style, and clang-tidy clean (over the program's own
# sources, with the compile commands of build/dev).
set -euo pipefail
cd "$(dirname "$0")/.."
# The tree as checked out or unpacked (git may not be installed): every
# source outside the build folders.
mapfile -t sources < <(find . \( -path ./build -o -path ./.git \) -prune -o -type f \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print | sort)
[ ${#sources[@]} -gt 0 ] || { echo "check-style: no sources found" >&2; exit 1; }
clang-format --dry-run -Werror "${sources[@]}"
echo "clang-format: ${#sources[@]} files clean"

[ -f build/dev/compile_commands.json ] || cmake --preset dev >/dev/null
run-clang-tidy -quiet -p build/dev -j "$(nproc)" \
  '^'"$(pwd)"'/(app|check|installer|installer/posix|os/posix|os|pack|settings|shell|ui/gtk|ui/headless|ui|resources|texts)/[^/]*\.cpp$' \
  >build/dev/clang-tidy.log 2>&1 || { grep -E 'error:|warning:' build/dev/clang-tidy.log; exit 1; }
echo "clang-tidy: clean"
