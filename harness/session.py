"""A virtual X display with a window manager, the pseudo-terminals that play
the devices, and drive(), the entry of every script."""

import os
import select
import subprocess
import sys
import tempfile
import tty

from .accessibility import Accessibility
from .failure import Failure, run, wait_for
from .places import DPI


class PseudoTerminal:
    """A raw pseudo-terminal pair: the device's side (master) and the path the
    program opens (slave). Made by a Session, which closes what is left open."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.slave_path = os.ttyname(self.slave)

    def close_slave(self):
        """From then on only the program holds the device."""
        if self.slave >= 0:
            os.close(self.slave)
            self.slave = -1

    def close_master(self):
        """The device goes away."""
        if self.master >= 0:
            os.close(self.master)
            self.master = -1


def port_map(com1, **others):
    """TERVANE_COM<n> for every port: COM1 as given, COMn from others
    (com2="/path", ...), the rest missing paths."""
    env = {}
    for n in range(1, 17):
        env[f"TERVANE_COM{n}"] = others.get(f"com{n}", f"/nonexistent/ttyX{n}")
    if com1 is not None:
        env["TERVANE_COM1"] = com1
    return env


class Session:
    """A virtual X display with a window manager, and the processes started in it."""

    def __init__(self):
        self.processes = []
        self.terminals = []
        self.directories = []
        self.a11y = None
        self.env = dict(os.environ)
        self.runtime = tempfile.TemporaryDirectory()  # D-Bus sockets live here

    def start(self, args, **kwargs):
        kwargs.setdefault("env", self.env)
        process = subprocess.Popen(args, **kwargs)
        self.processes.append(process)
        return process

    def pseudo_terminal(self):
        terminal = PseudoTerminal()
        self.terminals.append(terminal)
        return terminal

    def temporary_directory(self):
        """A new empty directory, removed when the session stops."""
        directory = tempfile.TemporaryDirectory()
        self.directories.append(directory)
        return directory.name

    def accessibility(self):
        """The display's accessibility bus, started at the first call: a program
        started before it does not look for it."""
        if self.a11y is None:
            self.a11y = Accessibility(self.env)
        return self.a11y

    def start_display(self):
        # Xvfb picks a free display number and writes it to the pipe.
        read_end, write_end = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                    "-dpi", str(DPI), "-nolisten", "tcp"],
                   pass_fds=[write_end], stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], 10)
            if not ready:
                raise Failure("Xvfb did not start")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise Failure("Xvfb exited")
            number += chunk
        os.close(read_end)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.env["XDG_RUNTIME_DIR"] = self.runtime.name

        self.start(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Until the window manager runs, a window would be mapped without it.
        wait_for("the window manager", lambda: "window id" in run(
            "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", env=self.env, check=False))

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        for terminal in self.terminals:
            terminal.close_slave()
            terminal.close_master()
        for directory in self.directories:
            directory.cleanup()
        self.runtime.cleanup()


def drive(body, *args):
    """The entry of every script that drives the program: body(session, *args)
    with the session's display up. Returns the exit status: body's, or 1 after
    a Failure, printed with what the labels read at the time if the
    accessibility bus was in use. The session stops however body ends."""
    session = Session()
    try:
        session.start_display()
        return body(session, *args)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        if session.a11y is not None:
            try:
                print(f"labels: {session.a11y.status()}", file=sys.stderr)
            except Exception:  # the bus may be gone with the program
                pass
        return 1
    finally:
        session.stop()
