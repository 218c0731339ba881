"""Running the real program on a virtual X display, as a person uses it.

Shared by the end-to-end tests, the soak run and the throughput benchmark.
A Session starts Xvfb (on a free display) and openbox; a Program starts the
binary in it with COM1 mapped to a pseudo-terminal and every other port
mapped to a missing path, so no real serial device is ever touched, and
drives the window with xdotool (clicks at control centres, keys, copying the
incoming area through the clipboard). The centres come from the window's own
table of places (window/layout.h), read here, so a control that moves in the
window moves here too. Accessibility reads the window's
accessible tree over AT-SPI, as a screen reader does: each status label
under its fixed name ("Port state", "Line settings", "Last error") with its
text as the description. The scripts run inside a D-Bus session of their
own (dbus-run-session), so that accessibility bus is theirs alone.

Each script's entry is drive(body, ...): body runs with a session whose
display is up, a Failure becomes exit status 1 with what the labels read,
and the session is stopped however body ends.
"""

import os
import re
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

# The virtual display's DPI, and with it the window's: 15 twips a pixel.
DPI = 96
LAYOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "window",
                      "layout.h")


class Failure(Exception):
    pass


def read_layout(path=LAYOUT):
    """The window's places: name -> (parent, (left, top, width, height) in twips
    inside the parent), from the entries {"name", "parent", {l, t, w, h}}."""
    with open(path) as source:
        entries = re.findall(r'\{\s*"(\w+)"\s*,\s*"(\w*)"\s*,\s*\{\s*(\d+)\s*,\s*(\d+)\s*,'
                             r'\s*(\d+)\s*,\s*(\d+)\s*\}\s*\}', source.read())
    if not entries:
        raise Failure(f"no places found in {path}")
    return {name: (parent, tuple(int(n) for n in box)) for name, parent, *box in entries}


PLACES = read_layout()


def pixels(twips):
    """Twips to pixels at the display's DPI, rounded as the window rounds them."""
    return (twips * DPI + 720) // 1440


def place(name):
    """A control's rectangle in pixels inside the window: (left, top, width, height)."""
    if name not in PLACES:
        raise Failure(f"no control {name!r} in {LAYOUT}")
    parent, (left, top, width, height) = PLACES[name]
    x, y = pixels(left), pixels(top)
    while parent in PLACES and PLACES[parent][0]:  # up to the window, whose parent is ""
        parent, (left, top, _, _) = PLACES[parent]
        x, y = x + pixels(left), y + pixels(top)
    return x, y, pixels(width), pixels(height)


def centre(name):
    """Where a click on the control lands: its centre, in pixels inside the window."""
    x, y, width, height = place(name)
    return x + width // 2, y + height // 2


WINDOW_SIZE = place("frmMain")[2:]
PORT_LIST = centre("cboPort")
BAUD_LIST = centre("cboBaudRate")
OPEN_CONNECTION = centre("btnConnect")
COMMAND_BOX = centre("edtSerialCommand")
SEND = centre("btnSerialSend")
INCOMING = centre("mmoSerialIncoming")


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

    def _nodes(self):
        """Every accessible object below the root, with its Accessible interface."""
        root = self.bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                   introspect=False)
        pending = list(root.GetChildren(dbus_interface="org.a11y.atspi.Accessible", timeout=2))
        while pending:
            name, path = pending.pop()
            try:
                node = self.bus.get_object(name, path, introspect=False)
                accessible = dbus.Interface(node, "org.a11y.atspi.Accessible")
                yield node, accessible
                pending.extend(accessible.GetChildren(timeout=2))
            except dbus.DBusException:
                continue  # gone while we looked, or not an application

    def controls(self):
        """(role, name, description, enabled) of every accessible object below the root."""
        found = []
        for node, accessible in self._nodes():
            try:
                label, description = (
                    node.Get("org.a11y.atspi.Accessible", prop,
                             dbus_interface="org.freedesktop.DBus.Properties", timeout=2)
                    for prop in ("Name", "Description"))
                role = accessible.GetRoleName(timeout=2)
                state = accessible.GetState(timeout=2)
            except dbus.DBusException:
                continue
            found.append((str(role), str(label), str(description),
                          bool(state[0] & (1 << ATSPI_STATE_ENABLED))))
        return found

    def multi_line_text(self):
        """The Text interface of the one multi-line text control (the incoming area)."""
        for node, accessible in self._nodes():
            try:
                if accessible.GetState(timeout=2)[0] & (1 << ATSPI_STATE_MULTI_LINE):
                    return dbus.Interface(node, "org.a11y.atspi.Text")
            except dbus.DBusException:
                continue
        raise Failure("no multi-line text control")

    def labels(self):
        """What the labels show (their descriptions)."""
        return {text for role, name, text, _ in self.controls() if role == "label"}

    def status(self):
        """What a screen reader reads from the labels: name -> description."""
        return {name: text for role, name, text, _ in self.controls() if role == "label"}

    def shows(self, port_state, last_error=None):
        """Waits until the Port state label, and the Last error label where
        given, read as given."""
        expected = {"Port state": port_state}
        if last_error is not None:
            expected["Last error"] = last_error
        return wait_for(repr(expected), lambda: expected.items() <= self.status().items())

    def button_enabled(self, caption):
        for role, name, _, enabled in self.controls():
            if role == "push button" and name == caption:
                return enabled
        raise Failure(f"no button {caption!r}")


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


class Program:
    """The binary running in a session, its window, and a user's hands on it."""

    def __init__(self, session, binary, ports, extra_env=None, cwd=None, args=()):
        self.env = session.env  # xdotool and xclip talk to the session's display
        app_env = dict(session.env)
        app_env.update(ports)
        app_env["QT_QPA_PLATFORM"] = "xcb"
        app_env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        app_env.update(extra_env or {})
        self.log = tempfile.TemporaryFile(mode="w+")
        self.app = session.start([binary, *args], env=app_env, cwd=cwd, stdout=self.log,
                                 stderr=self.log)
        self.pid = self.app.pid
        self.window = run("xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.pid),
                          "--name", "^Tervane$", env=self.env, timeout=10).split()[0]

    def click(self, point):
        run("xdotool", "mousemove", "--window", self.window, str(point[0]), str(point[1]),
            "click", "1", env=self.env)

    def key(self, *keys):
        run("xdotool", "key", "--clearmodifiers", *keys, env=self.env)

    def type(self, text):
        run("xdotool", "type", "--delay", "10", text, env=self.env)

    def choose(self, list_centre, *keys):
        """Opens a list with a click and picks an item with keys (then Return)."""
        self.click(list_centre)
        time.sleep(0.3)
        self.key(*keys)
        self.key("Return")

    def clipboard(self, timeout=5):
        done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.env,
                              capture_output=True, timeout=timeout)
        return done.stdout.decode("utf-8", errors="replace")

    def copy_incoming(self, timeout=5):
        """The incoming area's whole text, copied with ctrl+a ctrl+c as a user would."""
        self.click(INCOMING)
        self.key("ctrl+a")
        self.key("ctrl+c")
        return self.clipboard(timeout)

    def output(self):
        """What the program has written to its standard output and error."""
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def close_window(self, timeout=10):
        """Closes the window as a user does and checks that the program ends cleanly."""
        run("xdotool", "windowactivate", "--sync", self.window, env=self.env)
        self.key("alt+F4")
        try:
            status = self.app.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end when its window was closed")
        if status != 0:
            self.log.seek(0)
            raise Failure(f"the program ended with status {status}: {self.log.read()}")
