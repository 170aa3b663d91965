#!/bin/sh
# make-container.sh <stub> <content folder> <output>: builds one container.
set -eu
stub=$1 content=$2 out=$3
tmp="$out.tmp"
cp "$stub" "$tmp"
tar -czf - -C "$content" --sort=name --owner=0 --group=0 --mtime=@0 . >>"$tmp"
chmod 755 "$tmp"
mv "$tmp" "$out"
