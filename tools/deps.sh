#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose:
#   tools/deps.sh build   - compile the program
#   tools/deps.sh run     - build and show it (a virtual display when there is none)
#   tools/deps.sh test    - build and run every test
#   tools/deps.sh fuzz    - build and run the fuzz targets (fuzz/run.sh)
#   tools/deps.sh windows - cross-build the Windows program and test the
#                           shipped 32-bit one under Wine (tools/test-windows.sh)
#   tools/deps.sh release - make the release packages (tools/release.sh)
set -euo pipefail
. "$(dirname "$0")/apt-source.sh"

# The MinGW-w64 C compilers build the small Windows program the Linux one
# carries to start containers through Wine (os/posix/exact_line_starter.c);
# its C++ compiler and zlib the container program (container/).
build=(cmake g++ make pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev liblitehtml-dev libarchive-dev libdeflate-dev liblzma-dev
       libgl1-mesa-dri fonts-dejavu-core gcc-mingw-w64-x86-64-win32 gcc-mingw-w64-i686-win32
       zlib1g-dev g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 libz-mingw-w64-dev)
run=("${build[@]}" xvfb xdotool x11-utils imagemagick)
# MinGW-w64 with the win32 thread model (no pthread DLL). The 32-bit program
# runs under 32-bit Wine, whose loader this kernel (no 32-bit support) runs
# through qemu's user-mode emulation; see windows_runtime below.
# locales: the tests make a Russian locale of their own with localedef.
windows=(cmake make g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 libz-mingw-w64-dev googletest wine
         wine64 wine32:i386 fonts-wine xvfb qemu-user locales)
test=("${run[@]}" googletest libgtest-dev dbus dbus-x11 at-spi2-core python3-pyatspi
      liblnk-utils libimage-exiftool-perl clang-format clang-tidy 7zip zip nsis desktop-file-utils
      xclip libxtst-dev
      "${windows[@]}")
fuzz=("${build[@]}" clang libclang-rt-14-dev liblnk-utils)
# tools/release.sh: the Debian package's dependencies read off its programs,
# its check, and the Windows zip.
release=("${build[@]}" dpkg-dev lintian zip)

case "${1:-build}" in
  build) wanted=("${build[@]}") ;;
  run) wanted=("${run[@]}") ;;
  test) wanted=("${test[@]}") ;;
  fuzz) wanted=("${fuzz[@]}") ;;
  windows) wanted=("${windows[@]}") ;;
  release) wanted=("${release[@]}") ;;
  *) echo "usage: $0 build|run|test|fuzz|windows|release" >&2; exit 2 ;;
esac

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"
}

# qemu-user before 8 cannot start 32-bit Wine ("failed to map the shared
# user data"); Debian 12 has a current one in its backports suite, which is
# added at a low priority so that nothing else is taken from it.
backports_sources() {
  [ "$codename" = bookworm ] || return 0
  local list=/etc/apt/sources.list.d/pelgar-backports.sources
  local pin=/etc/apt/preferences.d/pelgar-backports
  [ -f "$list" ] && [ -f "$pin" ] && return 0
  # The archive the machine already uses for bookworm serves its backports.
  local uri
  uri=$(apt_archive_uri bookworm) || {
    echo "No apt source for bookworm's main component: cannot add its backports suite." >&2
    exit 1
  }
  printf '%s\n' 'Types: deb' "URIs: $uri" 'Suites: bookworm-backports' \
    'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
    "${sudo[@]}" tee "$list" >/dev/null
  printf '%s\n' 'Package: *' 'Pin: release n=bookworm-backports' 'Pin-Priority: 100' |
    "${sudo[@]}" tee "$pin" >/dev/null
}

missing=()
for p in "${wanted[@]}"; do
  case "$p" in
    qemu-user)
      if ! installed qemu-user || dpkg --compare-versions \
          "$(dpkg-query -W -f='${Version}' qemu-user)" lt 1:8; then
        if [ "$codename" = bookworm ]; then missing+=(qemu-user/bookworm-backports)
        else missing+=(qemu-user); fi
      fi ;;
    *) installed "$p" || missing+=("$p") ;;
  esac
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [[ " ${missing[*]} " == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  if [[ " ${missing[*]} " == *bookworm-backports* ]]; then backports_sources; fi
  # Another apt may hold the lock for a while (a parallel set-up): wait for it.
  apt=("${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600)
  "${apt[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

# 32-bit ELF programs (Wine's 32-bit loader) start through qemu: the
# binfmt_misc entry is lost at every boot, so it is checked on every run.
# Flags: O (open the binary for qemu), P (keep argv[0]; the interpreter is
# Debian's wrapper for that), F (resolve the interpreter now, so that it
# works inside any mount namespace).
windows_runtime() {
  local dir=/proc/sys/fs/binfmt_misc
  local interpreter=/usr/libexec/qemu-binfmt/i386-binfmt-P
  [ -f "$dir/register" ] || "${sudo[@]}" mount -t binfmt_misc binfmt_misc "$dir"
  if [ -f "$dir/qemu-i386" ]; then
    if grep -qx enabled "$dir/qemu-i386" && grep -qx "interpreter $interpreter" "$dir/qemu-i386" &&
        grep -qx 'flags: POF' "$dir/qemu-i386"; then
      return 0
    fi
    echo -1 | "${sudo[@]}" tee "$dir/qemu-i386" >/dev/null
  fi
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":qemu-i386:M::$magic:$mask:$interpreter:OPF" | "${sudo[@]}" tee "$dir/register" >/dev/null
}
case "${1:-build}" in test | windows) windows_runtime ;; esac
