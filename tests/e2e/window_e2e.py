#!/usr/bin/python3
"""The real program, used as a person uses it, on a virtual X display.

Runs the binary under Xvfb with openbox, COM1 mapped to a pseudo-terminal and
COM2 to COM16 mapped to missing paths, so no real serial device is touched:

  - the window comes up with the frame hints of a fixed, close-only window;
  - a click on Open Connection opens COM1;
  - a command typed into the command box and sent with a click arrives at the
    other end of the pseudo-terminal, trimmed and with CR LF;
  - lines written at the other end show in the incoming area (read back
    through the clipboard, as a user would copy them, and as a screen reader
    reads them);
  - closing the other end shows "Device disconnected", disables Send, and the
    program then idles instead of spinning;
  - closing the window ends the program.

The status texts and the enabled state of Send are read through the
accessibility bus (AT-SPI), as a screen reader reads them: each status label
under its fixed name ("Port state", "Last error") with its text as the
description. That is why the test runs inside its own D-Bus session
(dbus-run-session).

Usage: dbus-run-session -- window_e2e.py path/to/tervane
"""

import os
import select
import subprocess
import sys
import tempfile
import time
import tty

import dbus  # Debian's python3-dbus

# AT-SPI state numbers (bit indexes into the state set).
ATSPI_STATE_ENABLED = 8
ATSPI_STATE_MULTI_LINE = 17
# _MOTIF_WM_HINTS bits.
MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE = 0x08, 0x10
MWM_DECOR_MINIMIZE, MWM_DECOR_MAXIMIZE = 0x20, 0x40

# Control centres in pixels at 96 dpi (15 twips a pixel), inside the window.
OPEN_CONNECTION = (505, 146)
COMMAND_BOX = (302, 182)
SEND = (640, 182)
INCOMING = (335, 327)


class Failure(Exception):
    pass


def wait_for(what, probe, timeout=10.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(interval)


def run(*args, env, timeout=5.0, check=True):
    done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout)
    if check and done.returncode != 0:
        raise Failure(f"{' '.join(args)} failed: {done.stderr.strip()}")
    return done.stdout


class Accessibility:
    """The accessible tree of every application on the session's a11y bus."""

    def __init__(self, env):
        session = dbus.SessionBus()
        # The bus launcher names its socket after the display, in the runtime
        # directory: give it ours, so that runs side by side stay apart.
        session.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").UpdateActivationEnvironment(
            {k: env[k] for k in ("DISPLAY", "XDG_RUNTIME_DIR")},
            dbus_interface="org.freedesktop.DBus")
        # Asking for the address starts the bus if it is not running yet.
        launcher = session.get_object("org.a11y.Bus", "/org/a11y/bus")
        address = launcher.GetAddress(dbus_interface="org.a11y.Bus")
        self.bus = dbus.bus.BusConnection(address)

    def _children(self, name, path):
        node = self.bus.get_object(name, path, introspect=False)
        return node.GetChildren(dbus_interface="org.a11y.atspi.Accessible", timeout=2)

    def controls(self):
        """(role, name, description, enabled) of every accessible object below the root."""
        found = []
        pending = list(self._children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"))
        while pending:
            name, path = pending.pop()
            try:
                node = self.bus.get_object(name, path, introspect=False)
                accessible = dbus.Interface(node, "org.a11y.atspi.Accessible")
                label, description = (
                    node.Get("org.a11y.atspi.Accessible", prop,
                             dbus_interface="org.freedesktop.DBus.Properties", timeout=2)
                    for prop in ("Name", "Description"))
                role = accessible.GetRoleName(timeout=2)
                state = accessible.GetState(timeout=2)
                found.append((str(role), str(label), str(description),
                              bool(state[0] & (1 << ATSPI_STATE_ENABLED))))
                pending.extend(accessible.GetChildren(timeout=2))
            except dbus.DBusException:
                continue  # gone while we looked, or not an application
        return found

    def multi_line_text(self):
        """The whole text of the one multi-line text control, through its Text interface."""
        pending = list(self._children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"))
        while pending:
            name, path = pending.pop()
            try:
                node = self.bus.get_object(name, path, introspect=False)
                accessible = dbus.Interface(node, "org.a11y.atspi.Accessible")
                if accessible.GetState(timeout=2)[0] & (1 << ATSPI_STATE_MULTI_LINE):
                    text = dbus.Interface(node, "org.a11y.atspi.Text")
                    return str(text.GetText(0, -1, timeout=2))
                pending.extend(accessible.GetChildren(timeout=2))
            except dbus.DBusException:
                continue
        raise Failure("no multi-line text control")

    def labels(self):
        """What the labels show (their descriptions)."""
        return {text for role, name, text, _ in self.controls() if role == "label"}

    def status(self):
        """What a screen reader reads from the labels: name -> description."""
        return {name: text for role, name, text, _ in self.controls() if role == "label"}

    def button_enabled(self, caption):
        for role, name, _, enabled in self.controls():
            if role == "push button" and name == caption:
                return enabled
        raise Failure(f"no button {caption!r}")


class Session:
    def __init__(self, binary):
        self.binary = binary
        self.processes = []
        self.env = dict(os.environ)

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, env=self.env, **kwargs)
        self.processes.append(process)
        return process

    def start_display(self):
        # Xvfb picks a free display number and writes it to the pipe.
        read_end, write_end = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                    "-dpi", "96", "-nolisten", "tcp"],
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


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # utime and stime, fields 14 and 15 of the whole line.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def read_until(fd, end, timeout=5.0):
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(end):
        left = deadline - time.monotonic()
        ready, _, _ = select.select([fd], [], [], max(left, 0))
        if not ready:
            raise Failure(f"the other end got only {data!r}")
        data += os.read(fd, 256)
    return data


def main(binary):
    session = Session(binary)
    a11y = None
    runtime = tempfile.TemporaryDirectory()
    master = slave = -1
    try:
        session.start_display()
        env = session.env
        env["XDG_RUNTIME_DIR"] = runtime.name
        a11y = Accessibility(env)

        master, slave = os.openpty()
        tty.setraw(slave)
        env["TERVANE_COM1"] = os.ttyname(slave)
        for n in range(2, 17):
            env[f"TERVANE_COM{n}"] = f"/nonexistent/ttyX{n}"
        env["QT_QPA_PLATFORM"] = "xcb"
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        log = tempfile.TemporaryFile(mode="w+")
        app = session.start([binary], stdout=log, stderr=log)

        window = run("xdotool", "search", "--sync", "--onlyvisible", "--pid", str(app.pid),
                     "--name", "^Tervane$", env=env, timeout=10).split()[0]

        def click(point):
            run("xdotool", "mousemove", "--window", window, str(point[0]), str(point[1]),
                "click", "1", env=env)

        def key(*keys):
            run("xdotool", "key", "--clearmodifiers", *keys, env=env)

        def shows(port_state, last_error):
            expected = {"Port state": port_state, "Last error": last_error}
            return wait_for(repr(expected),
                            lambda: expected.items() <= a11y.status().items())

        # A fixed window offering a close button only.
        geometry = run("xdotool", "getwindowgeometry", window, env=env)
        if "Geometry: 691x460" not in geometry:
            raise Failure(f"client area is not 10365 x 6900 twips at 96 dpi: {geometry}")
        hints = run("xprop", "-id", window, "_MOTIF_WM_HINTS", env=env)
        _, functions, decorations = (int(v, 16) for v in hints.split("=")[1].split(",")[:3])
        if functions & (MWM_FUNC_MINIMIZE | MWM_FUNC_MAXIMIZE) or \
                decorations & (MWM_DECOR_MINIMIZE | MWM_DECOR_MAXIMIZE):
            raise Failure(f"window offers minimise or maximise: {hints}")
        def allowed_actions():
            out = run("xprop", "-id", window, "_NET_WM_ALLOWED_ACTIONS", env=env, check=False)
            return "_NET_WM_ACTION_CLOSE" in out and out

        actions = wait_for("the window manager's allowed actions", allowed_actions)
        if "MAXIMIZE" in actions or "_NET_WM_ACTION_RESIZE" in actions:
            raise Failure(f"the window manager lets the window be resized: {actions}")

        shows("Serial port currently closed", "No errors")

        click(OPEN_CONNECTION)
        shows("Serial port currently open on COM1", "No errors")
        os.close(slave)  # from now on only the program holds the device
        slave = -1
        if not a11y.button_enabled("Send"):
            raise Failure("Send is disabled with the port open and no error")

        click(COMMAND_BOX)
        run("xdotool", "type", "--delay", "10", "  AT+ID 42  ", env=env)
        click(SEND)
        sent = read_until(master, b"\n")
        if sent != b"AT+ID 42\r\n":
            raise Failure(f"the other end got {sent!r}")

        os.write(master, b"first line\r\nsecond line\rthird\n")
        expected = "first line\nsecond line\nthird\n"

        def copied():
            click(INCOMING)
            key("ctrl+a")
            key("ctrl+c")
            done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=env,
                                  capture_output=True, text=True, timeout=5)
            return done.stdout == expected and done.stdout

        wait_for(f"{expected!r} in the incoming area", copied, interval=0.3)
        # A screen reader reads the same text from the area.
        if a11y.multi_line_text() != expected:
            raise Failure(f"the incoming area reads {a11y.multi_line_text()!r} over AT-SPI")

        os.close(master)  # the device goes away
        master = -1
        shows("Serial port currently closed", "Device disconnected")
        if a11y.button_enabled("Send"):
            raise Failure("Send is still enabled after the device went away")

        before = cpu_seconds(app.pid)
        time.sleep(2)
        spent = cpu_seconds(app.pid) - before
        if spent > 0.5:
            raise Failure(f"the idle program used {spent:.2f} s of CPU in 2 s")

        run("xdotool", "windowactivate", "--sync", window, env=env)
        key("alt+F4")
        try:
            status = app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end when its window was closed")
        if status != 0:
            log.seek(0)
            raise Failure(f"the program ended with status {status}: {log.read()}")
        print("window e2e: 1 passed, 0 failed")
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        try:
            print(f"labels: {a11y.status()}", file=sys.stderr)
        except Exception:
            pass
        return 1
    finally:
        for fd in (master, slave):
            if fd >= 0:
                os.close(fd)
        session.stop()
        runtime.cleanup()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
