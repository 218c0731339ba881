"""The built program in a session, and a user's hands on its window."""

import os
import re
import subprocess
import tempfile
import time

from .failure import Failure, run
from .places import INCOMING


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # utime and stime, fields 14 and 15 of the whole line.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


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

    def context_menu(self, point, item):
        """Opens the context menu at a point with the right button and picks
        its `item`-th enabled item (from 1) with the arrow keys, as the menu
        passes over disabled items."""
        run("xdotool", "mousemove", "--window", self.window, str(point[0]), str(point[1]),
            "click", "3", env=self.env)
        time.sleep(0.3)
        self.key(*["Down"] * item)
        self.key("Return")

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

    # The line Copy gives for a mark that Open or Close Connection left
    # between the received text.
    MARK_LINE = re.compile(r"^COM\d+ (opened .* at|open failed at|closed at|disconnected) "
                           r"\d\d:\d\d:\d\d\.\d{3}.*\n", re.MULTILINE)

    def copy_received(self, timeout=5):
        """What the device sent as the incoming area's copy gives it: without the marks' lines."""
        return self.MARK_LINE.sub("", self.copy_incoming(timeout))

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
