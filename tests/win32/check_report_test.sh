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

# Another tool's installer as main_container.exe (one made by makensis, and
# one with Inno Setup's loader table in its image): both checkers report it
# as an error naming the maker, with the same line.
command -v makensis >/dev/null || { echo "No makensis: the installers of other tools are not checked."; exit 0; }
for maker in NSIS "Inno Setup"; do
  rm -rf "$out/other" && cp -r "$demo" "$out/other"
  printf 'OutFile "%s"\nSetCompress off\nRequestExecutionLevel user\nSection\nSetOutPath $INSTDIR\nFile "%s"\nSectionEnd\n' \
    "$out/setup.exe" "$demo/Pelgar.ini" >"$out/setup.nsi"
  makensis -V1 "$out/setup.nsi" >/dev/null || exit 1
  if [ "$maker" = NSIS ]; then
    cp "$out/setup.exe" "$out/other/main_container.exe"
  else
    # The same program with the loader's table in its headers, its NSIS
    # data cut off.
    python3 - "$out/setup.exe" "$out/other/main_container.exe" <<'PY' || exit 1
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
pe = struct.unpack_from('<I', data, 0x3C)[0]
sections = struct.unpack_from('<H', data, pe + 6)[0]
table = pe + 24 + struct.unpack_from('<H', data, pe + 20)[0]
end = max(p + s for s, p in (struct.unpack_from('<II', data, table + 40 * i + 16) for i in range(sections)))
data = data[:end]
data[0x40:0x4C] = b'rDlPtS02\x87eVx'
open(sys.argv[2], 'wb').write(data)
PY
  fi
  cd "$out/other" || exit 1
  "$linux/pelgar-check" | grep -F "main_container.exe: error: an installer made with another tool ($maker)" >"$out/other-linux.txt"
  "$wine" "$exe" | tr -d '\r' | grep -F "main_container.exe: error: an installer made with another tool ($maker)" >"$out/other-windows.txt"
  if [ ! -s "$out/other-linux.txt" ] || [ ! -s "$out/other-windows.txt" ]; then
    echo "$maker: not reported by both checkers"
    "$wine" "$exe" | grep -F main_container.exe
    exit 1
  fi
  diff -u "$out/other-linux.txt" "$out/other-windows.txt" || exit 1
  cd "$out" || exit 1
done
