#!/usr/bin/python3
"""A device that outruns the program for a while loses nothing and raises no alarm.

Runs the binary under Xvfb with openbox, COM1 mapped to a pseudo-terminal,
opens the port with a click and writes a burst of numbered lines into the
other end as fast as the pseudo-terminal takes them (100 MB by default, far
more than the receive buffer holds between two ticks). The program stops
reading while its buffer is full and the kernel holds the rest, so no byte
is lost; then:

  - every line is in the incoming area, in order (read back over AT-SPI in
    pieces, as a screen reader reads it; each CR LF is one line break);
  - the error label reads "No errors" and Send stays enabled, during the
    burst and after it.

Usage: PYTHONPATH=. dbus-run-session -- tests/e2e/burst_e2e.py path/to/tervane [megabytes]
"""

import os
import sys
import threading
import time

import dbus  # Debian's python3-dbus
from harness import (
    OPEN_CONNECTION, Failure, Program, drive, port_map, wait_for)

LINE = 50  # bytes a line, CR LF included
CHUNK = 64 * 1024
PIECE = 4 << 20  # characters read back over AT-SPI at a time


def burst(megabytes):
    """Numbered lines ending in CR LF, each different from every other."""
    count = int(megabytes * 1e6) // LINE
    filler = "-" * (LINE - 2 - 12)
    return "".join("L%010d %s\r\n" % (n, filler) for n in range(count)).encode()


def feed(master, data, done):
    view = memoryview(data)
    while view:
        view = view[os.write(master, view[:CHUNK]):]
    done.set()


def main(session, binary, megabytes):
    a11y = session.accessibility()
    device = session.pseudo_terminal()
    program = Program(session, binary, port_map(device.slave_path))

    def status():
        return a11y.status().get("Last error")

    wait_for("the first tick", lambda: status() == "No errors")
    program.click(OPEN_CONNECTION)
    a11y.shows("Serial port currently open on COM1")
    device.close_slave()
    area = wait_for("the incoming area over AT-SPI", a11y.multi_line_text)

    data = burst(megabytes)
    expected = data.decode().replace("\r\n", "\n")
    done = threading.Event()
    writer = threading.Thread(target=feed, args=(device.master, data, done))
    writer.start()
    # Look at the status while the burst is still going in.
    while not done.is_set():
        try:
            seen = status()
        except dbus.DBusException:
            seen = None  # busy past the call's timeout: look again
        if seen not in (None, "No errors"):
            raise Failure(f"the error label read {seen!r} during the burst")
        time.sleep(0.2)
    writer.join()

    def all_there():
        if program.app.poll() is not None:
            raise Failure(f"the program ended with status {program.app.returncode}")
        try:
            return int(area.GetCharacterCount(timeout=10)) >= len(expected)
        except dbus.DBusException:
            return False

    wait_for("the whole burst in the incoming area", all_there, timeout=120, interval=0.2)
    count = int(area.GetCharacterCount(timeout=10))
    if count != len(expected):
        raise Failure(f"the area holds {count} characters, {len(expected)} were sent")
    for start in range(0, count, PIECE):
        end = min(count, start + PIECE)
        got = str(area.GetText(start, end, timeout=30))
        if got != expected[start:end]:
            first = next(i for i, (a, b) in enumerate(zip(got, expected[start:end])) if a != b)
            line = expected.count("\n", 0, start + first)
            raise Failure(f"line {line} differs: {got[first:first + 60]!r}")

    if status() != "No errors":
        raise Failure(f"the error label reads {status()!r} after the burst")
    if not a11y.button_enabled("Send"):
        raise Failure("Send is disabled after a burst that lost nothing")
    program.close_window(timeout=30)
    print(f"burst e2e: {count} characters, {expected.count(chr(10))} lines, no errors")
    return 0


if __name__ == "__main__":
    sys.exit(drive(main, sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 100.0))
