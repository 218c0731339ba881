#!/usr/bin/python3
"""Soak run of the real program: a pseudo-terminal feeds it at 256000 baud for
a given time, then every byte it shows is checked against what was sent.

The program runs under Xvfb with openbox (harness/), with
COM1 mapped to a symlink that points at the pseudo-terminal and every other
port mapped to a missing path. 256000 is chosen in the Baud Rate list and
Open Connection clicked, as a user would. The other end then writes numbered
lines (ASCII and multi-byte characters, CR LF endings) paced at 25600 bytes
a second, the rate of 256000 baud with 10 bits a character. At the end the
incoming area is copied with ctrl+a ctrl+c and compared with what was sent,
its line breaks folded as the program shows them.

Reported: bytes sent, bytes expected on screen, bytes shown, the difference,
the program's CPU seconds and its peak resident memory (VmHWM).

Usage: PYTHONPATH=. dbus-run-session -- scripts/soak.py path/to/tervane SECONDS
"""

import os
import re
import sys
import time

from harness import (
    BAUD_LIST, OPEN_CONNECTION, Failure, Program, cpu_seconds, drive, port_map, wait_for)

RATE = 256000 // 10        # bytes a second: 8 data bits, a start and a stop bit
SLICE = 0.01               # seconds between writes


def line(n):
    return f"{n:09d} soak caf\u00e9 \u20ac \U0001F600 0123456789 abcdefghijklmnopqrstuvwxyz\r\n"


def folded(text):
    return re.sub("\r\n?", "\n", text)


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for entry in status:
            if entry.startswith("VmHWM:"):
                return int(entry.split()[1])
    return -1


def main(session, binary, seconds):
    a11y = session.accessibility()

    device = session.pseudo_terminal()
    master = device.master
    os.set_blocking(master, False)
    com1 = os.path.join(session.temporary_directory(), "com1")
    os.symlink(device.slave_path, com1)
    program = Program(session, binary, port_map(com1))
    app = program.app

    # 256000 is the last item of the Baud Rate list.
    program.choose(BAUD_LIST, "End")
    program.click(OPEN_CONNECTION)
    wait_for("COM1 open at 256000 baud", lambda: {
        "Serial port currently open on COM1", "256000,N,8,1"} <= a11y.labels())
    device.close_slave()

    sent = bytearray()
    pending = b""
    number = 0
    cpu_at_start = cpu_seconds(app.pid)
    start = time.monotonic()
    next_report = start + 60
    while True:
        now = time.monotonic()
        if now - start >= seconds:
            break
        due = int((now - start) * RATE) - len(sent)
        while len(pending) < due:
            pending += line(number).encode()
            number += 1
        if due > 0:
            try:
                written = os.write(master, pending[:due])
            except BlockingIOError:
                written = 0
            sent += pending[:written]
            pending = pending[written:]
        if app.poll() is not None:
            raise Failure(f"the program ended during the run (status {app.returncode})")
        if now >= next_report:
            print(f"  {now - start:.0f} s: {len(sent)} bytes sent", flush=True)
            next_report += 60
        time.sleep(SLICE)
    elapsed = time.monotonic() - start
    # Finish the last line so the text ends where a line ends.
    rest = pending[:pending.find(b"\n") + 1] if pending else b""
    while rest:
        try:
            written = os.write(master, rest)
        except BlockingIOError:
            written = 0
            time.sleep(SLICE)
        sent += rest[:written]
        rest = rest[written:]
    cpu_during = cpu_seconds(app.pid) - cpu_at_start

    expected = folded(sent.decode("utf-8"))
    expected_bytes = len(expected.encode("utf-8"))

    def copied():
        text = program.copy_received(timeout=120)
        return text if len(text.encode("utf-8")) >= expected_bytes else None

    try:
        shown = wait_for("the whole text in the incoming area", copied, timeout=60,
                         interval=1.0)
    except Failure:
        shown = ""
    shown_bytes = len(shown.encode("utf-8"))
    peak = peak_memory_kib(app.pid)
    cpu_total = cpu_seconds(app.pid)

    mismatch = next((i for i, (a, b) in enumerate(zip(expected, shown)) if a != b), None)
    if mismatch is None and len(expected) != len(shown):
        mismatch = min(len(expected), len(shown))

    print(f"duration:           {elapsed:.1f} s at {len(sent) / elapsed:.0f} bytes/s "
          f"(target {RATE})")
    print(f"bytes sent:         {len(sent)} ({number} lines)")
    print(f"bytes expected:     {expected_bytes} (CR LF shown as one line break)")
    print(f"bytes shown:        {shown_bytes}")
    print(f"difference:         {shown_bytes - expected_bytes} bytes; "
          + ("text identical" if mismatch is None else
             f"first difference at character {mismatch}: "
             f"expected {expected[mismatch:mismatch + 40]!r}, "
             f"shown {shown[mismatch:mismatch + 40]!r}"))
    print(f"CPU:                {cpu_during:.2f} s during the feed "
          f"({100 * cpu_during / elapsed:.1f}% of one core), {cpu_total:.2f} s in all")
    print(f"peak memory VmHWM:  {peak} KiB")

    program.close_window(timeout=30)
    return 0 if mismatch is None else 1


if __name__ == "__main__":
    sys.exit(drive(main, sys.argv[1], float(sys.argv[2])))
