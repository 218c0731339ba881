#!/usr/bin/python3
"""The real program, used as a person uses it, on a virtual X display.

Runs the binary under Xvfb with openbox, COM1 mapped to a pseudo-terminal and
COM2 to COM16 mapped to missing paths, so no real serial device is touched:

  - the window comes up with the frame hints of a fixed, close-only window;
  - a click on Open Connection opens COM1;
  - a command typed into the command box and sent with a click arrives at the
    other end of the pseudo-terminal, trimmed and with CR LF;
  - lines written at the other end show in the incoming area (read back
    through the clipboard, as a user would copy them, and as a screen reader
    reads them);
  - closing the other end shows "Device disconnected", disables Send, and the
    program then idles instead of spinning;
  - closing the window ends the program.

The status texts and the enabled state of Send are read through the
accessibility bus (AT-SPI), as a screen reader reads them (see harness/).

Usage: PYTHONPATH=. dbus-run-session -- tests/e2e/window_e2e.py path/to/tervane
"""

import os
import re
import sys
import time

from harness import (
    COMMAND_BOX, OPEN_CONNECTION, SEND, WINDOW_SIZE, Failure, Program, cpu_seconds, drive,
    port_map, read_until, run, wait_for)

# _MOTIF_WM_HINTS bits.
MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE = 0x08, 0x10
MWM_DECOR_MINIMIZE, MWM_DECOR_MAXIMIZE = 0x20, 0x40


def main(session, binary):
    env = session.env
    a11y = session.accessibility()

    device = session.pseudo_terminal()
    master = device.master
    program = Program(session, binary, port_map(device.slave_path))
    window = program.window

    # A fixed window offering a close button only.
    geometry = run("xdotool", "getwindowgeometry", window, env=env)
    if "Geometry: %dx%d" % WINDOW_SIZE not in geometry:
        raise Failure(f"client area is not the layout's {WINDOW_SIZE}: {geometry}")
    hints = run("xprop", "-id", window, "_MOTIF_WM_HINTS", env=env)
    _, functions, decorations = (int(v, 16) for v in hints.split("=")[1].split(",")[:3])
    if functions & (MWM_FUNC_MINIMIZE | MWM_FUNC_MAXIMIZE) or \
            decorations & (MWM_DECOR_MINIMIZE | MWM_DECOR_MAXIMIZE):
        raise Failure(f"window offers minimise or maximise: {hints}")

    def allowed_actions():
        out = run("xprop", "-id", window, "_NET_WM_ALLOWED_ACTIONS", env=env, check=False)
        return "_NET_WM_ACTION_CLOSE" in out and out

    actions = wait_for("the window manager's allowed actions", allowed_actions)
    if "MAXIMIZE" in actions or "_NET_WM_ACTION_RESIZE" in actions:
        raise Failure(f"the window manager lets the window be resized: {actions}")

    a11y.shows("Serial port currently closed", "No errors")

    program.click(OPEN_CONNECTION)
    a11y.shows("Serial port currently open on COM1", "No errors")
    device.close_slave()
    if not a11y.button_enabled("Send"):
        raise Failure("Send is disabled with the port open and no error")

    program.click(COMMAND_BOX)
    program.type("  AT+ID 42  ")
    program.click(SEND)
    sent = read_until(master, b"\n")
    if sent != b"AT+ID 42\r\n":
        raise Failure(f"the other end got {sent!r}")

    os.write(master, b"first line\r\nsecond line\rthird\n")
    expected = "first line\nsecond line\nthird\n"
    wait_for(f"{expected!r} in the incoming area",
             lambda: program.copy_received() == expected, interval=0.3)
    # Open Connection left its mark before the text, a line of its own in a copy.
    copied = program.copy_incoming()
    if not re.match(r"COM1 opened 9600,N,8,1 at \d\d:\d\d:\d\d\.\d{3}\nfirst line\n", copied):
        raise Failure(f"no mark of the open before the text: {copied!r}")
    # A screen reader reads the same text from the area.
    read = str(a11y.multi_line_text().GetText(0, -1, timeout=2))
    if read != expected:
        raise Failure(f"the incoming area reads {read!r} over AT-SPI")

    device.close_master()
    a11y.shows("Serial port currently closed", "Device disconnected")
    if a11y.button_enabled("Send"):
        raise Failure("Send is still enabled after the device went away")

    before = cpu_seconds(program.pid)
    time.sleep(2)
    spent = cpu_seconds(program.pid) - before
    if spent > 0.5:
        raise Failure(f"the idle program used {spent:.2f} s of CPU in 2 s")

    program.close_window()
    print("window e2e: 1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(drive(main, sys.argv[1]))
