#!/usr/bin/python3
"""Throughput, idle cost and start-up time of the real program on a virtual X display.

Runs the binary under Xvfb with openbox (as the end-to-end test does), with
COM1 mapped to a pseudo-terminal through a symlink to its slave side and
COM2 to COM16 mapped to missing paths, and measures:

  - start-up: from just before exec until the window manager lists the
    program's window, which happens when the window is mapped (best and
    median of a few starts);
  - the floor: how fast `cat` reads the same pseudo-terminal, fed as fast as
    it takes data;
  - throughput: with the port opened by a click on Open Connection, the same
    amount fed as fast as the pseudo-terminal takes it, until the last line,
    a unique marker, is in the incoming area (read over AT-SPI, as a screen
    reader reads it); MB/s into the area and CPU seconds per MB. Twice: with
    numbered 50-character lines, and with 5-character lines all alike, as
    `yes` writes them; each with its own `cat` floor;
  - idle: CPU with the port open and no data for a while, from the moment
    the last line is shown (the caret's blinking after the last input
    included).

CPU time is the sum over the program's threads of the scheduler's run time
(/proc/<pid>/task/*/schedstat, in nanoseconds): the clock ticks of
/proc/<pid>/stat are 10 ms, too coarse for an idle program.

Usage, from the top of the tree (throughput.sh does this):
  PYTHONPATH=. dbus-run-session -- bench/throughput.py path/to/tervane [megabytes] [idle seconds]
Prints a table, and the figures as `key=value` lines for scripts.
"""

import os
import re
import select
import statistics
import subprocess
import sys
import threading
import time
import uuid


import dbus  # Debian's python3-dbus
from harness import (
    INCOMING, OPEN_CONNECTION, Failure, Program, cpu_seconds, drive, port_map, run, wait_for)

LINE = 50         # bytes a line, CR LF included, as a device sends them
SHORT_LINE = b"yes\r\n"  # the short lines, as `yes` repeats one
CHUNK = 64 * 1024
STARTS = 5


def cpu_time(pid):
    """CPU seconds of every thread of the process, to the nanosecond where the
    kernel keeps scheduler statistics; else from /proc/<pid>/stat, in clock ticks."""
    try:
        total = 0
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
                    total += int(stat.read().split()[0])
            except FileNotFoundError:
                continue  # a thread that just ended
        return total / 1e9
    except (FileNotFoundError, ValueError, IndexError):
        return cpu_seconds(pid)


def short_payload(megabytes, marker):
    """The same short line over and over, then the marker line."""
    count = int(megabytes * 1e6) // len(SHORT_LINE)
    return SHORT_LINE * count + marker.encode() + b"\r\n"


def payload(megabytes, marker):
    """Numbered lines ending in CR LF, then the marker line."""
    body = bytearray()
    words = b" the quick brown fox jumps over the lazy dog"
    line_count = int(megabytes * 1e6) // LINE
    block = []
    for n in range(min(line_count, 20000)):
        digits = b"%010d" % n
        block.append(digits + words[:LINE - 2 - len(digits)] + b"\r\n")
    block = b"".join(block)
    while len(body) + len(block) <= line_count * LINE:
        body += block
    body += block[:line_count * LINE - len(body)]
    return bytes(body) + marker.encode() + b"\r\n"


def feed(master, data):
    """Writes everything into the master side as fast as it is taken."""
    view = memoryview(data)
    while view:
        written = os.write(master, view[:CHUNK])
        view = view[written:]


def floor_rate(slave_path, master, data, env):
    """MB/s of a plain `cat` reading the pseudo-terminal."""
    cat = subprocess.Popen(["cat", slave_path], stdout=subprocess.PIPE, env=env)
    try:
        time.sleep(0.2)  # let cat open the device before the clock starts
        start = time.monotonic()
        writer = threading.Thread(target=feed, args=(master, data))
        writer.start()
        got = 0
        while got < len(data):
            chunk = os.read(cat.stdout.fileno(), 1 << 20)
            if not chunk:
                raise Failure("cat ended early")
            got += len(chunk)
        elapsed = time.monotonic() - start
        writer.join()
        return len(data) / 1e6 / elapsed
    finally:
        cat.terminate()
        cat.wait()


class IncomingText:
    """The tail of the incoming area's text over AT-SPI, without reading it all."""

    def __init__(self, a11y):
        self.node = a11y.multi_line_text()

    def tail(self, chars=80):
        count = int(self.node.GetCharacterCount(timeout=10))
        return str(self.node.GetText(max(0, count - chars), count, timeout=10))


SHOW_TIMES = 7  # its place among the enabled context menu items, nothing selected
SHOWN_TIME = re.compile(r"^\d\d:\d\d:\d\d\.\d{3} END-[0-9a-f]+\n$")


def show_times(session, program):
    """Chooses Show Times from the incoming area's context menu, with the keys:
    with text on the clipboard and nothing selected, Paste, Select All,
    Find..., Clear, Save As... and Show escape codes are the enabled items
    before it."""
    subprocess.run(["xclip", "-i", "-selection", "clipboard"], input="x", text=True,
                   env=session.env, check=True, timeout=5)
    wait_for("the clipboard set", lambda: program.clipboard() == "x")
    program.click(INCOMING)  # the caret there, nothing selected
    program.context_menu(INCOMING, SHOW_TIMES)


def copied_last_line(session, program):
    """The last line of the incoming area as Copy gives it."""
    program.click(INCOMING)
    program.key("ctrl+End")
    program.key("shift+Up")
    program.key("ctrl+c")
    return program.clipboard()


def start_up_times(session, binary):
    """Seconds from exec to the window being listed by the window manager."""
    env = dict(session.env)
    env["QT_QPA_PLATFORM"] = "xcb"
    env.update(port_map(None))
    times = []
    for _ in range(STARTS):
        # Line-buffered, so each change of the client list arrives at once.
        spy = subprocess.Popen(["stdbuf", "-oL", "xprop", "-spy", "-root", "_NET_CLIENT_LIST"],
                               stdout=subprocess.PIPE, env=env, text=True)
        before = spy.stdout.readline()  # the list as it is now
        start = time.monotonic()
        app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        try:
            while True:
                ready, _, _ = select.select([spy.stdout], [], [], 10)
                if not ready:
                    raise Failure("the window was never mapped")
                line = spy.stdout.readline()
                if line.count("0x") > before.count("0x"):
                    times.append(time.monotonic() - start)
                    break
        finally:
            app.terminate()
            app.wait(timeout=10)
            spy.terminate()
            spy.wait()
        # Until openbox has dropped the window, the next start would see it go.
        wait_for("the window to go", lambda: "0x" not in run(
            "xprop", "-root", "_NET_CLIENT_LIST", env=env, check=False).split("#")[-1])
    return times


def main(session, binary, megabytes, idle_seconds):
    env = session.env

    starts = start_up_times(session, binary)

    device = session.pseudo_terminal()
    master = device.master
    link = os.path.join(session.temporary_directory(), "ttyCOM1")
    os.symlink(device.slave_path, link)
    payloads = [("50-character lines", payload, ">= 60 MB/s"),
                ("5-character lines, as yes", short_payload, ">= 30 MB/s")]
    fed = []
    for name, make, target in payloads:
        marker = "END-" + uuid.uuid4().hex
        data = make(megabytes, marker)
        fed.append((name, target, marker, data, floor_rate(link, master, data, env)))

    a11y = session.accessibility()
    program = Program(session, binary, port_map(link))
    app = program.app
    wait_for("the first tick", lambda: "Serial port currently closed" in a11y.labels())
    program.click(OPEN_CONNECTION)
    wait_for("COM1 open", lambda: "Serial port currently open on COM1" in a11y.labels())
    device.close_slave()
    def incoming_area():
        try:
            return IncomingText(a11y)
        except Failure:
            return None  # not on the bus yet

    area = wait_for("the incoming area over AT-SPI", incoming_area)

    def measure(marker, data):
        """MB/s into the area and CPU seconds per MB, for data ending in marker."""
        cpu_before = cpu_time(app.pid)
        start = time.monotonic()
        writer = threading.Thread(target=feed, args=(master, data))
        writer.start()
        writer.join()
        def last_line_shown():
            if app.poll() is not None:
                raise Failure(f"the program ended with status {app.returncode}")
            try:
                return area.tail().endswith(marker + "\n")
            except dbus.DBusException:
                return False  # busy past the call's timeout: ask again

        wait_for("the last line in the incoming area", last_line_shown, timeout=120,
                 interval=0.02)
        elapsed = time.monotonic() - start
        cpu = cpu_time(app.pid) - cpu_before
        mb = len(data) / 1e6
        return mb / elapsed, cpu / mb

    measured = []
    for name, target, marker, data, floor in fed:
        measured.append((name, target, floor, *measure(marker, data)))

    # Idle before Show Times is chosen: keys restart the caret's blinking,
    # which the idle time would count.
    idle_before = cpu_time(app.pid)
    time.sleep(idle_seconds)
    idle = (cpu_time(app.pid) - idle_before) / idle_seconds
    # The same again with Show Times on: each line's time drawn in its strip.
    show_times(session, program)
    timed = []
    for (name, make, target), (_, _, _, _, floor) in zip(payloads, fed):
        marker = "END-" + uuid.uuid4().hex
        timed.append((name + ", Show Times on", target, floor,
                      *measure(marker, make(megabytes, marker))))
    last = copied_last_line(session, program)
    if not SHOWN_TIME.match(last):
        raise Failure(f"Show Times did not take: the last line copies as {last!r}")

    rows = [
        ("start-up, window mapped (best of %d)" % STARTS, "%.0f ms" % (min(starts) * 1e3),
         "<= 300 ms"),
        ("start-up, window mapped (median)", "%.0f ms" % (statistics.median(starts) * 1e3),
         "<= 300 ms"),
    ]
    for name, target, floor, rate, cpu_per_mb in measured + timed:
        rows += [
            ("%s: cat of the pseudo-terminal (floor)" % name, "%.1f MB/s" % floor, ""),
            ("%s: into the area (%.0f MB)" % (name, megabytes), "%.1f MB/s" % rate, target),
            ("%s: CPU per MB received" % name, "%.4f s/MB" % cpu_per_mb, "<= 0.015 s/MB"),
        ]
    rows.append(("idle, port open, no data (%g s)" % idle_seconds,
                 "%.3f %% of a core" % (idle * 100), "<= 0.1 %"))
    for figure, value, target in rows:
        print(f"{figure:60} {value:>18}  {target}")
    print(f"startup_ms_best={min(starts) * 1e3:.1f}")
    print(f"startup_ms_median={statistics.median(starts) * 1e3:.1f}")
    for (_, _, floor, rate, cpu_per_mb), key in zip(measured, ("", "short_")):
        print(f"{key}floor_MBps={floor:.2f}")
        print(f"{key}throughput_MBps={rate:.2f}")
        print(f"{key}cpu_s_per_MB={cpu_per_mb:.5f}")
    for (_, _, _, rate, cpu_per_mb), (_, _, _, off, _), key in zip(timed, measured,
                                                                   ("", "short_")):
        print(f"{key}times_on_throughput_MBps={rate:.2f}")
        print(f"{key}times_on_cpu_s_per_MB={cpu_per_mb:.5f}")
        print(f"{key}times_on_over_off={rate / off:.3f}")
    print(f"idle_percent_core={idle * 100:.4f}")
    return 0


if __name__ == "__main__":
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    sys.exit(drive(main, args[0], float(args[1]) if len(args) > 1 else 100.0,
                  float(args[2]) if len(args) > 2 else 10.0))
