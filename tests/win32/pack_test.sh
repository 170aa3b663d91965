#!/bin/sh
# Packages made by the Linux build's pelgar-pack with the tested Pelgar.exe,
# installed under 32-bit Wine: the containers are the container program, so
# here it runs as players run it.
#   pack_test.sh <Pelgar.exe> <Linux build folder> <wine> <source folder>
# Skipped (77) when the Linux build has no pelgar-pack.
set -u
exe=$1 linux=$2 wine=$3 source=$4
. "$source/tests/script_fixture.sh"
use_pelgar_pack "$linux"

python3 "$source/tests/pack/content.py" "$work/content" || exit 1
content=$work/content
"$pack" "$work/package" --name "Test Mod" --type simple --main "$content/main" \
  --data "$content/data" --russian "$content/russian" --link System/Game.ini --run readme.txt \
  --for windows --windows-installer "$exe" >"$work/pack.txt" 2>&1 ||
  { cat "$work/pack.txt"; exit 1; }
size=$(wc -c <"$linux/container-stub.exe")
echo "container program (32-bit, stripped): $size bytes"
# 40.5 KiB: 40 KiB until every local header was held to the directory and
# overlapping entries refused (about 1 KiB of code).
[ "$size" -le 41472 ] || fail "the container program is over its 40.5 KiB budget"
# Its manifest (resource type 24, number 1): without one the system would
# redirect its writes under Program Files, or ask for an administrator.
if command -v i686-w64-mingw32-objdump >/dev/null; then
  i686-w64-mingw32-objdump -p "$linux/container-stub.exe" |
    sed -n '/Resource Directory section/,/^$/p' | tr -s ' ' >"$work/resources.txt"
  { grep -q 'Entry: ID: 0x000018' "$work/resources.txt" && grep -q 'Entry: ID: 0x000001' "$work/resources.txt" &&
    grep -q 'asInvoker' "$linux/container-stub.exe"; } ||
    { cat "$work/resources.txt"; fail "the container program has no manifest"; }
fi

# 1. The shipped installer, unattended: every container runs, and the tree
#    arrives byte for byte, times and the empty folder included.
mkdir "$work/target"
(cd "$work/package" && "$wine" Pelgar.exe --unattended --destination "$(windows_path "$work/target")" \
  --russian --no-shortcut --log install.log)
rc=$?
[ "$rc" = 0 ] || { cat "$work/package/install.log"; fail "the installation ended with $rc"; }
python3 "$source/tests/pack/compare.py" "$work/target/Test Mod" "$content/main" "$content/data" \
  "$content/russian" || fail "the installed tree differs from the content"

# 2. The container program alone, as the installer starts it, the folder
#    ending in a backslash and missing (it is made); x is the same as e.
for command in e x; do
  out="$work/direct-$command"
  (cd "$work/package" && "$wine" main_container.exe "$command" -o"$(windows_path "$out")\\" -y)
  rc=$?
  [ "$rc" = 0 ] || fail "main_container.exe $command ended with $rc"
  python3 "$source/tests/pack/compare.py" "$out" "$content/main" ||
    fail "main_container.exe $command: the tree differs from the content"
done

# A drive's root, with and without its backslash (a game installed at Q:\):
# the files land at the root, not beside a doubled separator.
ln -s "$work/drive-q" "$WINEPREFIX/dosdevices/q:"
for root in 'Q:\' 'Q:'; do
  rm -rf "$work/drive-q" && mkdir "$work/drive-q"
  (cd "$work/package" && "$wine" main_container.exe e -o"$root" -y)
  rc=$?
  [ "$rc" = 0 ] || fail "main_container.exe e -o\"$root\" ended with $rc"
  python3 "$source/tests/pack/compare.py" "$work/drive-q" "$content/main" ||
    fail "main_container.exe e -o\"$root\": the drive's root differs from the content"
done
rm "$WINEPREFIX/dosdevices/q:"

# A game's folder: the installer writes it as it was given, here with a
# blank and a trailing backslash, which stands just before the closing
# quote (-o"Z:\...\game dir\"); the backslash does not escape the quote.
"$pack" "$work/gothic" --name "Gothic Mod" --type gothic --main "$content/data" \
  --for windows --windows-installer "$exe" >/dev/null 2>&1 || fail "packing for gothic"
mkdir -p "$work/game dir/System"
: >"$work/game dir/System/Gothic.exe"
(cd "$work/gothic" && "$wine" Pelgar.exe --unattended \
  --destination "$(windows_path "$work/game dir")\\" --no-shortcut --log install.log)
rc=$?
[ "$rc" = 0 ] || { cat "$work/gothic/install.log"; fail "the game's installation ended with $rc"; }
rm "$work/game dir/System/Gothic.exe"
rmdir "$work/game dir/System" 2>/dev/null
python3 "$source/tests/pack/compare.py" "$work/game dir" "$content/data" ||
  fail "the game's folder differs from the content"

# 3. Command lines it does not take: exit code 7, nothing written.
for args in "e" "-o$(windows_path "$work/bad") -y" "e -o$(windows_path "$work/bad") -r" "t -o$(windows_path "$work/bad")"; do
  # shellcheck disable=SC2086  # the words are the arguments
  (cd "$work/package" && "$wine" main_container.exe $args) 2>/dev/null
  rc=$?
  [ "$rc" = 7 ] || fail "main_container.exe $args ended with $rc, not 7"
done
[ ! -e "$work/bad" ] || fail "a refused command line wrote $work/bad"

# 4. A damaged container (one byte of the stored noise changed): the
#    container ends with 2, the installer says the installation failed, and
#    no half-written file is left.
cp -r "$work/package" "$work/damaged"
python3 - "$work/damaged/main_container.exe" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x20
open(sys.argv[1], "wb").write(data)
EOF
mkdir "$work/target-damaged"
(cd "$work/damaged" && "$wine" Pelgar.exe --unattended \
  --destination "$(windows_path "$work/target-damaged")" --no-shortcut --log install.log)
rc=$?
[ "$rc" = 1 ] || fail "the damaged package's installation ended with $rc, not 1"
grep -q "Installation failed: main_container.exe ended with exit code 2" "$work/damaged/install.log" ||
  { cat "$work/damaged/install.log"; fail "no \"Installation failed\" for the damaged container"; }
[ ! -e "$work/target-damaged/Test Mod/Data/noise.bin" ] || fail "the damaged file was written"
leftovers=$(find "$work/target-damaged" -name '*.tmp')
[ -z "$leftovers" ] || fail "temporaries left: $leftovers"

# A container program killed half-way through a file leaves no temporary:
# the system deletes it as the process's handles close. Killed once the
# temporary holds data, that is once it is marked for deletion: between
# its creation and that mark is one system call, which a kill can still
# fall into (the next run into the folder does not sweep it).
python3 - "$linux/container-stub.exe" "$work/slow.exe" <<'EOF'
import os, shutil, sys, zipfile
shutil.copy(sys.argv[1], sys.argv[2])
with zipfile.ZipFile(sys.argv[2], "a", zipfile.ZIP_DEFLATED) as z:
    z.writestr("Data/big.bin", os.urandom(200 << 20))
EOF
(cd "$work" && exec "$wine" slow.exe e -o"$(windows_path "$work/killed")" -y) 2>/dev/null &
slow=$!
temporary=""
for _ in $(seq 3000); do
  temporary=$(find "$work/killed" -name '.pelgar-extracting-*.tmp' -size +0 2>/dev/null | head -n1)
  [ -n "$temporary" ] && break
  sleep 0.01
done
kill -9 "$slow" 2>/dev/null
wait "$slow" 2>/dev/null
rc=$?
[ -n "$temporary" ] && [ "$rc" = 137 ] || fail "the container program was not killed half-way ($rc)"
# Wine's server closes the killed process's handles on its own time: under
# load that can take seconds, so wait for it rather than for a fixed second.
for _ in $(seq 300); do
  leftovers=$(find "$work/killed" -name '*.tmp' 2>/dev/null)
  [ -z "$leftovers" ] && break
  sleep 0.1
done
[ -z "$leftovers" ] || fail "a killed container program left its temporary: $leftovers"
[ ! -e "$work/killed/Data/big.bin" ] || fail "the container program went on after it was killed"
rm -f "$work/slow.exe"

# The Windows checker reads the containers too: the damaged one is named.
check=$(dirname "$exe")/pelgar-check.exe
if [ -f "$check" ]; then
  (cd "$work/damaged" && "$wine" "$check" >"$work/check.txt" 2>&1)
  rc=$?
  [ "$rc" = 1 ] && grep -q "main_container.exe: error: the installer stops: it cannot be extracted" "$work/check.txt" ||
    { cat "$work/check.txt"; fail "pelgar-check.exe did not find the damaged archive ($rc)"; }
  (cd "$work/package" && "$wine" "$check" >"$work/check.txt" 2>&1) ||
    { cat "$work/check.txt"; fail "pelgar-check.exe found errors in the package"; }
fi

# 5. Unsafe names: the archive is refused whole (exit code 3) before
#    anything is written.
for name in "../escaped.txt" "C:/escaped.txt" "/escaped.txt" "Data/CON.txt" "Data/a:stream"; do
  rm -rf "$work/unsafe" "$work/escaped.txt"
  python3 - "$linux/container-stub.exe" "$work/unsafe.exe" "$name" <<'EOF'
import shutil, sys, zipfile
shutil.copy(sys.argv[1], sys.argv[2])
with zipfile.ZipFile(sys.argv[2], "a") as z:
    z.writestr("Data/first.txt", "written first")
    z.writestr(sys.argv[3], "escaped")
EOF
  (cd "$work" && "$wine" unsafe.exe e -o"$(windows_path "$work/unsafe")" -y) 2>/dev/null
  rc=$?
  [ "$rc" = 3 ] || fail "an entry named $name: exit code $rc, not 3"
  [ ! -e "$work/unsafe/Data/first.txt" ] || fail "an entry named $name: something was written"
  [ ! -e "$work/escaped.txt" ] || fail "an entry named $name: escaped"
done

# 6. A Cyrillic product name, written in Windows-1251: under a Russian
#    locale (the ANSI code page 1251) the product folder has that name.
if localedef -i ru_RU -f UTF-8 "$work/locale/ru_RU.UTF-8" 2>/dev/null ||
    { mkdir -p "$work/locale" && localedef -i ru_RU -f UTF-8 "$work/locale/ru_RU.UTF-8"; }; then
  "$pack" "$work/russian" --name "Мой мод" --type simple --main "$content/data" \
    --for windows --windows-installer "$exe" >/dev/null 2>&1 || fail "packing the Cyrillic name"
  mkdir "$work/target-russian"
  (cd "$work/russian" && LOCPATH="$work/locale" LC_ALL=ru_RU.UTF-8 "$wine" Pelgar.exe --unattended \
    --destination "$(windows_path "$work/target-russian")" --no-shortcut)
  rc=$?
  [ "$rc" = 0 ] || fail "the Cyrillic package's installation ended with $rc"
  python3 "$source/tests/pack/compare.py" "$work/target-russian/Мой мод" "$content/data" ||
    fail "the Cyrillic name: $(ls "$work/target-russian")"
else
  fail "localedef cannot make the Russian locale"
fi

# 7. A file over 4 GB (zip64 sizes; sparse zeros with a mark at the end,
#    so that it takes little room until extracted).
mkdir -p "$work/huge/Data"
truncate -s 4400000000 "$work/huge/Data/huge.bin"
printf 'END-MARK' | dd of="$work/huge/Data/huge.bin" bs=1 seek=4399999992 conv=notrunc 2>/dev/null
"$pack" "$work/huge-package" --name Huge --type simple --main "$work/huge" --for windows \
  --windows-installer "$exe" >/dev/null 2>&1 || fail "packing a file over 4 GB"
(cd "$work/huge-package" && "$wine" main_container.exe e -o"$(windows_path "$work/huge-out")" -y)
rc=$?
[ "$rc" = 0 ] || fail "a file over 4 GB: exit code $rc"
cmp -s "$work/huge/Data/huge.bin" "$work/huge-out/Data/huge.bin" || fail "a file over 4 GB differs"
rm -rf "$work/huge" "$work/huge-out" "$work/huge-package"

# 8. Double-clicked (no arguments): a message box says what it is, and OK
#    ends it with 0.
if command -v xdotool >/dev/null && [ -n "${DISPLAY:-}" ]; then
  (cd "$work/package" && "$wine" main_container.exe; echo "$?" >"$work/no-arguments")&
  box=""
  for _ in $(seq 150); do
    box=$(xdotool search --onlyvisible --name "^Pelgar extraction container$" 2>/dev/null | head -n1)
    [ -n "$box" ] && break
    sleep 0.2
  done
  if [ -z "$box" ]; then
    fail "no message box when started without arguments"
  else
    sleep 0.5
    xdotool windowfocus --sync "$box" key Return
  fi
  wait
  [ "$(cat "$work/no-arguments" 2>/dev/null)" = 0 ] || fail "without arguments: not ended with 0"
else
  echo "No xdotool or display: the message box is not looked for."
fi

[ "$failures" = 0 ]
