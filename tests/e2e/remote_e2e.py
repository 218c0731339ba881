#!/usr/bin/python3
"""The real program on a remote serial port, through a real ser2net.

Runs the binary under Xvfb with COM1 mapped to rfc2217://127.0.0.1:PORT, where
a ser2net started here (on a free loopback port) serves a pseudo-terminal:

  - a click on Open Connection opens COM1 across the network;
  - a command typed and sent arrives at the pseudo-terminal, with CR LF;
  - lines written at the pseudo-terminal show in the incoming area;
  - ser2net stopped shows "Device disconnected; opens again when it returns",
    and the program then idles between its tries of the server;
  - ser2net started again: the port is open again by itself, "No errors",
    and the text written at the pseudo-terminal keeps coming;
  - Close Connection while ser2net is away ends the wait: ser2net back is
    not opened;
  - Open Connection with nothing listening shows the error with the address
    and the mapping, and ser2net started afterwards is opened by itself;
  - a host that never answers (a listener whose backlog is full, so every
    SYN is dropped): after the user's bounded Open Connection the program
    goes on trying in the background, a screen reader's query of the
    labels is answered at once throughout, and a list clicked open takes
    a choice.

Usage: PYTHONPATH=. dbus-run-session -- tests/e2e/remote_e2e.py path/to/tervane
"""

import os
import shutil
import socket
import subprocess
import sys
import time

from harness import (
    BAUD_LIST, COMMAND_BOX, OPEN_CONNECTION, SEND, Failure, Program, centre, cpu_seconds, drive,
    port_map, read_until, wait_for)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    with open("/proc/net/tcp") as tcp:
        return any(f.split()[1] == f"0100007F:{port:04X}" and f.split()[3] == "0A"
                   for f in tcp.readlines()[1:])


class Ser2net:
    """ser2net serving `device` over RFC 2217 on 127.0.0.1:port, in `session`."""

    def __init__(self, session, device):
        self.session = session
        self.config = os.path.join(session.temporary_directory(), "ser2net.yaml")
        self.port = free_port()
        with open(self.config, "w") as out:
            out.write("connection: &tervane\n"
                      f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{self.port}\n"
                      f"  connector: serialdev,{device},9600n81,local\n")
        self.process = None

    def start(self):
        program = shutil.which("ser2net", path=os.environ.get("PATH", "") + ":/usr/sbin")
        if program is None:
            raise Failure("ser2net is not installed (scripts/install-deps.sh installs it)")
        # -n: in the foreground; -d: log to standard error; -u: no UUCP locks.
        self.process = self.session.start([program, "-n", "-d", "-u", "-c", self.config],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("ser2net to listen",
                 lambda: listening(self.port) or self.process.poll() is not None)
        if self.process.poll() is not None:
            raise Failure("ser2net did not start")

    def stop(self):
        self.process.kill()
        self.process.wait()

    def url(self):
        return f"rfc2217://127.0.0.1:{self.port}"


WAITING = "Device disconnected; opens again when it returns"
# The harness's query of the labels (a walk of the window's accessible tree)
# takes about 0.15 s, at times 0.35 s, on an idle window; one held by a
# connect that waits for its answer would take a second and more. The times
# are printed, not judged: a loaded machine stretches them, and that no call
# of the component holds the loop is the port tests' to prove.


def never_answering(session, a11y, binary):
    """COM1 mapped to a listener whose backlog is full: every SYN dropped."""
    with socket.socket() as listener, socket.socket() as filler:
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        filler.connect(listener.getsockname())  # the one connection a backlog of 0 holds
        url = f"rfc2217://127.0.0.1:{listener.getsockname()[1]}"
        program = Program(session, binary, port_map(url))
        # The user's own open waits its bounded second.
        program.click(OPEN_CONNECTION)
        a11y.shows("Serial port currently closed",
                   f"110 - Connection timed out ({url}, TERVANE_COM1)")
        # Tries at 0.25 s, 1.75 s and 3.75 s, each waiting a second for the
        # connection: the window answers throughout.
        took = []
        end = time.monotonic() + 5
        while time.monotonic() < end:
            before = time.monotonic()
            status = a11y.status()
            took.append(time.monotonic() - before)
            if status.get("Port state") != "Serial port currently closed":
                raise Failure(f"the port reads {status.get('Port state')!r}")
            time.sleep(0.05)
        took.sort()
        print(f"queries of the labels while trying the host: median {took[len(took) // 2] * 1000:.0f}"
              f" ms, slowest {took[-1] * 1000:.0f} ms")
        # A list clicked open and moved on by a key while the tries go on:
        # the choice shows, as the screen reader reads the lists.
        def lists():
            return [name for role, name, _, _ in a11y.controls() if role == "combo box"]
        before = lists()
        start = time.monotonic()
        program.choose(BAUD_LIST, "Down")
        wait_for("the baud list's new choice", lambda: lists() != before)
        print(f"a list chosen from while trying the host: {(time.monotonic() - start) * 1000:.0f} ms"
              f" (0.3 s of it the harness's pause before the keys)")
        program.close_window()


def main(session, binary):
    a11y = session.accessibility()
    device = session.pseudo_terminal()
    master = device.master
    server = Ser2net(session, device.slave_path)
    server.start()
    program = Program(session, binary, port_map(server.url()))

    a11y.shows("Serial port currently closed", "No errors")
    program.click(OPEN_CONNECTION)
    a11y.shows("Serial port currently open on COM1", "No errors")

    program.click(COMMAND_BOX)
    program.type("AT+ID 42")
    program.click(SEND)
    sent = read_until(master, b"\n")
    if sent != b"AT+ID 42\r\n":
        raise Failure(f"the pseudo-terminal behind ser2net got {sent!r}")

    os.write(master, b"first line\r\nsecond line\n")
    expected = "first line\nsecond line\n"
    wait_for(f"{expected!r} in the incoming area",
             lambda: program.copy_received() == expected, interval=0.3)

    server.stop()
    a11y.shows("Serial port currently closed", WAITING)
    before = cpu_seconds(program.pid)
    time.sleep(2)
    spent = cpu_seconds(program.pid) - before
    if spent > 0.5:
        raise Failure(f"the waiting program used {spent:.2f} s of CPU in 2 s")

    # Back: open again by itself, and the text keeps coming.
    server.start()
    a11y.shows("Serial port currently open on COM1", "No errors")
    os.write(master, b"back by itself\n")
    wait_for("the text after the reopen",
             lambda: program.copy_received().endswith("second line\nback by itself\n"),
             interval=0.3)

    # Close Connection ends the wait.
    server.stop()
    a11y.shows("Serial port currently closed", WAITING)
    program.click(centre("btnDisconnect"))
    a11y.shows("Serial port currently closed", "No errors")
    server.start()
    time.sleep(2)
    a11y.shows("Serial port currently closed", "No errors")

    # Nothing listens now: the error names the address and the mapping; the
    # server started afterwards is opened by itself.
    server.stop()
    program.click(OPEN_CONNECTION)
    a11y.shows("Serial port currently closed",
               f"111 - Connection refused ({server.url()}, TERVANE_COM1)")
    server.start()
    a11y.shows("Serial port currently open on COM1", "No errors")
    os.write(master, b"back again\n")
    wait_for("the text after reopening",
             lambda: program.copy_received().endswith("back again\n"), interval=0.3)

    program.close_window()
    never_answering(session, a11y, binary)
    print("remote e2e: 1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(drive(main, sys.argv[1]))
