#!/bin/sh
# The shipped Pelgar.exe under 32-bit Wine keeps the record of an
# installation into a game's folder and undoes it with /uninstall: the
# folder is compared with its state before, as a listing of every entry with
# its size and SHA-256.
#   uninstall_test.sh <Pelgar.exe> <Linux build folder> <wine> <source folder>
# Skipped (77) when the Linux build has no pelgar-pack.
set -u
exe=$1 linux=$2 wine=$3 source=$4
. "$source/tests/script_fixture.sh"
use_pelgar_pack "$linux"

# Every entry below a folder: path, kind, size and SHA-256 (a link: its
# target), sorted.
tree() {
  python3 - "$1" <<'EOF'
import hashlib, os, sys
root = sys.argv[1]
for folder, folders, files in os.walk(root):
    for name in sorted(folders + files):
        path = os.path.join(folder, name)
        rel = os.path.relpath(path, root)
        if os.path.islink(path):
            print(rel, "link", os.readlink(path))
        elif os.path.isdir(path):
            print(rel, "folder")
        else:
            data = open(path, "rb").read()
            print(rel, "file", len(data), hashlib.sha256(data).hexdigest())
EOF
}

# A game: the program the install type looks for, files a mod replaces
# (one in other letter case than the mod spells it), files it leaves.
make_game() {
  rm -rf "$1"
  mkdir -p "$1/System" "$1/Data/Sounds" "$1/Saves" "$1/Scripts"
  printf 'the game' >"$1/System/Gothic.exe"
  printf '[Game]\nmodded=0\n' >"$1/System/Game.ini"
  printf 'original script' >"$1/Scripts/Main.d"
  printf 'a sound' >"$1/Data/Sounds/hit.wav"
  printf 'left alone' >"$1/Saves/save1.sav"
}

# The mod: replaces two of the game's files, adds files in new folders, one
# named outside the ANSI code page.
content=$work/content
mkdir -p "$content/System" "$content/SCRIPTS" "$content/Data/Mod/Levels"
printf '[Game]\nmodded=1\n' >"$content/System/Game.ini"
printf 'the mod scripts' >"$content/SCRIPTS/main.D"
printf 'level one' >"$content/Data/Mod/Levels/one.lvl"
printf 'ωμέγα' >"$content/Data/Mod/Ωμέγα.txt"
head -c 300000 /dev/urandom >"$content/Data/Mod/noise.bin"
"$pack" "$work/package" --name "Test Mod" --type gothic --main "$content" --for windows \
  --windows-installer "$exe" >"$work/pack.txt" 2>&1 || { cat "$work/pack.txt"; exit 1; }

game=$work/game
wgame=$(windows_path "$game")
run() {  # in the package folder: Pelgar.exe with the arguments, output in out.txt
  (cd "$work/package" && "$wine" Pelgar.exe "$@" >"$work/out.txt" 2>&1)
}

# 1. A pelgar-pack container: what it replaced is moved aside before it
#    runs, the rest written down, and /uninstall gives the folder back.
make_game "$game"
tree "$game" >"$work/before.txt"
run --unattended --destination "$wgame" --no-shortcut
rc=$?
[ "$rc" = 0 ] || { cat "$work/out.txt"; fail "the installation ended with $rc"; }
[ "$(cat "$game/System/Game.ini")" = "$(cat "$content/System/Game.ini")" ] ||
  fail "the mod's Game.ini was not installed"
record=$game/.pelgar/1/record.txt
grep -q "^keep	System/Game.ini	" "$record" &&
  grep -q "^keep	Scripts/Main.d	" "$record" && grep -q "^file	Scripts/Main.d	15	" "$record" &&
  grep -q "^file	Data/Mod/Ωμέγα.txt	10	" "$record" && grep -q "^folder	Data/Mod/Levels$" "$record" &&
  grep -q "^finished$" "$record" || { cat "$record"; fail "the record lacks its lines"; }
run /list "$wgame"
rc=$?
grep -q "1. Test Mod: 5 files, 2 originals kept" "$work/out.txt" && [ "$rc" = 0 ] ||
  { cat "$work/out.txt"; fail "/list ended with $rc"; }
run /uninstall "$wgame"
rc=$?
[ "$rc" = 0 ] || { cat "$work/out.txt"; fail "/uninstall ended with $rc"; }
tree "$game" >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" || fail "the pelgar-pack container's install was not undone"
run /uninstall "$wgame"
rc=$?
[ "$rc" = 2 ] && grep -q "No installation is recorded in" "$work/out.txt" ||
  { cat "$work/out.txt"; fail "a second /uninstall ended with $rc"; }

# 2. Files the user changed since are kept, the original beside a replaced
#    one; all else is undone.
run --unattended --destination "$wgame" --no-shortcut || fail "the second installation failed"
printf 'my own level' >"$game/Data/Mod/Levels/one.lvl"
printf '[Game]\nmine=1\n' >"$game/System/Game.ini"
run /uninstall "$wgame"
rc=$?
[ "$rc" = 0 ] || { cat "$work/out.txt"; fail "/uninstall after the user's changes ended with $rc"; }
grep -q "Kept, changed since it was installed: .*one.lvl" "$work/out.txt" ||
  { cat "$work/out.txt"; fail "the changed level was not named"; }
[ "$(cat "$game/Data/Mod/Levels/one.lvl")" = "my own level" ] || fail "the user's level is gone"
[ "$(cat "$game/System/Game.ini")" = "$(printf '[Game]\nmine=1\n')" ] || fail "the user's Game.ini is gone"
[ "$(cat "$game/System/Game.ini.original")" = "$(printf '[Game]\nmodded=0\n')" ] ||
  fail "the original Game.ini is not beside the user's"
[ ! -e "$game/Data/Mod/noise.bin" ] && [ "$(cat "$game/Scripts/Main.d")" = "original script" ] ||
  fail "the unchanged files were not undone"

# 3. The installer killed while the container program writes: what it did
#    is undone all the same.
make_game "$game"
tree "$game" >"$work/before.txt"
cp -r "$work/package" "$work/slow"
python3 - "$work/slow/main_container.exe" <<'EOF'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a", zipfile.ZIP_STORED) as z:
    z.writestr("Data/Mod/zz_big.bin", os.urandom(120 << 20))
EOF
(cd "$work/slow" && exec "$wine" Pelgar.exe --unattended --destination "$wgame" --no-shortcut) \
  >/dev/null 2>&1 &
installer=$!
temporary=""
for _ in $(seq 6000); do
  # The big file's (the others' are smaller than a megabyte).
  temporary=$(find "$game/Data/Mod" -name '.pelgar-extracting-*.tmp' -size +1M 2>/dev/null | head -n1)
  [ -n "$temporary" ] && break
  sleep 0.01
done
kill -9 "$installer" 2>/dev/null
wait "$installer" 2>/dev/null
[ -n "$temporary" ] || fail "the container program never wrote its big file"
# The container program goes with it (its job); its temporary with it.
for _ in $(seq 300); do
  [ -z "$(find "$game" -name '*.tmp' 2>/dev/null)" ] && break
  sleep 0.1
done
[ "$(cat "$game/System/Game.ini")" = "$(cat "$content/System/Game.ini")" ] ||
  fail "killed too early: Game.ini was not replaced yet"
grep -q "^finished$" "$game/.pelgar/1/record.txt" && fail "the killed installation finished"
# A container program killed between making a temporary and marking it
# to go with its handle leaves it, empty: the uninstall takes it away too.
: >"$game/Scripts/.pelgar-extracting-b.tmp"
run /uninstall "$wgame"
rc=$?
[ "$rc" = 0 ] || { cat "$work/out.txt"; fail "/uninstall of the killed installation ended with $rc"; }
tree "$game" >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" || fail "the killed installation was not undone"

# 4. A container with an entry into the records' folder (in another letter
#    case) is refused before it runs: nothing written, the originals moved
#    aside for its earlier entries back in their places.
make_game "$game"
tree "$game" >"$work/before.txt"
cp -r "$work/package" "$work/hostile"
python3 - "$work/hostile/main_container.exe" <<'EOF2'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a") as z:
    z.writestr(".PELGAR/1/record.txt", "pelgar-record\t1\n")
EOF2
(cd "$work/hostile" && "$wine" Pelgar.exe --unattended --destination "$wgame" --no-shortcut) \
  >"$work/out.txt" 2>&1
rc=$?
[ "$rc" = 1 ] && grep -qi 'unsafe entry ".PELGAR/1/record.txt"' "$work/out.txt" ||
  { cat "$work/out.txt"; fail "a container writing into the records ended with $rc"; }
[ "$(cat "$game/System/Game.ini")" = "$(printf '[Game]\nmodded=0\n')" ] ||
  fail "the refused container's originals are not back"
run /uninstall "$wgame"
tree "$game" >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" || fail "the refused container changed the game"

# 5. Another tool's installer (NSIS, silent, taking the folder from -o):
#    the folder is compared before and after it; /uninstall takes away what
#    it added and names the file it changed, which it cannot put back.
if command -v makensis >/dev/null; then
  make_game "$game"
  tree "$game" | grep -v '^System/Game.ini ' >"$work/before.txt"
  mkdir -p "$work/nsis/Data/Other"
  printf 'added by another tool' >"$work/nsis/added.txt"
  cp "$content/System/Game.ini" "$work/nsis/Game.ini"
  cat >"$work/nsis/setup.nsi" <<EOF
OutFile "$work/package/main_container.exe"
Unicode true
RequestExecutionLevel user
SilentInstall silent
!include FileFunc.nsh
Function .onInit
\${GetParameters} \$R0
\${GetOptions} \$R0 "-o" \$INSTDIR
FunctionEnd
Section
SetOutPath \$INSTDIR\\Data\\Other\\Deep
File "$work/nsis/added.txt"
SetOutPath \$INSTDIR\\System
File "$work/nsis/Game.ini"
SectionEnd
EOF
  makensis -V1 "$work/nsis/setup.nsi" >/dev/null || fail "makensis failed"
  run --unattended --destination "$wgame" --no-shortcut
  rc=$?
  [ "$rc" = 0 ] || { cat "$work/out.txt"; fail "the other tool's installation ended with $rc"; }
  [ -f "$game/Data/Other/Deep/added.txt" ] || fail "the other tool's installer wrote nothing"
  grep -q "^added	Data/Other/Deep/added.txt	21	" "$game/.pelgar/1/record.txt" &&
    grep -q "^changed	System/Game.ini	" "$game/.pelgar/1/record.txt" ||
    { cat "$game/.pelgar/1/record.txt"; fail "the other tool's changes are not recorded"; }
  run /uninstall "$wgame"
  rc=$?
  [ "$rc" = 0 ] || { cat "$work/out.txt"; fail "/uninstall of the other tool's install ended with $rc"; }
  grep -q "Not restored, changed by the installer: .*Game.ini" "$work/out.txt" ||
    { cat "$work/out.txt"; fail "the changed Game.ini was not named"; }
  tree "$game" | grep -v '^System/Game.ini ' >"$work/after.txt"
  diff "$work/before.txt" "$work/after.txt" || fail "the other tool's install was not undone"
else
  echo "No makensis: another tool's installer is not tried."
fi

[ "$failures" = 0 ]
