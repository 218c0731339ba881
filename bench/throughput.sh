#!/usr/bin/env bash
# The whole program measured under a virtual X display: start-up time,
# throughput from a pseudo-terminal fed as fast as it takes data (with a
# plain `cat` of it as the floor), CPU per MB, and idle CPU with the port
# open. See throughput.py for how each is taken.
#
# Usage: bench/throughput.sh [build directory, default build]
#   TERVANE_BENCH_FEED_MB  megabytes fed (default 100)
#   TERVANE_BENCH_IDLE_S   seconds of idle measured (default 10)
# Each feed runs twice: as the program starts, and again with Show Times on.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
binary=$build/tervane
[ -x "$binary" ] || { echo "no program at $binary: build it first" >&2; exit 1; }
# Debian's python3, for its D-Bus module; its own D-Bus session, so the
# accessibility bus is ours alone. The harness (harness/) is imported from the
# top of the tree; -B leaves no compiled copy of it there.
export PYTHONPATH="$here/..${PYTHONPATH:+:$PYTHONPATH}"
exec dbus-run-session -- /usr/bin/python3 -B "$here/throughput.py" "$binary" \
  "${TERVANE_BENCH_FEED_MB:-100}" "${TERVANE_BENCH_IDLE_S:-10}"
