#!/usr/bin/env bash
# Takes a picture of the main window in use, for the README: the program runs
# on a virtual X server under openbox, with COM1 on a pseudo-terminal pair;
# the script opens the connection, sends a command, answers it from the other
# end of the pair and saves the window, frame included.
#
#   scripts/screenshot.sh [path/to/tervane] [output.png] [dpi]
#
# Defaults: build/tervane, docs/screenshot.png and 96 dpi, which Qt is given
# as QT_FONT_DPI, as a desktop's text scaling would set it. Only the 96 dpi
# picture belongs in the tree (the README shows it); take the others into a
# build directory:
#
#   scripts/screenshot.sh build/tervane build/shots/screenshot-144.png 144
#
# Every other COM port is mapped to a missing path, so no real serial device
# is touched. The device answers with a colour log; the answer can be changed by TERVANE_SCREENSHOT_TEXT
# (a printf format, so \t, \r\n and \001 work), e.g. to look at tabs or
# control characters. With TERVANE_SCREENSHOT_MENU set, the picture shows the
# incoming area's context menu open.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$root/build/tervane}")
out=$(realpath -m "${2:-$root/docs/screenshot.png}")
dpi=${3:-96}
# shellcheck source=scripts/virtual-display.sh
. "$root/scripts/virtual-display.sh"
socat pty,raw,echo=0,link="$work/ttyA" pty,raw,echo=0,link="$work/ttyB" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/ttyA" ] && [ -e "$work/ttyB" ] && break; sleep 0.05; done

export TERVANE_COM1="$work/ttyA"
for n in $(seq 2 16); do export "TERVANE_COM$n=/nonexistent/ttyX$n"; done
export QT_QPA_PLATFORM=xcb QT_FONT_DPI="$dpi"
"$binary" &
pids+=($!)

window=$(timeout 10 xdotool search --sync --onlyvisible --name '^Tervane$' | head -n1)
xdotool windowactivate --sync "$window" 2>/dev/null || true
sleep 0.5

# Points on the controls, given in pixels at 96 dpi (15 twips a pixel) and
# scaled to the screen's, and by QT_SCALE_FACTOR when it is set.
scale=$(awk -v d="$dpi" -v f="${QT_SCALE_FACTOR:-1}" 'BEGIN { print d * f / 96 }')
click() {
  xdotool mousemove --window "$window" \
    "$(awk -v p="$1" -v s="$scale" 'BEGIN { printf "%d", p * s }')" \
    "$(awk -v p="$2" -v s="$scale" 'BEGIN { printf "%d", p * s }')" click 1
  sleep 0.2
}
click 505 146                    # Open Connection
click 302 182                    # the command box
xdotool type --delay 20 "AT+VERSION"
click 640 182                    # Send
cat "$work/ttyB" >/dev/null &    # the device reads what is sent
pids+=($!)
# shellcheck disable=SC2059 # the text is a format on purpose
# The default answer is a firmware's colour log.
log='Tervane demo device, firmware 1.4.2\r\n'
log+='\033[0;32mI (312) boot: 2nd stage bootloader, chip revision 3\033[0m\r\n'
log+='\033[0;32mI (318) cpu_start: Pro cpu up.\033[0m\r\n'
log+='\033[0;33mW (402) wifi: no AP found, retrying in 5 s\033[0m\r\n'
log+='\033[0;31mE (512) sensor: i2c read timeout at 0x48\033[0m\r\n'
log+='\033[1;36m[app]\033[0m ready: \033[38;5;208m256 colours\033[0m, '
log+='\033[38;2;120;60;200m24-bit colour\033[0m, \033[44;97m a background \033[0m\r\nOK\r\n'
printf "${TERVANE_SCREENSHOT_TEXT:-$log}" >"$work/ttyB"
xdotool mousemove 1590 1190      # keep the pointer off the window
sleep 0.8                        # a few ticks

mkdir -p "$(dirname "$out")"
if [ -n "${TERVANE_SCREENSHOT_MENU:-}" ]; then
  # The incoming area's context menu open over it: a window of its own, so
  # the screen is taken and cut to the main window.
  xdotool mousemove --window "$window" \
    "$(awk -v s="$scale" 'BEGIN { printf "%d", 200 * s }')" \
    "$(awk -v s="$scale" 'BEGIN { printf "%d", 300 * s }')" click 3
  sleep 0.5
  geometry=$(xwininfo -id "$window")
  x=$(awk '/Absolute upper-left X/ { print $4 }' <<<"$geometry")
  y=$(awk '/Absolute upper-left Y/ { print $4 }' <<<"$geometry")
  width=$(awk '/Width:/ { print $2 }' <<<"$geometry")
  height=$(awk '/Height:/ { print $2 }' <<<"$geometry")
  import -window root -crop "${width}x${height}+${x}+${y}" +repage "$out"
else
  import -window "$window" -frame "$out"
fi
echo "saved $out"
