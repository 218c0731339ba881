#!/usr/bin/python3
"""Reading back and copying while the device keeps talking, in the real program.

A thread writes numbered lines to COM1 (a pseudo-terminal) all along, a few
every tick. The user scrolls the incoming area back with the mouse wheel and
double-clicks a line (each line is one long word, so the double-click
selects the whole line). Then, ticks later, with the text still streaming:

  - Ctrl+C copies that same line: the selection survived the ticks;
  - a second double-click at the same point selects the same line: the view
    stayed where the user put it;
  - that line is far behind the newest one;
  - after Ctrl+End the view follows the newest text again: a double-click on
    the last line in view selects one of the lines sent last.

Usage: PYTHONPATH=. dbus-run-session -- tests/e2e/reading_e2e.py path/to/tervane
"""

import os
import subprocess
import sys
import threading
import time

from harness import (
    INCOMING, OPEN_CONNECTION, Failure, Program, drive, port_map, run, wait_for)

# Points in the incoming area at 96 dpi: its text starts at (14, 208) in the
# window; a line of the dialog font is well over 10 pixels high.
UPPER_LINE = (60, 240)
LAST_LINE = (60, 390)


def line(n):
    return f"L{n:07d}_" + "x" * 24


class Device(threading.Thread):
    """Writes numbered lines to the master side until stopped."""

    def __init__(self, master):
        super().__init__(daemon=True)
        self.master = master
        self.sent = 0
        self.running = True

    def run(self):
        while self.running:
            text = "".join(line(self.sent + i) + "\r\n" for i in range(4))
            os.write(self.master, text.encode())
            self.sent += 4
            time.sleep(0.05)


def main(session, binary):
    env = session.env
    a11y = session.accessibility()
    device_thread = None
    try:
        device = session.pseudo_terminal()
        program = Program(session, binary, port_map(device.slave_path))
        window = program.window

        program.click(OPEN_CONNECTION)
        a11y.shows("Serial port currently open on COM1")
        device.close_slave()
        device_thread = Device(device.master)
        device_thread.start()
        wait_for("a few hundred lines", lambda: device_thread.sent > 300)

        def set_clipboard(text):
            subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=text, text=True,
                           env=env, check=True, timeout=5)
            wait_for("the clipboard set", lambda: program.clipboard() == text)

        def double_click(point):
            run("xdotool", "mousemove", "--window", window, str(point[0]), str(point[1]),
                "click", "--repeat", "2", "--delay", "60", "1", env=env)
            time.sleep(0.1)

        def copied():
            set_clipboard("nothing")
            program.key("ctrl+c")
            time.sleep(0.3)
            return program.clipboard()

        # Scroll back a good way with the wheel (button 4 turns it up).
        run("xdotool", "mousemove", "--window", window, str(INCOMING[0]), str(INCOMING[1]),
            "click", "--repeat", "15", "--delay", "30", "4", env=env)
        double_click(UPPER_LINE)
        first = copied()
        if not first.startswith("L") or len(first) != len(line(0)):
            raise Failure(f"the double-click selected {first!r}, not one line")
        number = int(first[1:8])
        if number > device_thread.sent - 100:
            raise Failure(f"line {number} is not far back of line {device_thread.sent}")

        time.sleep(1.5)  # six ticks of streaming text
        again = copied()
        if again != first:
            raise Failure(f"after ticks Ctrl+C copied {again!r}, not the selected {first!r}")
        double_click(UPPER_LINE)
        same = copied()
        if same != first:
            raise Failure(f"the view moved: the same point now holds {same!r}, not {first!r}")

        # Back to the end: the view follows the newest text again.
        program.key("ctrl+End")
        time.sleep(1.0)
        device_thread.running = False
        device_thread.join()
        time.sleep(0.6)  # the last lines arrive
        double_click(LAST_LINE)
        newest = copied()
        if not newest.startswith("L") or int(newest[1:8]) < device_thread.sent - 40:
            raise Failure(f"after Ctrl+End the view shows {newest!r}, far from line "
                          f"{device_thread.sent - 1}")

        program.close_window()
        print("reading e2e: 1 passed, 0 failed")
        return 0
    finally:
        if device_thread:
            device_thread.running = False


if __name__ == "__main__":
    sys.exit(drive(main, sys.argv[1]))
