#!/usr/bin/env bash
# Runs a command with a display and a session bus of its own.  When no
# display can be opened, a virtual one (Xvfb) is started for the command and
# stopped after it.
set -uo pipefail

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  echo "No display: starting a virtual one (Xvfb)." >&2
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null; rm -f "$fdfile"' EXIT
  for _ in $(seq 200); do [ -s "$fdfile" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$fdfile")"
fi
# The accessibility bus that the window tests read hangs off the session bus.
dbus-run-session -- "$@" 2> >(grep -vE 'Failed to set fd limit|^dbus-daemon\[|SpiRegistry daemon|X connection to' >&2)
