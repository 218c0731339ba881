"""Boots a Linux guest under QEMU and plays the devices at its serial ports.

`fetch` puts Debian's kernel and the USB serial modules into a cache in the
build tree, and `run` boots it with a busybox initramfs whose init runs the
statically linked test program (guest_drivers_test.cpp) on the guest's
console, /dev/ttyS0, and powers the guest off when it ends (guest_image.py).
The guest has the 8250 driver's 16550A at /dev/ttyS1, reached over a Telnet
socket, and for the Ftdi tests QEMU's FTDI adapter on xhci at /dev/ttyUSB0,
reached over a plain socket and plugged in and out through QMP
(guest_devices.py). For the Acm tests the guest holds a board with native
USB itself: the USB gadget g_serial on dummy_hcd, whose host side is the
cdc_acm driver's /dev/ttyACM0; the test program loads and unloads the gadget
and plays the board on /dev/ttyGS0 (guest_gadget.h), so the host plays no
device there. `probe` says what this machine lacks to do any of it, for the
build to leave the guest tests out when it cannot run them.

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
import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from guest_devices import ADAPTER_SERIAL, Device, Qmp, answer
from guest_image import (
    GADGET_MODULES,
    USB_MODULES,
    Failure,
    fetch,
    kernel_files,
    lacking_in_cache,
    make_initramfs,
    missing,
)

BOOT_LIMIT = 60  # seconds from start until the test program says hello
RUN_LIMIT = 120  # seconds for the whole run

# What each boot carries: the modules put into the guest, those its init
# loads (in that order), and the node it waits for before the tests start.
BOOTS = {
    "Uart16550": {"modules": [], "load": [], "wait": None},
    "Ftdi": {"modules": USB_MODULES, "load": USB_MODULES, "wait": "/dev/ttyUSB0"},
    # g_serial is carried, not loaded: each test loads the gadget it wants.
    "Acm": {"modules": GADGET_MODULES, "load": GADGET_MODULES[:-1], "wait": None},
}


def log(text):
    print(text, flush=True)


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
        raise Failure(lacking_in_cache(args.cache) + " in " + args.cache + " (the guest.kernel test fetches it)")
    image, all_modules = files
    boot = BOOTS[args.device]
    usb = args.device == "Ftdi"
    modules = {m: all_modules[m] for m in boot["modules"]}

    start = time.monotonic()
    remove_stale_work()
    work = tempfile.mkdtemp(prefix="tervane-guest-")
    with open(os.path.join(work, "owner"), "w") as f:
        f.write(str(os.getpid()))
    qemu = None
    conns = []
    listeners = {}
    try:
        initramfs = make_initramfs(
            work, args.busybox, args.program, modules, boot["load"], boot["wait"], args.device + ".*"
        )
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
                "-device", "usb-serial,chardev=u0,id=us0,serial=" + ADAPTER_SERIAL,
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
                    elif request.startswith("insmod-failed "):
                        raise Failure("the guest could not load the module " + request[14:] + " (see above)")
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
    parser.add_argument("action", choices=["probe", "fetch", "run"])
    parser.add_argument("--cache", required=True)
    parser.add_argument("--qemu")
    parser.add_argument("--busybox")
    parser.add_argument("--program")
    parser.add_argument("--device", choices=sorted(BOOTS))
    args = parser.parse_args()
    if args.action == "probe":
        reasons = missing(args.cache, args.busybox)
        for reason in reasons:
            print(reason)
        return 1 if reasons else 0
    try:
        if args.action == "fetch":
            fetch(args.cache)
            return 0
        return 1 if run(args) != 0 else 0
    except (Failure, ConnectionError) as failure:
        log("FAILED: %s" % failure)
        return 1


if __name__ == "__main__":
    sys.exit(main())
