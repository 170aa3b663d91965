#!/usr/bin/env bash
# tools/release.sh: the release packages of the checked-out commit, into
# build/dist/, the same bytes for the same commit (every date is the
# commit's, every list sorted, owners root, build paths mapped away):
#   pelgar-<version>-windows.zip  Pelgar.exe, pelgar-pack.exe, pelgar-check.exe,
#                                 the packaging guide and the demo package's
#                                 sources
#   pelgar_<version>_amd64.deb    /usr/bin/pelgar, pelgar-pack, pelgar-check,
#                                 /usr/lib/pelgar/Pelgar.exe (where
#                                 pelgar-pack finds it), man pages, a desktop
#                                 entry; checked with lintian
#   pelgar-<version>-linux-x86_64.tar.gz  the same tree without /usr, for
#                                 other distributions
# Builds in build/release-linux and build/release-windows of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh release
root=$PWD
version=$(sed -n 's/^project(Pelgar VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
jobs=${PELGAR_JOBS:-$(nproc)}
linux=build/release-linux
windows=build/release-windows
dist=build/dist
map="-ffile-prefix-map=$root=/pelgar"

echo "== building $version ($(git rev-parse --short HEAD))"
cmake --preset release -B "$linux" -DPELGAR_TESTS=OFF -DPELGAR_FUZZ=OFF \
  -DCMAKE_CXX_FLAGS="$map" >/dev/null
cmake --build "$linux" -j"$jobs" --target Pelgar pelgar-pack pelgar-check
cmake --preset mingw32 -B "$windows" -DCMAKE_CXX_FLAGS="$map" >/dev/null
cmake --build "$windows" -j"$jobs" --target Pelgar pelgar-pack pelgar-check

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
rm -rf "$dist"
mkdir -p "$dist"

# Every file dated as the commit, folders 0755, files 0644 unless programs.
settle() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f ! -perm /111 -exec chmod 0644 {} +
  find "$1" -type f -perm /111 -exec chmod 0755 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# --- The Linux tree: usr/ of the Debian package -----------------------------
tree=$stage/tree/usr
install -d "$tree/bin" "$tree/lib/pelgar" "$tree/share/man/man1" "$tree/share/applications" \
  "$tree/share/doc/pelgar"
install -m 0755 "$linux/Pelgar" "$tree/bin/pelgar"
install -m 0755 "$linux/pelgar-pack" "$linux/pelgar-check" "$tree/bin/"
strip --strip-unneeded --remove-section=.comment "$tree/bin/"*
install -m 0644 "$windows/Pelgar.exe" "$tree/lib/pelgar/Pelgar.exe"
for page in packaging/man/*.1; do
  gzip -9n <"$page" >"$tree/share/man/man1/$(basename "$page").gz"
done
install -m 0644 packaging/pelgar.desktop "$tree/share/applications/pelgar.desktop"
install -m 0644 packaging/copyright "$tree/share/doc/pelgar/copyright"
install -d "$tree/share/lintian/overrides"
install -m 0644 packaging/lintian/pelgar "$tree/share/lintian/overrides/pelgar"
printf 'pelgar (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- Pelgar Installer developers <pelgar@example.org>  %s\n' \
  "$version" "$version" "$(date -u -R -d "@$SOURCE_DATE_EPOCH")" |
  gzip -9n >"$tree/share/doc/pelgar/changelog.gz"

# --- The Debian package ----------------------------------------------------------
# What the programs link, and what the Linux program opens when it first
# needs it (its windows, the web engine, pictures, archives, GIO).
deps=$stage/deps
mkdir -p "$deps/debian"
printf 'Source: pelgar\n\nPackage: pelgar\nArchitecture: amd64\n' >"$deps/debian/control"
linked=$(cd "$deps" && dpkg-shlibdeps -O "$tree/bin/pelgar" "$tree/bin/pelgar-pack" \
  "$tree/bin/pelgar-check" "$root/$linux/module/pelgar-gtk.so" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
opened=()
cache=$(ldconfig -p)
owner_of() {
  local file owner
  file=$(awk -v s="$1" '$1 == s && /x86-64/ {print $NF}' <<<"$cache" | head -n1)
  [ -n "$file" ] || { echo "release: $1 is not installed here" >&2; exit 1; }
  owner=$(dpkg-query -S "$(readlink -f "$file")")
  echo "${owner%%:*}"
}
for soname in libarchive.so.13 libgdk_pixbuf-2.0.so.0 libgio-2.0.so.0; do
  package=$(owner_of "$soname")
  # Once, with the version the linked ones ask for when they name it.
  grep -qE "(^|, )$package( |,|$)" <<<"$linked" || opened+=("$package")
done
# The web engine shows only pages with scripts; without it they are drawn
# without their scripts.
recommends=$(owner_of libwebkit2gtk-4.1.so.0)
depends=$(printf '%s\n' "${linked//, /$'\n'}" "${opened[@]}" | sed 's/ *$//' | sort -u | paste -sd, | sed 's/,/, /g')
size=$(du -sk --apparent-size "$stage/tree" | cut -f1)
mkdir -p "$stage/tree/DEBIAN"
cat >"$stage/tree/DEBIAN/control" <<CONTROL
Package: pelgar
Version: $version
Architecture: amd64
Maintainer: Pelgar Installer developers <pelgar@example.org>
Installed-Size: $size
Depends: $depends
Recommends: $recommends
Section: utils
Priority: optional
Description: installer for game modifications, and its packager's kit
 Pelgar Installer installs a game modification or product from a package
 folder, for Gothic, Gothic 2: Night of the Raven, Gothic 3 or as a
 standalone product, in a small window: pelgar PACKAGE, or pelgar
 PACKAGE/Setup.exe for a package made for Windows.
 .
 pelgar-pack makes such packages from content folders, with the Windows
 installer (Pelgar.exe) and the Linux one; pelgar-check tells what the
 installer will make of a package.
CONTROL
(cd "$stage/tree" && find usr -type f | sort | xargs md5sum >DEBIAN/md5sums)
settle "$stage/tree"
deb="$dist/pelgar_${version}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage/tree" "$deb" >/dev/null

# --- The portable archive --------------------------------------------------------
portable=pelgar-$version-linux-x86_64
mkdir -p "$stage/$portable"
cp -a "$stage/tree/usr/." "$stage/$portable/"
rm -r "$stage/$portable/share/lintian"  # Debian's alone
settle "$stage/$portable"
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  --format=gnu -C "$stage" -cf - "$portable" | gzip -9n >"$dist/$portable.tar.gz"

# --- The Windows zip ---------------------------------------------------------------
kit=pelgar-$version-windows
mkdir -p "$stage/$kit/demo"
install -m 0755 "$windows/Pelgar.exe" "$windows/pelgar-pack.exe" "$windows/pelgar-check.exe" \
  "$stage/$kit/"
install -m 0644 docs/packaging.md "$stage/$kit/packaging.md"
cp -r examples/demo/PelgarE.htm examples/demo/PelgarR.htm examples/demo/content "$stage/$kit/demo/"
settle "$stage/$kit"
(cd "$stage" && find "$kit" | sort | zip -X -q -9 "$root/$dist/$kit.zip" -@)

ls -l "$dist"
if command -v lintian >/dev/null; then
  echo "== lintian"
  lintian --fail-on error,warning "$deb"
fi
(cd "$dist" && sha256sum -- * | tee SHA256SUMS)
