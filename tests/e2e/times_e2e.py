#!/usr/bin/python3
"""The time of each line, in the real program.

With "Show Times" chosen from the incoming area's context menu, two lines the
device writes 300 ms apart are copied each after its time, HH:MM:SS.mmm, the
times 300 ms apart (within what the machine's scheduling allows) and not a
multiple of the 250 ms tick; without it they copy as they came.

Usage: PYTHONPATH=. dbus-run-session -- tests/e2e/times_e2e.py path/to/tervane
"""

import os
import re
import sys
import time

from harness import INCOMING, OPEN_CONNECTION, Failure, Program, drive, port_map, wait_for

SHOW_TIMES = 8  # its place among the context menu's items
TIMED = re.compile(r"^(\d\d):(\d\d):(\d\d)\.(\d{3}) (.*)$")


def ms_of_day(match):
    h, m, s, ms = (int(g) for g in match.groups()[:4])
    return ((h * 60 + m) * 60 + s) * 1000 + ms


def body(session, binary):
    a11y = session.accessibility()
    device = session.pseudo_terminal()
    program = Program(session, binary, port_map(device.slave_path))
    program.click(OPEN_CONNECTION)
    a11y.shows("Serial port currently open on COM1")

    os.write(device.master, b"first line\r\n")
    time.sleep(0.3)
    os.write(device.master, b"second line\r\n")
    wait_for("both lines", lambda: program.copy_received().endswith("second line\n"))
    plain = program.copy_received()
    if plain != "first line\nsecond line\n":
        raise Failure(f"copied without times as {plain!r}")

    # Text selected and on the clipboard: Copy, Paste, Select All, Find...,
    # Clear, Save As... and Show escape codes are all enabled before it.
    program.context_menu(INCOMING, SHOW_TIMES)
    time.sleep(0.3)
    lines = [line for line in program.copy_received().split("\n") if line]
    matches = [TIMED.match(line) for line in lines]
    if len(lines) != 2 or not all(matches) or [m.group(5) for m in matches] != [
            "first line", "second line"]:
        raise Failure(f"copied with times as {lines!r}")
    apart = ms_of_day(matches[1]) - ms_of_day(matches[0])
    # Times taken at the tick would be 250 or 500 ms apart.
    if not 260 <= apart <= 420:
        raise Failure(f"the lines written 300 ms apart show {apart} ms apart: {lines!r}")
    program.close_window()
    print(f"times e2e: 1 passed, 0 failed (lines {apart} ms apart)")
    return 0


if __name__ == "__main__":
    sys.exit(drive(body, sys.argv[1]))
