"""The host's side of the guest's serial lines, and QEMU's control socket.

A Device is the far end of one line: it keeps what the guest sent and sends
what the test program asks for. The guest's 16550A is reached over QEMU's
Telnet socket, so a Telnet BREAK is a real break on its line; the FTDI
adapter over a plain socket, and QMP plugs it in and out. `answer` carries
out one request of the test program ("@@ <verb> <args>" on the console,
guest_harness.h) and returns the line to send back.
"""

import json
import threading
import time

IAC, BRK = 0xFF, 0xF3

# The FTDI adapter's USB serial number, the one it has whenever it is plugged
# in (QEMU would otherwise make one of its place on the bus): it is the same
# adapter each time, as a real one is, whose serial is in its chip.
ADAPTER_SERIAL = "TVFTDI01"


def pattern(lines):
    """The text both ends know (as guest_drivers_test.cpp builds it)."""
    return b"".join(b"%05d abc\xc3\xa9\xe2\x82\xac\n" % i for i in range(lines))


def digest(data):
    h = 0xCBF29CE484222325
    for c in data:
        h ^= c
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%d %016x" % (len(data), h)


class Device:
    """The host end of one of the guest's serial lines: what it received
    since the last take, and what it is asked to send. With `telnet` the
    line is QEMU's Telnet socket: its commands are taken out of what comes
    in, and a data byte 0xFF is sent doubled."""

    def __init__(self, name, conn, telnet):
        self.name = name
        self.conn = conn
        self.telnet = telnet
        self.received = bytearray()
        self.echo = False
        self.changed = threading.Condition()
        self.send_lock = threading.Lock()
        self._iac = b""
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _strip_telnet(self, data):
        out = bytearray()
        data = self._iac + data
        self._iac = b""
        i = 0
        while i < len(data):
            c = data[i]
            if c != IAC:
                out.append(c)
                i += 1
                continue
            if i + 1 >= len(data):
                self._iac = data[i:]
                break
            cmd = data[i + 1]
            if cmd == IAC:
                out.append(IAC)
                i += 2
            elif 251 <= cmd <= 254:  # WILL, WONT, DO, DONT and an option
                if i + 2 >= len(data):
                    self._iac = data[i:]
                    break
                i += 3
            else:
                i += 2
        return bytes(out)

    def _read(self):
        while True:
            try:
                data = self.conn.recv(65536)
            except OSError:
                return
            if not data:
                return
            if self.telnet:
                data = self._strip_telnet(data)
            with self.changed:
                self.received += data
                self.changed.notify_all()
            if self.echo and data:
                self.send(data)

    def send(self, data, raw=False):
        if self.telnet and not raw:
            data = data.replace(b"\xff", b"\xff\xff")
        with self.send_lock:
            self.conn.sendall(data)

    def collect(self):
        with self.changed:
            self.received.clear()

    def take(self, size, limit=30):
        end = time.monotonic() + limit
        with self.changed:
            while len(self.received) < size and time.monotonic() < end:
                self.changed.wait(end - time.monotonic())
            data = bytes(self.received)
            self.received.clear()
        return data


class Qmp:
    """QEMU's control socket, for plugging the USB adapter in and out."""

    def __init__(self, conn):
        self.file = conn.makefile("rwb", buffering=0)
        self.lock = threading.Lock()
        self._reply()  # the greeting
        self.execute("qmp_capabilities")

    def _reply(self):
        while True:
            line = self.file.readline()
            if not line:
                raise ConnectionError("QMP closed")
            message = json.loads(line)
            if "event" not in message:
                return message

    def execute(self, command, **arguments):
        with self.lock:
            request = {"execute": command}
            if arguments:
                request["arguments"] = arguments
            self.file.write(json.dumps(request).encode() + b"\n")
            return self._reply()

    def unplug(self):
        return self.execute("device_del", id="us0")

    def plug(self, limit=10):
        # device_del finishes after its reply; until then the id is taken.
        end = time.monotonic() + limit
        while True:
            reply = self.execute("device_add", driver="usb-serial", chardev="u0", id="us0", serial=ADAPTER_SERIAL)
            if "error" not in reply or time.monotonic() > end:
                return reply
            time.sleep(0.1)


def stream(device, qmp, first, total):
    """Sends `first` lines, waits, then goes on and unplugs the adapter
    half-way through the next `total`."""
    text = pattern(first + total)
    line = len(pattern(1))
    device.send(text[: first * line])
    time.sleep(0.5)
    for at in range(first, first + total // 2, 50):
        device.send(text[at * line : (at + 50) * line])
        time.sleep(0.01)
    print("host: unplug " + json.dumps(qmp.unplug()), flush=True)


def answer(request, devices, qmp):
    words = request.split()
    verb, args = words[0], words[1:]
    device = devices.get(args[0]) if args else None
    if verb in ("collect", "take", "pattern", "send", "break", "echo", "stream") and device is None:
        return "no device " + " ".join(args)
    if verb == "collect":
        device.collect()
        return "ok"
    if verb == "take":
        return digest(device.take(int(args[1])))
    if verb == "pattern":
        device.send(pattern(int(args[1])))
        return "ok"
    if verb == "send":
        device.send(bytes.fromhex(args[1]))
        return "ok"
    if verb == "break":
        if not device.telnet:
            return "no break on " + device.name
        device.send(bytes([IAC, BRK]), raw=True)
        return "ok"
    if verb == "echo":
        device.echo = True
        return "ok"
    if verb == "stream":
        threading.Thread(
            target=stream, args=(device, qmp, int(args[1]), int(args[2])), daemon=True
        ).start()
        return "ok"
    if verb == "unplug":
        reply = qmp.unplug()
        return "ok" if "error" not in reply else "error " + json.dumps(reply["error"])
    if verb == "plug":
        reply = qmp.plug()
        return "ok" if "error" not in reply else "error " + json.dumps(reply["error"])
    return "unknown request " + request
