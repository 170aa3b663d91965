#!/bin/sh
# pelgar-check.exe under Wine prints the same report for the demo package as
# the Linux pelgar-check does, line ends aside, with the same exit code.
#   check_report_test.sh <pelgar-check.exe> <Linux build folder> <wine>
# Skipped (77) when the Linux build with its demo package is not there.
set -u
exe=$1 linux=$2 wine=$3
demo=$linux/demo-package
if [ ! -x "$linux/pelgar-check" ] || [ ! -f "$demo/Pelgar.ini" ]; then
  echo "No Linux build with the demo package in $linux: build the dev preset first."
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# From inside the package, so that both name the folder ".".
cd "$demo" || exit 1
"$linux/pelgar-check" >"$out/linux.txt"
linux_rc=$?
"$wine" "$exe" >"$out/windows.crlf"
windows_rc=$?
tr -d '\r' <"$out/windows.crlf" >"$out/windows.txt"
diff -u "$out/linux.txt" "$out/windows.txt" || exit 1
echo "exit codes: Linux $linux_rc, Windows $windows_rc"
[ "$linux_rc" = "$windows_rc" ] && [ "$linux_rc" = 0 ]
