# Sourced by the screenshot scripts: a scratch directory `work`, a virtual X
# server on a free display (DISPLAY set) with openbox running on it, and a
# list `pids` of what the script started, all ended and removed when the
# script exits. Add the PID of anything else started in the background to
# `pids`.
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A free display: the server picks the number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -dpi 96 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"

openbox >/dev/null 2>&1 &
pids+=($!)
# Until the window manager runs, a window would be shown without its frame.
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
