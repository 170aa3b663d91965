#!/bin/sh
# The table of hostile zips (tests/hostile_zips.py) run through every reader
# of a container, which must agree row by row: refused, or installed with
# exactly the row's files.
#   hostile_zip_test.sh <Linux build> <source> [<wine> <Pelgar.exe> <pelgar-check.exe>]
# Linux: the installer's extraction (Pelgar --unattended) and pelgar-check.
# With Wine also the container program itself (its exit code: 3 for a name,
# 2 for a damaged archive) and pelgar-check.exe.
# Skipped (77) when the Linux build has no Pelgar or no pelgar-check.
set -u
linux=$(cd "$1" && pwd) source=$(cd "$2" && pwd) wine=${3:-} windows_exe=${4:-} windows_check=${5:-}
if [ ! -x "$linux/Pelgar" ] || [ ! -x "$linux/pelgar-check" ]; then
  echo "No Pelgar and pelgar-check in $linux: build the dev preset first."
  exit 77
fi
. "$source/tests/script_fixture.sh"
python3 "$source/tests/hostile_zips.py" "$linux/container-stub.exe" "$work/rows" \
  "$linux/pelgar-pack" "$linux/Pelgar" || exit 1

# What a reader did with a row: the tree it wrote (or that nothing was
# written) against the row's verdict; the installer's record of an
# installation (.pelgar) is not the row's.
judge() {  # <row> <verdict> <reader> <written folder> <refused: 0/1>
  if [ "$2" = accept ]; then
    if [ "$5" = 1 ]; then
      fail "$1: $3 refused it"
    elif ! diff -r -x .pelgar "$work/rows/$1.expected" "$4" >"$work/diff.txt" 2>&1; then
      fail "$1: $3 installed other files: $(head -n 3 "$work/diff.txt")"
    fi
  else
    [ "$5" = 1 ] || fail "$1: $3 did not refuse it"
    written=$(find "$4" -type f 2>/dev/null | head -n 3)
    [ -z "$written" ] || fail "$1: $3 wrote $written"
  fi
}

while read -r row verdict code; do
  package=$work/rows/$row
  cp "$linux/Pelgar" "$package/Pelgar"
  [ -n "$windows_exe" ] && cp "$windows_exe" "$package/Pelgar.exe"
  printf '[main]\r\nlanguage=0\r\nfname=Mod\r\nitype=simple\r\n' >"$package/Pelgar.ini"

  # (a) The Linux extraction, as a player runs the package.
  mkdir "$work/linux-$row"
  (cd "$package" && ./Pelgar --unattended --destination "$work/linux-$row" \
    >"$work/linux-$row.log" 2>&1)
  rc=$?
  # Refused is said as such, not a crash.
  refused=0
  [ "$rc" = 1 ] && grep -q "Installation failed: main_container.exe could not be extracted" \
    "$work/linux-$row.log" && refused=1
  [ "$rc" = 0 ] || [ "$refused" = 1 ] || fail "$row: the Linux extraction ended with $rc"
  judge "$row" "$verdict" "the Linux extraction (exit $rc)" "$work/linux-$row/Mod" "$refused"

  # (c) The Linux checker: the container named as one that stops the install.
  (cd "$package" && "$linux/pelgar-check" >"$work/check-$row.txt" 2>&1)
  refused=0
  grep -q "main_container.exe: error: the installer stops: it cannot be extracted" \
    "$work/check-$row.txt" && refused=1
  [ "$refused" = $([ "$verdict" = refuse ] && echo 1 || echo 0) ] ||
    fail "$row: pelgar-check says $(grep main_container "$work/check-$row.txt" | head -n 2)"

  [ -n "$wine" ] || continue
  # (b) The container program under Wine, as the installer starts it.
  out=$work/windows-$row
  (cd "$package" && "$wine" main_container.exe e -o"$(windows_path "$out")" -y) \
    >"$work/windows-$row.log" 2>&1
  rc=$?
  [ "$rc" = "$code" ] || fail "$row: the container program ended with $rc, not $code"
  refused=1 && [ "$rc" = 0 ] && refused=0
  judge "$row" "$verdict" "the container program" "$out" "$refused"

  # (d) pelgar-check.exe under Wine.
  (cd "$package" && "$wine" "$windows_check" >"$work/wcheck-$row.txt" 2>&1)
  refused=0
  grep -q "main_container.exe: error: the installer stops: it cannot be extracted" \
    "$work/wcheck-$row.txt" && refused=1
  [ "$refused" = $([ "$verdict" = refuse ] && echo 1 || echo 0) ] ||
    fail "$row: pelgar-check.exe says $(grep main_container "$work/wcheck-$row.txt" | head -n 2)"
done <"$work/rows/rows.txt"

echo "$(wc -l <"$work/rows/rows.txt") rows, $failures failures"
[ "$failures" = 0 ]
