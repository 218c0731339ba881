#!/bin/sh
# Soak test of the real program (not part of make test): a pseudo-terminal
# feeds build/tervane at 256000 baud for a given time, then every byte shown
# is checked against what was sent, and the program's CPU time and peak
# memory are reported. See scripts/soak.py for how.
#
#   scripts/soak.sh [SECONDS]     default: $SOAK_SECONDS, or 600
#   TERVANE_BINARY=path/to/tervane scripts/soak.sh 60
set -eu
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-${SOAK_SECONDS:-600}}
binary=${TERVANE_BINARY:-$here/../build/tervane}
if [ ! -x "$binary" ]; then
  echo "soak: $binary is not built; run make build first" >&2
  exit 2
fi
# The harness (harness/) is imported from the top of the tree; -B leaves no
# compiled copy of it there.
export PYTHONPATH="$here/..${PYTHONPATH:+:$PYTHONPATH}"
exec dbus-run-session -- /usr/bin/python3 -B "$here/soak.py" "$binary" "$seconds"
