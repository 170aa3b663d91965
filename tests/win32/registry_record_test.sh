#!/bin/sh
# The shipped Pelgar.exe under 32-bit Wine keeps the registry keys its
# package's Pelgar.reg touches and /uninstall puts them back: a value
# changed, a value added, a key made below a parent that was missing.  The
# key then exports byte for byte as before and the new parent is gone.  The
# package holds nothing but its registry file (no container), which is
# recorded all the same.  A record edited to name a key right below a hive
# is refused and touches nothing.
#   registry_record_test.sh <Pelgar.exe> <wine> <source folder>
set -u
exe=$1 wine=$2 source=$3
. "$source/tests/script_fixture.sh"

kept='HKEY_CURRENT_USER\Software\Pelgar Record Test\Game'
parent='HKEY_CURRENT_USER\Software\Pelgar Record New'
reg() { "$wine" reg "$@" >/dev/null 2>&1; }
export_key() {  # the key as the tool exports it, into the file
  rm -f "$2"
  reg export "$1" "$(windows_path "$2")" /y
}

package=$work/package
mkdir -p "$package" "$work/games"
cp "$exe" "$package/Pelgar.exe"
printf '[main]\r\nfname=MyMod\r\nitype=simple\r\n' >"$package/Pelgar.ini"
# The tool's own form: UTF-16LE with its byte order mark.
python3 - "$package/Pelgar.reg" "$kept" "$parent" <<'EOF'
import sys
path, kept, parent = sys.argv[1:4]
text = ("Windows Registry Editor Version 5.00\r\n\r\n[" + kept + "]\r\n\"Changed\"=\"new\"\r\n"
        "\"Added\"=dword:00000007\r\n\r\n[" + parent + "\\Sub]\r\n\"Made\"=\"yes\"\r\n")
open(path, "wb").write(b"\xff\xfe" + text.encode("utf-16-le"))
EOF

reg delete 'HKEY_CURRENT_USER\Software\Pelgar Record Test' /f
reg delete "$parent" /f
reg add "$kept" /v Changed /d old /f || fail "the key could not be made"
reg add "$kept\\Below" /v Kept /t REG_DWORD /d 3 /f
export_key "$kept" "$work/before.reg" || fail "the key could not be exported"

dest=$work/games/MyMod
wdest=$(windows_path "$dest")
run() {  # in the package folder: Pelgar.exe with the arguments, output in out.txt
  (cd "$package" && "$wine" Pelgar.exe "$@" >"$work/out.txt" 2>&1)
}
run --unattended --destination "$(windows_path "$work/games")" --no-shortcut
rc=$?
[ "$rc" = 0 ] || { cat "$work/out.txt"; fail "the installation ended with $rc"; }
record=$dest/.pelgar/1/record.txt
grep -q "^registry	HKEY_CURRENT_USER\\\\\\\\Software\\\\\\\\Pelgar Record Test\\\\\\\\Game	1$" "$record" &&
  grep -q "^registry	HKEY_CURRENT_USER\\\\\\\\Software\\\\\\\\Pelgar Record New	-$" "$record" ||
  { cat "$record"; fail "the record lacks its registry lines"; }
cmp -s "$package/Pelgar.reg" "$dest/.pelgar/1/Pelgar.reg" || fail "the registry file was not kept"
reg query "$kept" /v Added || fail "the registry file was not imported"
reg query "$parent\\Sub" /v Made || fail "the new key was not made"

# Edited by hand to name a key right below a hive: refused, nothing done.
cp "$record" "$work/record.txt"
printf 'registry\tHKEY_CURRENT_USER\\\\Software\t-\n' >>"$record"
run /uninstall "$wdest"
rc=$?
[ "$rc" = 2 ] || { cat "$work/out.txt"; fail "a hand-edited record: /uninstall ended with $rc"; }
reg query "$kept" /v Added || fail "a refused record touched the key"
reg query "$parent" /ve || fail "a refused record touched the new parent"
cp "$work/record.txt" "$record"

run /uninstall "$wdest"
rc=$?
[ "$rc" = 0 ] || { cat "$work/out.txt"; fail "/uninstall ended with $rc"; }
export_key "$kept" "$work/after.reg"
cmp -s "$work/before.reg" "$work/after.reg" || fail "the key is not as it was before"
reg query "$parent" /ve && fail "the parent the import made is still there"
[ -e "$dest" ] && fail "the folder the installation made is still there"

reg delete 'HKEY_CURRENT_USER\Software\Pelgar Record Test' /f
[ "$failures" = 0 ] || exit 1
echo "registry kept and put back"
