#!/bin/sh
# Pelgar.exe under Wine refuses, before any step, a destination this user
# may not write in: a game folder made read-only (chattr +i, which holds for
# root too), with exit code 2 and the reason and what to do in its log;
# nothing runs and the folder stays as it was.  Writable again, the same
# folder installs.
#   write_access_test.sh <Pelgar.exe> <standin.exe> <wine>
# Skipped (77) where the file system cannot make a folder read-only so.
set -u
exe=$1 standin=$2 wine=$3
dir=$(mktemp -d)
games=$dir/games
cleanup() {
  chattr -i "$games" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir -p "$dir/package" "$games"
cp "$exe" "$dir/package/Pelgar.exe"
cp "$standin" "$dir/package/main_container.exe"
printf '[main]\r\nitype=goth3c\r\n' >"$dir/package/Pelgar.ini"
: >"$games/Gothic3.exe"
if ! chattr +i "$games" 2>/dev/null; then
  echo "This file system cannot make a folder read-only for every user."
  exit 77
fi
windows() { printf 'Z:%s' "$1" | tr / '\\'; }
install() {
  rm -f "$dir/install.log"
  (cd "$dir/package" && "$wine" Pelgar.exe /unattended /no-shortcut \
    /destination "$(windows "$games")" /log "$(windows "$dir/install.log")")
}
fail=0
install
rc=$?
[ "$rc" = 2 ] || { echo "read-only: exit code $rc, not 2"; fail=1; }
grep -qF "Nothing was installed: this user may not write in the folder $(windows "$games") (" \
  "$dir/install.log" || { echo "read-only: no refusal in the log"; fail=1; }
grep -qF "or run the installer as administrator" "$dir/install.log" ||
  { echo "read-only: what to do is not said"; fail=1; }
[ ! -e "$dir/package/commands.log" ] || { echo "read-only: a step ran"; fail=1; }
[ "$(ls -A "$games")" = Gothic3.exe ] || { echo "read-only: the folder changed"; fail=1; }
[ "$fail" = 0 ] || cat "$dir/install.log"

chattr -i "$games"
install
rc=$?
[ "$rc" = 0 ] || { echo "writable: exit code $rc, not 0"; cat "$dir/install.log"; fail=1; }
grep -q '^main_container.exe e -o' "$dir/package/commands.log" 2>/dev/null ||
  { echo "writable: the container did not run"; fail=1; }
[ "$(ls -A "$games")" = Gothic3.exe ] || { echo "writable: the probe left something"; fail=1; }
exit "$fail"
