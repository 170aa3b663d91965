#!/usr/bin/env bash
# tools/fresh-root.sh [command inside the root]
# PELGAR_FRESH_ROOT_FILES="FILE ..." copies those files into the root's /root.
# Proves the README's two commands on a fresh Debian 12 machine: makes a
# minimal Debian 12 root (debootstrap --variant=minbase) from the machine's
# own apt sources, clones the commit checked out here into /root/p inside it
# (root's home, as a root user would) and runs there, as root and with no
# display, tools/demo.sh (the demo walk) and then tools/test.sh. Nothing of
# this machine's but the kernel and its apt settings reaches the run. The
# root is unmounted and removed whatever happens.
#
# The minimal root is kept as a tarball in /var/cache/pelgar-fresh-root to
# save its 20 s (PELGAR_FRESH_ROOT_CACHE=0: made anew and not kept); the
# cache holds debootstrap's result only, before anything of the project's.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/apt-source.sh
[ "$(id -u)" -eq 0 ] || { echo "tools/fresh-root.sh makes a root file system: run it as root." >&2; exit 2; }

started=$SECONDS
phase() { printf '\n== %s (%d s)\n' "$1" $((SECONDS - started)); }

commit=$(git rev-parse HEAD)
uri=$(apt_archive_uri bookworm) || { echo "No apt source for Debian 12 (bookworm) main on this machine." >&2; exit 2; }
if ! command -v debootstrap >/dev/null; then
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq debootstrap >/dev/null
fi

root=$(mktemp -d /var/tmp/pelgar-fresh-root.XXXXXX)
cleanup() {
  local status=$?
  # What the run left going (a session bus, a display, Wine's server) holds
  # the mounts: every process whose root is this one is ended first.
  local p
  for _ in 1 2 3; do
    local left=()
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && left+=("${p#/proc/}")
    done
    [ ${#left[@]} -eq 0 ] && break
    kill -KILL "${left[@]}" 2>/dev/null || true
    sleep 0.5
  done
  umount -R "$root/proc" "$root/sys" "$root/dev" 2>/dev/null ||
    umount -R -l "$root/proc" "$root/sys" "$root/dev" 2>/dev/null || true
  if findmnt -rn -o TARGET | grep -q "^$root/"; then
    echo "fresh-root: $root is still mounted; left in place" >&2
  else
    rm -rf --one-file-system "$root"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

phase "Debian 12 minimal root from $uri"
cache_dir=/var/cache/pelgar-fresh-root
cache="$cache_dir/bookworm-minbase-$(printf '%s' "$uri" | md5sum | cut -c1-12).tar"
if [ "${PELGAR_FRESH_ROOT_CACHE:-1}" != 0 ] && [ -f "$cache" ]; then
  echo "from the cache $cache"
  tar -C "$root" --numeric-owner -xf "$cache"
else
  debootstrap --variant=minbase bookworm "$root" "$uri" >"$root.debootstrap.log" 2>&1 || {
    tail -n 20 "$root.debootstrap.log" >&2
    rm -f "$root.debootstrap.log"
    exit 1
  }
  rm -f "$root.debootstrap.log"
  if [ "${PELGAR_FRESH_ROOT_CACHE:-1}" != 0 ]; then
    mkdir -p "$cache_dir"
    tar -C "$root" --numeric-owner -cf "$cache.partial" . && mv "$cache.partial" "$cache"
  fi
fi

chmod 755 "$root"  # its "/", made by mktemp: apt's own user and nobody must get in

# The machine's apt settings, so that the root takes packages from where
# this machine does; what the project itself adds (its backports source and
# pin) is left out, since tools/deps.sh must add it there on its own. The
# cache is made and read with numeric owners: apt's own user has another id
# in the root than here.
for d in apt.conf.d preferences.d sources.list.d trusted.gpg.d; do
  mkdir -p "$root/etc/apt/$d"
  for f in /etc/apt/"$d"/*; do
    case "$(basename "$f")" in pelgar-*) continue ;; esac
    if [ -f "$f" ]; then cp "$f" "$root/etc/apt/$d/"; fi
  done
done
rm -f "$root/etc/apt/sources.list"  # debootstrap's own, in place of the machine's
if [ -f /etc/apt/sources.list ]; then cp /etc/apt/sources.list "$root/etc/apt/"; fi
# Keyrings that the sources name and the root does not have.
apt_source_files | xargs -r grep -hoiE '(signed-by[:=][[:space:]]*)/[^] ,]+' |
  sed -E 's/^[^/]*//' | sort -u | while read -r key; do
    if [ -f "$key" ] && [ ! -e "$root$key" ]; then
      mkdir -p "$root$(dirname "$key")" && cp "$key" "$root$key"
    fi
  done
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"

# Wine's 32-bit loader starts through qemu, registered with the kernel by
# tools/deps.sh; the kernel's table is shared with this machine, so in CI a
# registration of this machine's is removed first: the root's own qemu must
# be installed and registered by the run (tools/deps.sh registers it anew on
# its next run here).
if [ "${CI:-}" = true ] && [ -f /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
  echo -1 >/proc/sys/fs/binfmt_misc/qemu-i386
fi

phase "clone of $commit into /root/p"
git clone -q --no-local --no-checkout "$PWD" "$root/root/p"
git -C "$root/root/p" checkout -q --detach "$commit"
# Files of this machine's the run is to use (PELGAR_FRESH_ROOT_FILES, a
# list of paths), into /root beside the clone.
for file in ${PELGAR_FRESH_ROOT_FILES:-}; do cp "$file" "$root/root/"; done

# In the background, waited for: a signal to this script is then taken at
# once, and the clean-up ends what runs inside.
inside() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" CI="${CI:-}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/p && $1" &
  wait $!
}

if [ $# -gt 0 ]; then
  phase "$*"
  inside "$*"
  exit
fi

phase "README, first command: tools/demo.sh (no display: the demo walk)"
inside 'tools/demo.sh'
# The walk must have ended with its screenshots and the installed tree.
walk="$root/root/p/build/release/demo-walk"
for shot in 1-language 2-welcome 3-browse 4-ready 5-finished; do
  [ -s "$walk/screenshots/$shot.png" ] || { echo "the demo walk left no screenshot $shot.png" >&2; exit 1; }
done
[ -n "$(find "$walk/installed" -mindepth 2 -type f -print -quit)" ] ||
  { echo "the demo walk installed nothing into $walk/installed" >&2; exit 1; }

phase "README, second command: tools/test.sh"
inside 'tools/test.sh'

phase "both README commands passed in a fresh Debian 12 root"
