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
# shellcheck source=scripts/virtual-display.sh
. "$root/scripts/virtual-display.sh"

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
