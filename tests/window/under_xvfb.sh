#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, so that Qt's xcb platform
# (and with it QT_FONT_DPI) applies; the server picks a free display number,
# so several of these run side by side.
#
#   under_xvfb.sh command [args...]
set -euo pipefail

work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
server=$!
cleanup() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
export QT_QPA_PLATFORM=xcb
"$@"
