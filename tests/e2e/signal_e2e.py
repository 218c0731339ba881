#!/usr/bin/python3
"""The program ended by a signal leaves its port as closing the window does.

Runs the binary under Xvfb with openbox (see harness/), COM1 a
pseudo-terminal that only the program holds once it is open.

  - SIGTERM, SIGINT and SIGHUP, each sent to a program with the port open:
    the program ends with status 0, the pseudo-terminal's settings are the
    ones it had before and its lock is free.
  - SIGKILL cannot be handled: the lock dies with the program, no exclusive
    mark is left (on a pseudo-terminal it would outlive the program and lock
    every ordinary user out while the master is open), and the next program
    opens the port.

Usage: PYTHONPATH=. dbus-run-session -- tests/e2e/signal_e2e.py path/to/tervane
"""

import errno
import fcntl
import os
import signal
import struct
import sys
import termios

from harness import (
    OPEN_CONNECTION, Failure, Program, drive, port_map)

TIOCGEXCL = 0x80045440


def marked_exclusive(path):
    """Whether the device carries TIOCEXCL; a non-root open is refused by it."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError as e:
        if e.errno == errno.EBUSY:
            return True
        raise
    try:
        return struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, b"\0" * 4))[0] != 0
    finally:
        os.close(fd)


def lock_free(path):
    fd = os.open(path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(fd)


def main(session, binary):
    a11y = session.accessibility()

    def open_port(device):
        program = Program(session, binary, port_map(device.slave_path))
        program.click(OPEN_CONNECTION)
        a11y.shows("Serial port currently open on COM1", "No errors")
        if lock_free(device.slave_path):
            raise Failure("the open port is not locked")
        if marked_exclusive(device.slave_path):
            raise Failure("the open pseudo-terminal is marked exclusive")
        return program

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        device = session.pseudo_terminal()
        before = termios.tcgetattr(device.master)
        program = open_port(device)
        device.close_slave()
        os.kill(program.pid, sig)
        status = program.app.wait(timeout=10)
        name = signal.Signals(sig).name
        if status != 0:
            program.log.seek(0)
            raise Failure(f"after {name} the program ended with {status}: "
                          f"{program.log.read()}")
        if not lock_free(device.slave_path):
            raise Failure(f"after {name} the device is still locked")
        if termios.tcgetattr(device.master) != before:
            raise Failure(f"after {name} the device's settings were not restored")

    device = session.pseudo_terminal()
    program = open_port(device)
    device.close_slave()
    program.app.kill()
    program.app.wait(timeout=10)
    if marked_exclusive(device.slave_path):
        raise Failure("after SIGKILL the pseudo-terminal is marked exclusive")
    if not lock_free(device.slave_path):
        raise Failure("after SIGKILL the device is still locked")
    open_port(device).close_window()
    print("signal e2e: passed")
    return 0


if __name__ == "__main__":
    sys.exit(drive(main, sys.argv[1]))
