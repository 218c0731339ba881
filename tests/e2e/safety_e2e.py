#!/usr/bin/python3
"""The real program keeps to itself: it writes no files unless asked, and what a device
sends is only shown.

Runs the binary under Xvfb with openbox (see harness/), with
HOME, the XDG configuration, data, cache and state directories and the
working directory all pointing into empty temporary directories. COM1 is a
pseudo-terminal; COM2 is mapped to a path that does not exist inside the
working directory; the other ports to missing paths elsewhere.

  - The device sends every byte value, terminal escape sequences that would
    set the window title or the clipboard or name a file, and text that a
    shell would run. The text arrives in the incoming area, and nothing else
    happens: the window title and the clipboard stay as they were, no file
    appears, the program starts no other process.
  - Open Connection on COM2 reports the missing device and does not create it.
  - After the window is closed, HOME and the working directory are still
    empty.

Usage: PYTHONPATH=. dbus-run-session -- tests/e2e/safety_e2e.py path/to/tervane
"""

import base64
import os
import subprocess
import sys
import time

from harness import (
    OPEN_CONNECTION, PORT_LIST, Failure, Program, drive, port_map, run, wait_for)


def everything_in(top):
    found = []
    for root, dirs, files in os.walk(top):
        found += [os.path.join(root, name) for name in dirs + files]
    return sorted(found)


def children_of(pid):
    kids = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            kids += f.read().split()
    return kids


def main(session, binary):
    scratch = session.temporary_directory()
    home = os.path.join(scratch, "home")
    cwd = os.path.join(scratch, "cwd")
    for d in (home, cwd):
        os.mkdir(d, 0o700)
    missing_device = os.path.join(cwd, "ttyMissing")
    a11y = session.accessibility()

    device = session.pseudo_terminal()
    program = Program(
        session, binary, port_map(device.slave_path, com2=missing_device),
        extra_env={
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
        },
        cwd=cwd)
    xenv = session.env

    def shows(predicate, what):
        return wait_for(what, lambda: any(predicate(label) for label in a11y.labels()))

    program.click(OPEN_CONNECTION)
    shows(lambda l: l == "Serial port currently open on COM1", "COM1 open")
    device.close_slave()

    # The clipboard holds something of the user's before the device talks.
    subprocess.run(["xclip", "-i", "-selection", "clipboard"], input="the user's",
                   text=True, env=xenv, check=True, timeout=5)
    wait_for("the user's clipboard", lambda: program.clipboard() == "the user's")

    ran = os.path.join(home, "ran")
    hostile = bytes(range(256)) + b"\r\n" + (
        "\x1b]0;Taken over\x07\x1b]2;Taken over\x1b\\"
        f"\x1b]52;c;{base64.b64encode(b'from the device').decode()}\x07"
        "\x1b]8;;file:///etc/passwd\x07link\x1b]8;;\x07"
        "\x1bP$q\x1b\\\x1b[21t\x1b[?1049h\x1b[6n"
        f"$(touch {ran})`touch {ran}`;touch {ran}\r\n"
        "end of the device's text\r\n").encode()
    os.write(device.master, hostile)
    time.sleep(1.5)  # several ticks
    if program.clipboard() != "the user's":
        raise Failure(f"the clipboard changed to {program.clipboard()!r}")
    title = run("xdotool", "getwindowname", program.window, env=xenv).strip()
    if title != "Tervane":
        raise Failure(f"the window title changed to {title!r}")

    shown = wait_for("the device's text in the incoming area",
                     lambda: (text := program.copy_received()) and
                     "end of the device's text" in text and text, interval=0.3)
    if "$(touch " not in shown:
        raise Failure("the shell text is not shown as it came")
    if children_of(program.pid):
        raise Failure(f"the program started processes: {children_of(program.pid)}")

    # COM2: a device path that does not exist is reported, not created.
    program.choose(PORT_LIST, "Down")
    program.click(OPEN_CONNECTION)
    shows(lambda l: l.startswith("2 - No such file or directory") and missing_device in l,
          "the missing COM2 device reported")
    if os.path.lexists(missing_device):
        raise Failure("the missing device was created")

    program.close_window()
    written = everything_in(home) + everything_in(cwd)
    if written:
        raise Failure(f"the program wrote files: {written}")
    print("safety e2e: 1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(drive(main, sys.argv[1]))
