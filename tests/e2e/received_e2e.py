#!/usr/bin/python3
"""What the device sends and the user pastes, in the real program.

  - Toolkit options on the command line are not taken: started as
    `tervane -qwindowtitle X -style windows -platform offscreen`, the window
    still opens on the display under its own caption.
  - A colour log arrives: the incoming area copies it without its colour
    codes, and every other escape as it came.
  - A pasted command longer than a line edit takes by default (32 767
    characters) is sent whole.
  - 2 MB of random bytes arrive: the program writes nothing to its standard
    output or error, from start to close.

Usage: PYTHONPATH=. dbus-run-session -- tests/e2e/received_e2e.py path/to/tervane
"""

import os
import random
import subprocess
import sys
import time

from harness import (
    COMMAND_BOX, OPEN_CONNECTION, SEND, Failure, Program, drive, port_map, read_until, wait_for)

COLOUR_LOG = (b"\x1b[0;32mI (312) cpu_start: Pro cpu up.\x1b[0m\r\n"
              b"\x1b[0;31mE (412) wifi: no AP\x1b[0m \x1b[38;5;208mx\x1b[38;2;1;2;3my\x1b[0m\r\n"
              b"\x1b[2Jcleared\x1b[31\r\n")
COLOUR_SHOWN = ("I (312) cpu_start: Pro cpu up.\nE (412) wifi: no AP xy\n"
                "\x1b[2Jcleared\x1b[31\n")


def body(session, binary):
    a11y = session.accessibility()
    device = session.pseudo_terminal()
    # Found by its caption, on this display: neither option was taken.
    program = Program(session, binary, port_map(device.slave_path),
                      args=["-qwindowtitle", "X", "-style", "windows", "-platform", "offscreen"])
    program.click(OPEN_CONNECTION)
    a11y.shows("Serial port currently open on COM1")

    os.write(device.master, COLOUR_LOG)
    time.sleep(0.8)
    copied = program.copy_received()
    if copied != COLOUR_SHOWN:
        raise Failure(f"the colour log copied as {copied!r}, not {COLOUR_SHOWN!r}")

    command = "".join(f"{i}," for i in range(12000))  # 63 k characters
    subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=command, text=True,
                   env=session.env, check=True, timeout=5)
    wait_for("the clipboard set", lambda: program.clipboard() == command)
    program.click(COMMAND_BOX)
    program.key("ctrl+a")
    program.key("ctrl+v")
    time.sleep(0.5)
    program.click(SEND)
    sent = read_until(device.master, b"\r\n", timeout=10)
    if sent != (command + "\r\n").encode():
        raise Failure(f"sent {len(sent)} bytes for a command of {len(command)} characters: "
                      f"{sent[:40]!r}...{sent[-40:]!r}")

    noise = random.Random(13).randbytes(2 << 20)
    for at in range(0, len(noise), 1 << 16):
        os.write(device.master, noise[at:at + (1 << 16)])
    time.sleep(3)  # a dozen ticks: all of it taken and drawn
    program.close_window()
    if program.output():
        raise Failure(f"the program wrote to its output: {program.output()[:2000]!r}")
    print("received e2e: 1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(drive(body, sys.argv[1]))
