# What the shell test scripts share, sourced once their arguments are read:
# a work folder removed at the end (kept, and named, with KEEP=1), failures
# counted rather than stopping at the first, and paths as Wine's programs
# see them (Z:\ is the root).
work=$(mktemp -d)
[ -n "${KEEP:-}" ] && echo "work: $work"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# The Linux build's pelgar-pack (in folder $1) as $pack; the test skipped
# (77) when that build has none.
use_pelgar_pack() {
  pack=$1/pelgar-pack
  [ -x "$pack" ] && return 0
  echo "No pelgar-pack in $1: build the dev preset first."
  exit 77
}
