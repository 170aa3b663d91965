#!/bin/sh
# pelgar-pack.exe, the packer packagers run on Windows, under 32-bit Wine:
# the same input makes the same package bytes as the Linux pelgar-pack, the
# package it makes installs with Pelgar.exe, and hostile packing on
# Windows (a second packer, Ctrl+C, a file changed or swapped while it is
# packed, a packer killed outright) leaves what it should.
#   pack_exe_test.sh <pelgar-pack.exe> <Pelgar.exe> <Linux build folder> <wine> <source folder>
# Skipped (77) when the Linux build has no pelgar-pack.
set -u
packexe=$1 exe=$2 linux=$3 wine=$4 source=$5
. "$source/tests/script_fixture.sh"
use_pelgar_pack "$linux"
W() { windows_path "$1"; }

python3 "$source/tests/pack/content.py" "$work/content" || exit 1
content=$work/content
demo=$source/examples/demo
# The demo's content with its modes as a checkout under the usual mask
# makes them (its program 0755), whatever mask this checkout had.
cp -r "$demo/content" "$work/demo"
find "$work/demo" -type d -exec chmod 0755 {} +
find "$work/demo" -type f -exec chmod 0644 {} +
chmod 0755 "$work/demo/main/System/DemoRun"

# 1. The same bytes: the demo package and the test content (Cyrillic and
#    deep names, an empty folder, a large file in blocks, times before 1980
#    and odd seconds), each packed by both packers, file for file.
same() {  # name, then the arguments after the output, with {} for paths
  name=$1
  shift
  "$pack" "$work/linux-$name" "$@" --windows-installer "$exe" >"$work/linux-$name.txt" 2>&1 ||
    { cat "$work/linux-$name.txt"; fail "$name: the Linux packer failed"; return; }
  # The Windows packer gets every path as Windows names it.
  n=$#
  for a in "$@"; do
    case $a in
      /*) a=$(W "$a") ;;
    esac
    set -- "$@" "$a"
  done
  shift "$n"
  "$wine" "$packexe" "$(W "$work/windows-$name")" "$@" --windows-installer "$(W "$exe")" \
    >"$work/windows-$name.txt" 2>&1 ||
    { cat "$work/windows-$name.txt"; fail "$name: pelgar-pack.exe failed"; return; }
  diff -r "$work/linux-$name" "$work/windows-$name" ||
    fail "$name: the package made on Windows differs from the one made on Linux"
  for f in "$work/linux-$name"/*; do
    cmp "$f" "$work/windows-$name/$(basename "$f")" || fail "$name: $(basename "$f") differs"
  done
}
same demo --name "Pelgar Demo" --type simple --main "$work/demo/main" --data "$work/demo/data" \
  --russian "$work/demo/russian" --page-en "$demo/PelgarE.htm" --page-ru "$demo/PelgarR.htm" \
  --link System/DemoRun --link-description "Pelgar demo product" \
  --link-arguments "-window -lang en" --run readme.txt
same content --name "Test Mod" --type simple --main "$content/main" --data "$content/data" \
  --russian "$content/russian" --link System/Game.ini --run readme.txt --threads 3
# Texts outside ASCII reach the Windows packer as the wide command line
# holds them.
same cyrillic --name "Тестовый мод" --type simple --main "$content/russian" \
  --link-description "Запуск мода" --link Data/strings-ru.txt

# Names in any script, one outside the Basic Multilingual Plane (a
# surrogate pair in UTF-16), which the system's code page could not hold.
mkdir -p "$work/unicode/中文目录"
echo a >"$work/unicode/中文目录/文件.txt"
echo b >"$work/unicode/emoji-😀.txt"
echo c >"$work/unicode/Ünïcödé.txt"
touch -d @1600000001 "$work/unicode" "$work/unicode"/* "$work/unicode"/*/*
same unicode --name "Unicode Mod" --type simple --main "$work/unicode"

# 2. The package made on Windows installs with Pelgar.exe, byte for byte.
mkdir "$work/target"
(cd "$work/windows-content" && "$wine" Pelgar.exe --unattended \
  --destination "$(W "$work/target")" --russian --no-shortcut --log install.log)
rc=$?
[ "$rc" = 0 ] || { cat "$work/windows-content/install.log"; fail "the installation ended with $rc"; }
python3 "$source/tests/pack/compare.py" "$work/target/Test Mod" "$content/main" \
  "$content/data" "$content/russian" || fail "the installed tree differs from the content"

# 3. Hostile packing.  A text that deflate takes a few seconds over under
#    Wine, and the file the rows change, which is read after it.
slow=$work/slow
mkdir "$slow"
python3 - "$slow/a first large text.txt" <<'EOF'
import sys
words = [b"raven ", b"gothic ", b"mod ", b"sword ", b"orc\n", b"mine ", b"ore "]
x, out = 7, bytearray()
while len(out) < (48 << 20):
    x = (x * 1664525 + 1013904223) & 0xFFFFFFFF
    out += words[(x >> 24) % 7]
open(sys.argv[1], "wb").write(out)
EOF
victim=$slow/victim.txt
out=$work/hostile/out
# Started in the background; stopped once it writes (its temporary holds a
# container), `meanwhile` run, then let go.  Sets rc and said.
run_slow() {  # meanwhile, then extra arguments
  meanwhile=$1
  shift
  "$wine" "$packexe" "$(W "$out")" --name "Test Mod" --type simple --main "$(W "$slow")" \
    --windows-installer "$(W "$exe")" --threads 1 "$@" >"$work/hostile.txt" 2>&1 &
  packer=$!
  writing=no
  for _ in $(seq 1000); do
    if ls "$work/hostile"/out.pelgar-pack-*/main_container.exe >/dev/null 2>&1; then
      writing=yes
      break
    fi
    sleep 0.02
  done
  [ "$writing" = yes ] || fail "$row: the packer never began to write"
  kill -STOP "$packer"
  $meanwhile
  kill -CONT "$packer"
  # A packer that hangs is ended after a minute: then the row fails.
  (sleep 60 && kill -9 "$packer" 2>/dev/null) &
  watchdog=$!
  wait "$packer"
  rc=$?
  kill "$watchdog" 2>/dev/null
  said=$(cat "$work/hostile.txt")
}
second_packer() {
  "$wine" "$packexe" "$(W "$out")" --name "Test Mod" --type simple --main "$(W "$content/main")" \
    --windows-installer "$(W "$exe")" >"$work/second.txt" 2>&1
  second_rc=$?
  [ "$second_rc" = 2 ] || fail "$row: the second packer ended with $second_rc, not 2"
  grep -q "another pelgar-pack is making" "$work/second.txt" ||
    { cat "$work/second.txt"; fail "$row: the second packer did not say the output is taken"; }
}
interrupt() { kill -INT "$packer"; }
truncated() { truncate -s 1000 "$victim"; }
grown() { truncate -s 10M "$victim"; }
to_fifo() { rm "$victim" && mkfifo "$victim"; }
to_link() { rm "$victim" && ln -s /etc/passwd "$victim"; }
killed() { kill -9 "$packer"; }

# what | done meanwhile | exit code | said | what stands beside the output after
# (sorted names; a user's own out.partial and out.pelgar-pack-keep stay)
rows='a second packer into the same output|second_packer|0|0 errors|out out.partial out.pelgar-pack-keep
Ctrl+C (SIGINT, which Wine delivers as CTRL_C_EVENT)|interrupt|58||out.partial out.pelgar-pack-keep
a content file truncated|truncated|2|victim.txt: changed while it was packed|out.partial out.pelgar-pack-keep
a content file that grows|grown|2|victim.txt: changed while it was packed|out.partial out.pelgar-pack-keep
a content file swapped for a FIFO|to_fifo|2|victim.txt: changed while it was packed|out.partial out.pelgar-pack-keep
a content file swapped for a link|to_link|2|victim.txt: changed while it was packed|out.partial out.pelgar-pack-keep'
printf '%s\n' "$rows" | while IFS='|' read -r row meanwhile code says after; do
  rm -rf "$work/hostile" && mkdir -p "$work/hostile/out.partial" "$work/hostile/out.pelgar-pack-keep"
  echo mine >"$work/hostile/out.partial/mine.txt"
  rm -f "$victim" && head -c 9437184 /dev/zero | tr '\0' v >"$victim"
  run_slow "$meanwhile"
  [ "$rc" = "$code" ] || { echo "$said"; fail "$row: ended with $rc, not $code"; }
  case $said in *"$says"*) ;; *) echo "$said"; fail "$row: did not say \"$says\"" ;; esac
  # Wine closes a killed program's handles a moment after it ends.
  left=$(ls -A "$work/hostile" | sort | tr '\n' ' ' | sed 's/ $//')
  [ "$left" = "$after" ] || fail "$row: beside the output: \"$left\", not \"$after\""
  [ "$(cat "$work/hostile/out.partial/mine.txt")" = mine ] || fail "$row: the user's folder changed"
  echo "$failures" >"$work/failures"
done
failures=$(cat "$work/failures" 2>/dev/null || echo "$failures")

# A packer killed outright leaves its temporary; the next packer of the
# same output removes it, and what the user named otherwise stays.
row="a packer killed outright"
rm -rf "$work/hostile" && mkdir -p "$work/hostile/out.partial" "$work/hostile/out.pelgar-pack-keep"
rm -f "$victim" && head -c 9437184 /dev/zero | tr '\0' v >"$victim"
run_slow killed
sleep 1
ls -d "$work/hostile"/out.pelgar-pack-?????? >/dev/null 2>&1 ||
  fail "$row: no temporary left to remove (the row proves nothing)"
"$wine" "$packexe" "$(W "$out")" --name "Test Mod" --type simple --main "$(W "$content/main")" \
  --windows-installer "$(W "$exe")" >"$work/after-kill.txt" 2>&1 ||
  { cat "$work/after-kill.txt"; fail "$row: the next packer failed"; }
left=$(ls -A "$work/hostile" | sort | tr '\n' ' ' | sed 's/ $//')
[ "$left" = "out out.partial out.pelgar-pack-keep" ] ||
  fail "$row: beside the output after the next packer: \"$left\""

# A banner that is not a JPEG: refused on Windows, nothing written.
python3 - "$work/banner.jpg" <<'EOF'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
raw = b"".join(b"\0" + b"\xff\x00\x00" * 4 for _ in range(4))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
EOF
rm -rf "$work/hostile" && mkdir "$work/hostile"
"$wine" "$packexe" "$(W "$out")" --name "Test Mod" --type simple --main "$(W "$content/main")" \
  --banner "$(W "$work/banner.jpg")" --windows-installer "$(W "$exe")" >"$work/banner.txt" 2>&1
rc=$?
[ "$rc" = 2 ] || fail "a PNG named as the banner: ended with $rc, not 2"
grep -q "not a JPEG" "$work/banner.txt" || { cat "$work/banner.txt"; fail "a PNG banner: no \"not a JPEG\""; }
[ -z "$(ls -A "$work/hostile")" ] || fail "a PNG banner: something was written"

[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "pelgar-pack.exe: same bytes as pelgar-pack, installed with Pelgar.exe, hostile rows passed"
