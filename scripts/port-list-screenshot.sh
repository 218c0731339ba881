#!/usr/bin/env bash
# Takes the README's picture of the open Port list with an item's tooltip:
# the program runs on a virtual X server under openbox with no port mapped,
# the script opens the Port list, rests the pointer on COM1 until its tooltip
# shows, and saves the part of the screen with the window, the list and the
# tooltip.
#
#   scripts/port-list-screenshot.sh [path/to/tervane] [output.png]
#
# Defaults: build/tervane and docs/port-list.png. No connection is opened:
# the tooltips only look at the device nodes and sysfs, so the picture shows
# what this machine has behind COM1.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$root/build/tervane}")
out=$(realpath -m "${2:-$root/docs/port-list.png}")
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1200x24 -dpi 96 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"

openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

for n in $(seq 1 16); do unset "TERVANE_COM$n"; done
export QT_QPA_PLATFORM=xcb QT_FONT_DPI=96
"$binary" &
pids+=($!)

window=$(timeout 10 xdotool search --sync --onlyvisible --name '^Tervane$' | head -n1)
xdotool windowactivate --sync "$window" 2>/dev/null || true
sleep 0.5

# The Port list, at its centre in pixels (15 twips a pixel); the open list
# shows its current item, COM1, over the closed one, so the pointer rests on
# it and a small move makes it the hovered item.
xdotool mousemove --window "$window" 141 39 click 1
sleep 0.5
xdotool mousemove --window "$window" 143 41
sleep 0.2
xdotool mousemove --window "$window" 145 42
sleep 1.5 # the tooltip's delay

eval "$(xdotool getwindowgeometry --shell "$window")"
mkdir -p "$(dirname "$out")"
# The window's frame, its left part and what opened below it.
import -window root -crop "560x430+$((X - 8))+$((Y - 40))" +repage "$out"
echo "saved $out"
