#!/bin/sh
# A self-extracting container of the demo package.  Told
#   <container> e -o<folder> -y
# it extracts the content carried below the __CONTENT__ line into <folder>
# without asking anything, keeping sub-folders, and ends.
# Exit codes: 0 done, 2 the content could not be extracted, 7 bad command.
usage() {
  echo "usage: $(basename "$0") e -o<folder> -y" >&2
  exit 7
}
command=""
folder=""
for argument in "$@"; do
  case "$argument" in
    e | x) command=$argument ;;
    -o*) folder=${argument#-o} ;;
    -y) ;;
    *) usage ;;
  esac
done
[ -n "$command" ] && [ -n "$folder" ] || usage
[ -d "$folder" ] || mkdir -p -- "$folder" || exit 2
# The content starts on the line after the marker; $0 is this file.
start=$(awk '/^__CONTENT__$/ { print NR + 1; exit }' "$0")
tail -n +"$start" -- "$0" | tar -xzf - -C "$folder" --no-same-owner --no-same-permissions || exit 2
exit 0
__CONTENT__
