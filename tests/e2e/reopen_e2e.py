#!/usr/bin/python3
"""The real program opens a device again by itself when it comes back.

Runs the binary under Xvfb with openbox (see harness/), COM1 mapped to the
link that a `socat pty,raw,echo=0,link=... pty,raw,echo=0,link=...` makes,
the way the README tells to try the program without hardware:

  - Open Connection opens COM1 and text written at socat's other end shows;
  - socat killed outright (SIGKILL: its links are left pointing at nothing)
    shows "Device disconnected; opens again when it returns" in red with Send
    disabled, and the program then sleeps: it uses next to no CPU in ten
    seconds of waiting;
  - a new socat with the same links: the port is open again by itself, "No
    errors", Send enabled, and the text written at the new other end shows
    after what came before;
  - socat ended as a user ends it (SIGTERM: it removes its links first) and
    started again: the same;
  - Close Connection while socat is away ends the wait: a new socat is not
    opened.

Usage: PYTHONPATH=. dbus-run-session -- tests/e2e/reopen_e2e.py path/to/tervane
"""

import os
import shutil
import signal
import subprocess
import sys
import time

from harness import (
    OPEN_CONNECTION, Failure, Program, centre, cpu_seconds, drive, port_map, wait_for)

WAITING = "Device disconnected; opens again when it returns"
# Waiting costs what the window's own 250 ms tick costs: 0.01 s in ten
# seconds where this was written (the kernel counts in hundredths). The bound
# leaves room for a loaded machine and still tells a loop that spins or polls
# the device apart, which would spend tenths of a second or more.
CPU_BOUND = 0.05


class Socat:
    """A socat pair of pseudo-terminals behind two links in `folder`."""

    def __init__(self, session, folder):
        self.session = session
        self.device = os.path.join(folder, "ttyV0")  # the program's end
        self.other = os.path.join(folder, "ttyV1")   # the test's end
        self.program = shutil.which("socat")
        if self.program is None:
            raise Failure("socat is not installed (scripts/install-deps.sh installs it)")
        self.process = None

    def start(self):
        self.process = self.session.start(
            [self.program, f"pty,raw,echo=0,link={self.device}",
             f"pty,raw,echo=0,link={self.other}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("socat's links", lambda: all(
            os.path.exists(p) for p in (self.device, self.other)) or self.process.poll() is not None)
        if self.process.poll() is not None:
            raise Failure("socat did not start")

    def stop(self, sig):
        self.process.send_signal(sig)
        self.process.wait()

    def send(self, data):
        fd = os.open(self.other, os.O_WRONLY | os.O_NOCTTY)
        try:
            os.write(fd, data)
        finally:
            os.close(fd)


def main(session, binary):
    a11y = session.accessibility()
    socat = Socat(session, session.temporary_directory())
    socat.start()
    program = Program(session, binary, port_map(socat.device))

    a11y.shows("Serial port currently closed", "No errors")
    program.click(OPEN_CONNECTION)
    a11y.shows("Serial port currently open on COM1", "No errors")
    # The incoming area shows CR LF as one line break.
    expected = ""

    def shows(line):
        nonlocal expected
        expected += line + "\n"
        wait_for(f"{expected!r} in the incoming area",
                 lambda: program.copy_received() == expected, interval=0.3)

    socat.send(b"first line\r\n")
    shows("first line")

    for way, sig in (("killed", signal.SIGKILL), ("ended", signal.SIGTERM)):
        socat.stop(sig)
        if sig == signal.SIGKILL and not os.path.islink(socat.device):
            raise Failure("a killed socat removed its link")
        a11y.shows("Serial port currently closed", WAITING)
        if a11y.button_enabled("Send"):
            raise Failure(f"Send is enabled while the program waits (socat {way})")
        if way == "killed":
            before = cpu_seconds(program.pid)
            time.sleep(10)
            spent = cpu_seconds(program.pid) - before
            print(f"reopen e2e: {spent:.3f} s of CPU in 10 s of waiting")
            if spent > CPU_BOUND:
                raise Failure(f"the waiting program used {spent:.3f} s of CPU in 10 s")

        socat.start()
        a11y.shows("Serial port currently open on COM1", "No errors")
        if not a11y.button_enabled("Send"):
            raise Failure(f"Send is disabled with the port open again (socat {way})")
        socat.send(f"after socat {way}\r\n".encode())
        shows(f"after socat {way}")

    # Close Connection while socat is away: nothing opens the port any more.
    socat.stop(signal.SIGTERM)
    a11y.shows("Serial port currently closed", WAITING)
    program.click(centre("btnDisconnect"))
    a11y.shows("Serial port currently closed", "No errors")
    socat.start()
    time.sleep(1)
    a11y.shows("Serial port currently closed", "No errors")

    program.close_window()
    print("reopen e2e: passed")
    return 0


if __name__ == "__main__":
    sys.exit(drive(main, sys.argv[1]))
