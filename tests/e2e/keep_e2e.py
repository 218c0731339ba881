#!/usr/bin/python3
"""Finding and keeping what the device said, and sending a break, in the real program.

COM1 is a pseudo-terminal that sends a long capture (300 000 numbered lines);
then, as a user does it, with the keys, the menus and the real file dialogs:

  - Ctrl+F and a line's number typed in the find bar select that line's
    number, far back at the top of the capture, and bring it into view (read
    over AT-SPI: the selection's offsets and the character's place on
    screen); after Esc, Ctrl+C copies it;
  - Ctrl+S, a path typed into the Save As dialog and Return write the whole
    text, byte for byte as shown, and leave nothing else in the folder;
  - "Log to File..." (the area's menu) with a path typed into its dialog
    holds a stream sent afterwards (colour codes, CR LF, lone CR and LF,
    characters of several bytes) exactly as it was sent, in many ticks;
  - with COM1 on an RFC 2217 server played here, "Send Break" (the command
    box's menu) reaches the server as SET-CONTROL break on, then break off
    about a quarter of a second later; on COM2, a raw TCP port, it shows in
    the error label that a raw TCP port cannot send a break.

Usage: PYTHONPATH=. dbus-run-session -- tests/e2e/keep_e2e.py path/to/tervane
"""

import os
import socket
import sys
import threading
import time

import dbus

from harness import (
    COMMAND_BOX, INCOMING, OPEN_CONNECTION, PORT_LIST, Failure, Program, drive, port_map, run,
    wait_for)

LINES = 300_000
TARGET = 1234  # early in the capture, far out of view once it is all in


def line(n):
    return f"L{n:07d}_" + "x" * 12


class Writer(threading.Thread):
    """Writes `data` to the device's side in pieces, `pause` seconds apart."""

    def __init__(self, master, data, piece=1 << 16, pause=0.0):
        super().__init__(daemon=True)
        self.master, self.data, self.piece, self.pause = master, data, piece, pause

    def run(self):
        for at in range(0, len(self.data), self.piece):
            view = memoryview(self.data)[at:at + self.piece]
            while view:
                view = view[os.write(self.master, view):]
            time.sleep(self.pause)


def dialog(program, title):
    """Waits for the program's dialog of that title to have the keyboard.
    Qt maps more than one window of the dialog's name; the one the window
    manager makes active is the dialog."""
    def active():
        matches = run("xdotool", "search", "--onlyvisible", "--pid", str(program.pid), "--name",
                      f"^{title}$", env=program.env, check=False).split()
        now = run("xdotool", "getactivewindow", env=program.env, check=False).strip()
        if matches and now not in matches:
            run("xdotool", "windowactivate", matches[-1], env=program.env, check=False)
        return now if now in matches else None

    found = wait_for(f"the {title} dialog active", active, interval=0.3)
    time.sleep(0.3)
    return found


def choose_in_dialog(program, title, path):
    dialog(program, title)
    program.type(path)
    program.key("Return")


def menu_entry(program, point, ups):
    """Opens the context menu at `point` and takes the entry `ups` from its end."""
    run("xdotool", "mousemove", "--window", program.window, str(point[0]), str(point[1]),
        "click", "3", env=program.env)
    time.sleep(0.4)
    program.key(*["Up"] * ups)
    program.key("Return")


def count(area):
    try:
        return int(area.GetCharacterCount(timeout=10))
    except dbus.DBusException:
        return -1  # busy past the call's timeout: look again


def find_save_and_log(session, binary, a11y):
    device = session.pseudo_terminal()
    program = Program(session, binary, port_map(device.slave_path))
    program.click(OPEN_CONNECTION)
    a11y.shows("Serial port currently open on COM1", "No errors")
    device.close_slave()
    area = wait_for("the incoming area over AT-SPI", a11y.multi_line_text)

    capture = "".join(line(n) + "\r\n" for n in range(LINES)).encode()
    shown = capture.decode().replace("\r\n", "\n")
    writer = Writer(device.master, capture)
    writer.start()
    wait_for("the whole capture in the area", lambda: count(area) >= len(shown), timeout=120,
             interval=0.3)
    writer.join()

    component = dbus.Interface(area.proxy_object, "org.a11y.atspi.Component")
    start = TARGET * (len(line(0)) + 1)

    def in_view(offset):
        x, y, _, height = (int(v) for v in area.GetCharacterExtents(offset, 0, timeout=5))
        ax, ay, aw, ah = (int(v) for v in component.GetExtents(0, timeout=5))
        return ax <= x < ax + aw and ay <= y and y + height <= ay + ah

    # Find: the view follows the end, the caret is there; the search wraps.
    if in_view(start):
        raise Failure(f"line {TARGET} is in view before the search")
    program.click(INCOMING)
    program.key("ctrl+f")
    query = line(TARGET)[:9]
    program.type(query)

    def selection():
        try:
            if int(area.GetNSelections(timeout=5)) != 1:
                return None
            return tuple(int(v) for v in area.GetSelection(0, timeout=5))
        except dbus.DBusException:
            return None

    wait_for(f"{query} selected at {start}", lambda: selection() == (start, start + len(query)))
    if not in_view(start):
        raise Failure("the match is selected but not in view")
    program.key("Escape")
    time.sleep(0.3)
    program.key("ctrl+c")
    wait_for("the match copied", lambda: program.clipboard() == query)

    # Save As: a click ends the selection, so the whole text is saved.
    folder = session.temporary_directory()
    saved = os.path.join(folder, "capture.txt")
    program.click(INCOMING)
    wait_for("no selection", lambda: int(area.GetNSelections(timeout=5)) == 0)
    program.key("ctrl+s")
    choose_in_dialog(program, "Save As", saved)
    expected = shown.encode()
    wait_for("the saved file", lambda: os.path.exists(saved) and
             os.path.getsize(saved) >= len(expected), timeout=60)
    with open(saved, "rb") as f:
        if f.read() != expected:
            raise Failure("the saved file differs from the text shown")
    if os.listdir(folder) != ["capture.txt"]:
        raise Failure(f"the save left {sorted(os.listdir(folder))} in its folder")

    # Log to File, the last entry of the area's menu; nothing is sent until
    # the log file is there, and from then on everything sent must be in it.
    logged = os.path.join(folder, "stream.log")
    menu_entry(program, INCOMING, 1)
    choose_in_dialog(program, "Log to File", logged)
    wait_for("the log file", lambda: os.path.exists(logged))
    pieces = ["\x1b[31mred\x1b[0m plain\r\n", "lone LF\n", "lone CR\r",
              "caf\u00e9 \u20ac \U0001F600\r\n"]
    stream = "".join(f"{n:05d} {pieces[n % len(pieces)]}" for n in range(4000)).encode()
    Writer(device.master, stream, piece=4096, pause=0.02).start()  # across many ticks

    def log_holds():
        with open(logged, "rb") as f:
            return f.read() == stream

    try:
        wait_for("the stream in the log", log_holds, timeout=60)
    except Failure:
        with open(logged, "rb") as f:
            got = f.read()
        first = next((i for i, (a, b) in enumerate(zip(got, stream)) if a != b),
                     min(len(got), len(stream)))
        raise Failure(f"the log holds {len(got)} bytes of {len(stream)} sent; first difference "
                      f"at {first}: {got[first:first + 40]!r}")
    program.close_window(timeout=30)
    with open(logged, "rb") as f:
        if f.read() != stream:
            raise Failure("the log changed as the window closed")


class Rfc2217Server(threading.Thread):
    """A device server on loopback that offers serial port control, answers
    every COM-PORT-OPTION request with the value asked, and notes when each
    came."""

    IAC, SB, SE, COM_PORT = 255, 250, 240, 44
    GREETING = bytes([255, 251, 0, 255, 253, 0, 255, 253, 44])  # binary both ways, COM-PORT

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(2)
        self.url = f"rfc2217://127.0.0.1:{self.listener.getsockname()[1]}"
        self.requests = []  # (time.monotonic(), payload)

    def run(self):
        while True:
            connection, _ = self.listener.accept()
            connection.sendall(self.GREETING)
            self.serve(connection)

    def serve(self, connection):
        state, option, payload = "data", 0, bytearray()
        while data := connection.recv(65536):
            for b in data:
                if state == "data":
                    state = "iac" if b == self.IAC else "data"
                elif state == "iac":
                    state = "sb" if b == self.SB else "verb" if 251 <= b <= 254 else "data"
                    option, payload = -1, bytearray()
                elif state == "verb":
                    state = "data"
                elif state == "sb":
                    if option < 0:
                        option = b
                    elif b == self.IAC:
                        state = "sb-iac"
                    else:
                        payload.append(b)
                elif state == "sb-iac":
                    if b == self.IAC:
                        payload.append(b)
                        state = "sb"
                    else:
                        state = "data"
                        if b == self.SE and option == self.COM_PORT and payload:
                            self.requests.append((time.monotonic(), bytes(payload)))
                            answer = bytes([payload[0] + 100]) + bytes(payload[1:])
                            connection.sendall(bytes([self.IAC, self.SB, self.COM_PORT]) +
                                               answer.replace(b"\xff", b"\xff\xff") +
                                               bytes([self.IAC, self.SE]))


def send_break(session, binary, a11y):
    server = Rfc2217Server()
    server.start()
    raw = socket.socket()
    raw.bind(("127.0.0.1", 0))
    raw.listen(2)
    raw_url = f"tcp://127.0.0.1:{raw.getsockname()[1]}"
    threading.Thread(target=lambda: [raw.accept()[0].recv(1 << 16) for _ in range(2)],
                     daemon=True).start()

    program = Program(session, binary, port_map(server.url, com2=raw_url))
    program.click(OPEN_CONNECTION)
    a11y.shows("Serial port currently open on COM1", "No errors")
    before = len(server.requests)
    menu_entry(program, COMMAND_BOX, 5)  # Send Break, then four control characters

    def breaks():
        return [(t, p) for t, p in server.requests[before:] if p in (b"\x05\x05", b"\x05\x06")]

    wait_for("break on and off at the server", lambda: len(breaks()) == 2)
    (on_at, on), (off_at, off) = breaks()
    if (on, off) != (b"\x05\x05", b"\x05\x06"):
        raise Failure(f"the server got {on!r} then {off!r}, not break on then off")
    held = off_at - on_at
    if held < 0.2:
        raise Failure(f"the break lasted {held:.3f} s, not about a quarter of a second")
    a11y.shows("Serial port currently open on COM1", "No errors")

    program.choose(PORT_LIST, "Down")
    program.click(OPEN_CONNECTION)
    a11y.shows("Serial port currently open on COM2", "No errors")
    menu_entry(program, COMMAND_BOX, 5)

    def refusal():
        text = a11y.status().get("Last error", "")
        return text if "cannot send a break" in text else None

    said = wait_for("the raw TCP port's refusal", refusal)
    if not said.startswith("95 - A raw TCP port cannot send a break") or raw_url not in said:
        raise Failure(f"the error label reads {said!r}")
    program.close_window()
    return held


def main(session, binary):
    a11y = session.accessibility()
    find_save_and_log(session, binary, a11y)
    held = send_break(session, binary, a11y)
    print(f"keep e2e: find, save, log and break passed (break held {held * 1000:.0f} ms)")
    return 0


if __name__ == "__main__":
    sys.exit(drive(main, sys.argv[1]))
