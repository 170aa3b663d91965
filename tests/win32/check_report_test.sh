#!/bin/sh
# pelgar-check.exe under Wine prints the same report for the demo package as
# the Linux pelgar-check does, line ends aside, with the same exit code; with
# a key written twice, each points at the line its system reads.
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
[ "$linux_rc" = "$windows_rc" ] && [ "$linux_rc" = 0 ] || exit 1

# flink twice in [link]: each checker shows the line its system's profile
# functions read, Windows' the first (line 10), ours the last (line 11).
cp -r "$demo" "$out/twice"
cd "$out/twice" || exit 1
sed 's|^flink=System/DemoRun\r$|&\nflink=System/Other\r|' "$demo/Pelgar.ini" >Pelgar.ini
"$linux/pelgar-check" >"$out/twice-linux.txt"
"$wine" "$exe" | tr -d '\r' >"$out/twice-windows.txt"
fail=0
grep -qF '[link] flink = "System/Other"  (line 11, through the system' "$out/twice-linux.txt" ||
  { echo "Linux: flink not read from the last line"; fail=1; }
grep -qF '[link] flink = "System/DemoRun"  (line 10, through the system' "$out/twice-windows.txt" ||
  { echo "Windows: flink not read from the first line"; fail=1; }
[ "$fail" = 0 ] || { grep -F 'flink' "$out/twice-linux.txt" "$out/twice-windows.txt"; exit 1; }
