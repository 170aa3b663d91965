#!/usr/bin/env bash
# tools/test-release.sh: the Debian package as a user meets it, in a fresh
# Debian 12 root (tools/fresh-root.sh): made by tools/release.sh here, then
# inside the root installed with apt, its pelgar-pack making the demo
# package for both systems with no installer named, pelgar-check reading it
# for both, pelgar installing it unattended from another working folder,
# and apt removing the package without a file left.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != --inside ]; then
  tools/release.sh
  version=$(sed -n 's/^project(Pelgar VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  PELGAR_FRESH_ROOT_FILES="build/dist/pelgar_${version}_amd64.deb" \
    exec tools/fresh-root.sh 'tools/test-release.sh --inside'
fi

step() { printf '\n== %s\n' "$1"; }
export DEBIAN_FRONTEND=noninteractive
step "apt install the package"
apt-get -o DPkg::Lock::Timeout=600 update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq /root/pelgar_*_amd64.deb >/dev/null
files=$(dpkg -L pelgar)
for f in /usr/bin/pelgar /usr/bin/pelgar-pack /usr/bin/pelgar-check /usr/lib/pelgar/Pelgar.exe \
  /usr/share/man/man1/pelgar.1.gz /usr/share/applications/pelgar.desktop; do
  [ -f "$f" ] || { echo "not installed: $f" >&2; exit 1; }
done

step "pelgar-pack: the demo package for both systems, no installer named"
demo=examples/demo
work=$(mktemp -d)
pelgar-pack "$work/package" --name "Pelgar Demo" --type simple --main "$demo/content/main" \
  --data "$demo/content/data" --russian "$demo/content/russian" --page-en "$demo/PelgarE.htm" \
  --page-ru "$demo/PelgarR.htm" --link System/DemoRun --run readme.txt --for both
cmp "$work/package/Pelgar.exe" /usr/lib/pelgar/Pelgar.exe
cmp "$work/package/Pelgar" /usr/bin/pelgar

step "pelgar-check: both installers"
pelgar-check "$work/package" | grep -E '^Package .*: installer'

step "pelgar PACKAGE, unattended, from another folder"
mkdir "$work/games"
(cd / && pelgar --unattended "$work/package" --destination "$work/games" --no-shortcut)
for f in readme.txt System/DemoRun Data/strings.txt; do
  [ -f "$work/games/Pelgar Demo/$f" ] || { echo "not installed by pelgar: $f" >&2; exit 1; }
done

step "apt remove --purge"
apt-get -o DPkg::Lock::Timeout=600 remove --purge -y -qq pelgar >/dev/null
left=0
while read -r f; do
  if [ -f "$f" ] || [ -L "$f" ]; then echo "left: $f" >&2; left=1; fi
done <<<"$files"
[ "$left" = 0 ]
step "the Debian package installs, works and is removed cleanly"
