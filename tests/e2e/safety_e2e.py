#!/usr/bin/python3
"""The real program keeps to itself: it writes no files, and what a device
sends is only shown.

Runs the binary under Xvfb with openbox (the set-up of window_e2e.py), with
HOME, the XDG configuration, data, cache and state directories and the
working directory all pointing into empty temporary directories. COM1 is a
pseudo-terminal; COM2 is mapped to a path that does not exist inside the
working directory; the other ports to missing paths elsewhere.

  - The device sends every byte value, terminal escape sequences that would
    set the window title or the clipboard or name a file, and text that a
    shell would run. The text arrives in the incoming area, and nothing else
    happens: the window title and the clipboard stay as they were, no file
    appears, the program starts no other process.
  - Open Connection on COM2 reports the missing device and does not create it.
  - After the window is closed, HOME and the working directory are still
    empty.

Usage: dbus-run-session -- safety_e2e.py path/to/tervane
"""

import base64
import os
import subprocess
import sys
import tempfile
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (  # noqa: E402
    INCOMING, OPEN_CONNECTION, Accessibility, Failure, Session, run, wait_for)

# The port list's centre, inside the window, at 96 dpi.
PORT_LIST = (141, 39)


def everything_in(top):
    found = []
    for root, dirs, files in os.walk(top):
        found += [os.path.join(root, name) for name in dirs + files]
    return sorted(found)


def children_of(pid):
    kids = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            kids += f.read().split()
    return kids


def main(binary):
    session = Session(binary)
    scratch = tempfile.TemporaryDirectory()
    home = os.path.join(scratch.name, "home")
    cwd = os.path.join(scratch.name, "cwd")
    runtime = os.path.join(scratch.name, "runtime")  # the D-Bus sockets live here; not checked
    for d in (home, cwd, runtime):
        os.mkdir(d, 0o700)
    missing_device = os.path.join(cwd, "ttyMissing")
    master = slave = -1
    a11y = None
    try:
        session.start_display()
        session.env["XDG_RUNTIME_DIR"] = runtime
        a11y = Accessibility(session.env)

        master, slave = os.openpty()
        tty.setraw(slave)
        env = dict(session.env)
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            "TERVANE_COM1": os.ttyname(slave),
            "TERVANE_COM2": missing_device,
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        })
        for n in range(3, 17):
            env[f"TERVANE_COM{n}"] = f"/nonexistent/ttyX{n}"
        log = tempfile.TemporaryFile(mode="w+")
        app = subprocess.Popen([binary], env=env, cwd=cwd, stdout=log, stderr=log)
        session.processes.append(app)
        xenv = session.env

        window = run("xdotool", "search", "--sync", "--onlyvisible", "--pid", str(app.pid),
                     "--name", "^Tervane$", env=xenv, timeout=10).split()[0]

        def click(point):
            run("xdotool", "mousemove", "--window", window, str(point[0]), str(point[1]),
                "click", "1", env=xenv)

        def key(*keys):
            run("xdotool", "key", "--clearmodifiers", *keys, env=xenv)

        def shows(predicate, what):
            return wait_for(what, lambda: any(predicate(label) for label in a11y.labels()))

        def clipboard():
            done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=xenv,
                                  capture_output=True, text=True, timeout=5)
            return done.stdout

        click(OPEN_CONNECTION)
        shows(lambda l: l == "Serial port currently open on COM1", "COM1 open")
        os.close(slave)
        slave = -1

        # The clipboard holds something of the user's before the device talks.
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input="the user's",
                       text=True, env=xenv, check=True, timeout=5)
        wait_for("the user's clipboard", lambda: clipboard() == "the user's")

        ran = os.path.join(home, "ran")
        hostile = bytes(range(256)) + b"\r\n" + (
            "\x1b]0;Taken over\x07\x1b]2;Taken over\x1b\\"
            f"\x1b]52;c;{base64.b64encode(b'from the device').decode()}\x07"
            "\x1b]8;;file:///etc/passwd\x07link\x1b]8;;\x07"
            "\x1bP$q\x1b\\\x1b[21t\x1b[?1049h\x1b[6n"
            f"$(touch {ran})`touch {ran}`;touch {ran}\r\n"
            "end of the device's text\r\n").encode()
        os.write(master, hostile)
        time.sleep(1.5)  # several ticks
        if clipboard() != "the user's":
            raise Failure(f"the clipboard changed to {clipboard()!r}")
        title = run("xdotool", "getwindowname", window, env=xenv).strip()
        if title != "Tervane":
            raise Failure(f"the window title changed to {title!r}")

        def copied():
            click(INCOMING)
            key("ctrl+a")
            key("ctrl+c")
            return "end of the device's text" in clipboard()

        wait_for("the device's text in the incoming area", copied, interval=0.3)
        if "$(touch " not in clipboard():
            raise Failure("the shell text is not shown as it came")
        if children_of(app.pid):
            raise Failure(f"the program started processes: {children_of(app.pid)}")

        # COM2: a device path that does not exist is reported, not created.
        click(PORT_LIST)
        time.sleep(0.3)
        key("Down")
        key("Return")
        click(OPEN_CONNECTION)
        shows(lambda l: l.startswith("2 - No such file or directory") and missing_device in l,
              "the missing COM2 device reported")
        if os.path.lexists(missing_device):
            raise Failure("the missing device was created")

        run("xdotool", "windowactivate", "--sync", window, env=xenv)
        key("alt+F4")
        try:
            status = app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end when its window was closed")
        if status != 0:
            log.seek(0)
            raise Failure(f"the program ended with status {status}: {log.read()}")

        written = everything_in(home) + everything_in(cwd)
        if written:
            raise Failure(f"the program wrote files: {written}")
        print("safety e2e: 1 passed, 0 failed")
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        try:
            print(f"labels: {sorted(a11y.labels())}", file=sys.stderr)
        except Exception:
            pass
        return 1
    finally:
        for fd in (master, slave):
            if fd >= 0:
                os.close(fd)
        session.stop()
        scratch.cleanup()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
