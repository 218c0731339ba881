"""Boots a Linux guest under QEMU and plays the devices at its serial ports.

`fetch` puts Debian's kernel and the USB serial modules into a cache in the
build tree: the package linux-image-amd64 depends on is fetched with
`apt-get download` and unpacked with `dpkg -x`, never installed. `run` boots
that kernel with a busybox initramfs whose init runs the statically linked
test program (guest_drivers_test.cpp) on the guest's console, /dev/ttyS0,
and powers the guest off when it ends. The guest has the 8250 driver's
16550A at /dev/ttyS1, reached over a Telnet socket (so a Telnet BREAK is a
real break on its line), and for the Ftdi tests QEMU's FTDI adapter on xhci
at /dev/ttyUSB0, reached over a plain socket and plugged in and out through
QMP.

Every socket is a Unix socket in a temporary directory that this script
listens on before QEMU starts and removes at the end; QEMU connects to them
and dies with this script (PR_SET_PDEATHSIG), so nothing outlives a run,
also when it fails or is killed (a run killed outright leaves its directory,
which the next run removes). The test program asks for what it needs on
the console, one line "@@ <verb> <args>" each, and gets one line
"@@> <answer>" back (guest_harness.h). The run fails unless the program
reports "@@ exit 0": a guest that does not boot, hangs or crashes fails, and
so does one that takes longer than the time limit.
"""

import argparse
import ctypes
import fcntl
import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

# The USB serial stack in the order its modules depend on each other.
USB_MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio"]
BOOT_LIMIT = 60  # seconds from start until the test program says hello
RUN_LIMIT = 120  # seconds for the whole run
XOFF, XON = 0x13, 0x11
IAC, BRK = 0xFF, 0xF3


class Failure(Exception):
    pass


def log(text):
    print(text, flush=True)


# ---- the kernel -----------------------------------------------------------


def kernel_files(cache):
    """The kernel image and module directory in the cache, or None."""
    images = glob.glob(os.path.join(cache, "kernel", "boot", "vmlinuz-*"))
    if len(images) != 1:
        return None
    modules = {}
    for name in USB_MODULES:
        found = glob.glob(
            os.path.join(cache, "kernel", "lib", "modules", "*", "**", name.replace("-", "?") + ".ko"),
            recursive=True,
        )
        if len(found) != 1:
            return None
        modules[name] = found[0]
    return images[0], modules


def kernel_package():
    out = subprocess.run(
        ["apt-cache", "depends", "linux-image-amd64"], capture_output=True, text=True, check=False
    ).stdout
    found = re.search(r"Depends: (linux-image-[0-9][^\s]*-amd64)\b", out)
    if not found:
        raise Failure("apt-cache names no kernel package behind linux-image-amd64:\n" + out)
    return found.group(1)


def download(package, into):
    for attempt in range(2):
        done = subprocess.run(["apt-get", "download", package], cwd=into, check=False)
        if done.returncode == 0:
            return
        if attempt == 0 and os.geteuid() == 0:
            # The package lists may be older than the archive.
            subprocess.run(["apt-get", "update", "-qq"], check=False)
    raise Failure("apt-get download " + package + " failed")


def fetch(cache):
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if kernel_files(cache):
            return
        package = kernel_package()
        debs = glob.glob(os.path.join(cache, package + "_*.deb"))
        if not debs:
            log("fetching " + package)
            download(package, cache)
            debs = glob.glob(os.path.join(cache, package + "_*.deb"))
        if len(debs) != 1:
            raise Failure("no single " + package + " package in " + cache)
        # Unpacked whole, then only the kernel and the modules the guest
        # loads are kept.
        unpacked = tempfile.mkdtemp(dir=cache, prefix="unpack-")
        try:
            subprocess.run(["dpkg", "-x", debs[0], unpacked], check=True)
            kernel = os.path.join(cache, "kernel")
            shutil.rmtree(kernel, ignore_errors=True)
            for image in glob.glob(os.path.join(unpacked, "boot", "vmlinuz-*")):
                os.makedirs(os.path.join(kernel, "boot"), exist_ok=True)
                shutil.copy(image, os.path.join(kernel, "boot"))
            for name in USB_MODULES:
                pattern = name.replace("-", "?") + ".ko"
                for found in glob.glob(os.path.join(unpacked, "lib", "modules", "*", "**", pattern), recursive=True):
                    target = os.path.join(kernel, os.path.relpath(found, unpacked))
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    shutil.copy(found, target)
        finally:
            shutil.rmtree(unpacked, ignore_errors=True)
        if not kernel_files(cache):
            raise Failure(debs[0] + " holds no kernel image or lacks a USB serial module")


# ---- the initramfs ---------------------------------------------------------

INIT = """#!/bin/sh
export PATH=/bin
busybox mount -t proc proc /proc
busybox mount -t sysfs sys /sys
busybox mount -t devtmpfs dev /dev
for m in {modules}; do
  busybox insmod /modules/$m.ko || echo "insmod $m failed" >/dev/ttyS0
done
if [ -n "{modules}" ]; then
  i=0
  while [ ! -e /dev/ttyUSB0 ] && [ $i -lt 100 ]; do busybox sleep 0.1; i=$((i+1)); done
fi
/guest_drivers_test --gtest_filter='{tests}' </dev/ttyS0 >/dev/ttyS0 2>&1
busybox poweroff -f
"""


def dynamically_linked(path):
    """True when the ELF file asks for a program interpreter (PT_INTERP):
    the guest has no C library to give it."""
    with open(path, "rb") as f:
        elf = f.read(64)
        if elf[:4] != b"\x7fELF" or elf[4] != 2:
            return True
        phoff = int.from_bytes(elf[0x20:0x28], "little")
        phentsize = int.from_bytes(elf[0x36:0x38], "little")
        for i in range(int.from_bytes(elf[0x38:0x3A], "little")):
            f.seek(phoff + i * phentsize)
            if int.from_bytes(f.read(4), "little") == 3:
                return True
    return False


def make_initramfs(work, busybox, program, modules, tests):
    for path in (busybox, program):
        if dynamically_linked(path):
            raise Failure(path + " is not a statically linked x86-64 program (busybox-static?)")
    root = os.path.join(work, "root")
    for d in ("bin", "proc", "sys", "dev", "modules"):
        os.makedirs(os.path.join(root, d))
    shutil.copy(busybox, os.path.join(root, "bin", "busybox"))
    os.symlink("busybox", os.path.join(root, "bin", "sh"))
    shutil.copy(program, os.path.join(root, "guest_drivers_test"))
    for name, path in modules.items():
        shutil.copy(path, os.path.join(root, "modules", name + ".ko"))
    with open(os.path.join(root, "init"), "w") as f:
        f.write(INIT.format(modules=" ".join(modules), tests=tests))
    os.chmod(os.path.join(root, "init"), 0o755)
    image = os.path.join(work, "initramfs.cpio")
    names = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    with open(image, "wb") as out:
        subprocess.run(
            ["cpio", "-o", "-H", "newc", "--quiet"], cwd=root, input=names, stdout=out, check=True
        )
    return image


# ---- the devices -------------------------------------------------------------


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
                raise Failure("QMP closed")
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
            reply = self.execute("device_add", driver="usb-serial", chardev="u0", id="us0")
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
    log("host: unplug " + json.dumps(qmp.unplug()))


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
    if verb == "plug":
        reply = qmp.plug()
        return "ok" if "error" not in reply else "error " + json.dumps(reply["error"])
    return "unknown request " + request


# ---- the run -----------------------------------------------------------------


def die_with_parent():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def listen(work, name):
    path = os.path.join(work, name + ".sock")
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.listen(1)
    return s, path


def accept(listener, what, qemu, limit=20):
    listener.settimeout(limit)
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        raise Failure("QEMU did not connect to the " + what + " socket (exit code %s)" % qemu.poll())
    conn.settimeout(None)
    return conn


def connect(path, what, qemu, limit=20):
    end = time.monotonic() + limit
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            return s
        except OSError:
            s.close()
            if time.monotonic() > end or qemu.poll() is not None:
                raise Failure("no " + what + " socket from QEMU (exit code %s)" % qemu.poll())
            time.sleep(0.05)


def remove_stale_work():
    """Work directories of runs that were killed outright (SIGKILL leaves no
    time to clean up): their owner is gone."""
    for work in glob.glob(os.path.join(tempfile.gettempdir(), "tervane-guest-*")):
        try:
            with open(os.path.join(work, "owner")) as f:
                os.kill(int(f.read()), 0)
        except ProcessLookupError:
            shutil.rmtree(work, ignore_errors=True)
        except (OSError, ValueError):
            pass


def run(args):
    files = kernel_files(args.cache)
    if not files:
        raise Failure("no kernel in " + args.cache + " (the guest.kernel test fetches it)")
    image, all_modules = files
    usb = args.device == "Ftdi"
    modules = {m: all_modules[m] for m in USB_MODULES} if usb else {}

    start = time.monotonic()
    remove_stale_work()
    work = tempfile.mkdtemp(prefix="tervane-guest-")
    with open(os.path.join(work, "owner"), "w") as f:
        f.write(str(os.getpid()))
    qemu = None
    conns = []
    listeners = {}
    try:
        initramfs = make_initramfs(work, args.busybox, args.program, modules, args.device + ".*")
        listeners = {n: listen(work, n) for n in ["console", "qmp"] + (["usb"] if usb else [])}
        # QEMU parses Telnet commands only on a socket it listens on itself.
        uart_path = os.path.join(work, "uart.sock")
        command = [
            args.qemu, "-M", "pc", "-accel", "tcg", "-m", "256", "-smp", "1",
            "-nodefaults", "-display", "none", "-no-reboot",
            "-kernel", image, "-initrd", initramfs,
            "-append", "console=ttyS0 quiet loglevel=1 panic=-1",
            "-chardev", "socket,id=con,path=" + listeners["console"][1],
            "-serial", "chardev:con",
            "-chardev", "socket,id=uart,telnet=on,server=on,wait=off,path=" + uart_path,
            "-serial", "chardev:uart",
            "-chardev", "socket,id=qmp,path=" + listeners["qmp"][1],
            "-mon", "chardev=qmp,mode=control",
        ]  # fmt: skip
        if usb:
            command += [
                "-device", "qemu-xhci",
                "-chardev", "socket,id=u0,path=" + listeners["usb"][1],
                "-device", "usb-serial,chardev=u0,id=us0",
            ]  # fmt: skip
        qemu = subprocess.Popen(command, preexec_fn=die_with_parent, stdin=subprocess.DEVNULL)

        # QEMU connects in the order the sockets are given.
        console = accept(listeners["console"][0], "console", qemu)
        conns.append(console)
        devices = {}
        uart = connect(uart_path, "UART", qemu)
        conns.append(uart)
        qmp_conn = accept(listeners["qmp"][0], "QMP", qemu)
        conns.append(qmp_conn)
        if usb:
            usb_conn = accept(listeners["usb"][0], "USB adapter", qemu)
            conns.append(usb_conn)
            devices["usb"] = Device("usb", usb_conn, telnet=False)
        devices["uart"] = Device("uart", uart, telnet=True)
        qmp = Qmp(qmp_conn)

        hello = False
        status = None
        pending = b""
        console.settimeout(1)
        while status is None:
            now = time.monotonic()
            if not hello and now - start > BOOT_LIMIT:
                raise Failure("the guest did not boot within %d s" % BOOT_LIMIT)
            if now - start > RUN_LIMIT:
                raise Failure("the guest run took longer than %d s" % RUN_LIMIT)
            try:
                data = console.recv(4096)
            except socket.timeout:
                continue
            if not data:
                raise Failure("the guest's console closed (QEMU exit code %s)" % qemu.poll())
            pending += data
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                line = raw.decode("utf-8", "replace").rstrip("\r")
                if line.startswith("@@ "):
                    request = line[3:]
                    if request == "hello":
                        hello = True
                        log("guest: booted after %.1f s" % (time.monotonic() - start))
                    elif request.startswith("exit "):
                        status = int(request[5:])
                    else:
                        reply = answer(request, devices, qmp)
                        log("host: %s -> %s" % (request, reply))
                        console.sendall(("@@> " + reply + "\n").encode())
                else:
                    log(line)
        log("guest: tests ended with %d after %.1f s" % (status, time.monotonic() - start))
        try:
            qemu.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        return status
    finally:
        if qemu is not None and qemu.poll() is None:
            qemu.kill()
        if qemu is not None:
            qemu.wait()
        for c in conns:
            c.close()
        for listener, _ in listeners.values():
            listener.close()
        shutil.rmtree(work, ignore_errors=True)


def main():
    # A test runner that gives up sends SIGTERM: the cleanup still runs.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["fetch", "run"])
    parser.add_argument("--cache", required=True)
    parser.add_argument("--qemu")
    parser.add_argument("--busybox")
    parser.add_argument("--program")
    parser.add_argument("--device", choices=["Uart16550", "Ftdi"])
    args = parser.parse_args()
    try:
        if args.action == "fetch":
            fetch(args.cache)
            return 0
        return 1 if run(args) != 0 else 0
    except Failure as failure:
        log("FAILED: %s" % failure)
        return 1


if __name__ == "__main__":
    sys.exit(main())
