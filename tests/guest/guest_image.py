"""What the guest boots: Debian's kernel with the USB modules, and a busybox
initramfs whose init loads them and runs the test program.

The kernel is the package linux-image-amd64 depends on, fetched once with
`apt-get download` into a cache in the build tree and unpacked there with
`dpkg -x`, never installed; only the image and the modules a guest loads are
kept. `missing` tells, before anything is built, what of this the machine
lacks.
"""

import fcntl
import glob
import os
import re
import shutil
import subprocess
import tempfile

# The USB serial stack under QEMU's FTDI adapter, in the order its modules
# depend on each other.
USB_MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio"]

# A board with native USB, inside the guest: dummy_hcd is a gadget controller
# wired to a host controller of its own, g_serial the gadget (a CDC ACM serial
# function, /dev/ttyGS0 on the board's side) and cdc-acm the host's driver
# for it (/dev/ttyACM0). In the order they depend on each other: udc-core
# before dummy_hcd, which needs it. g_serial comes last, as the tests load
# and unload it themselves.
GADGET_MODULES = [
    "usb-common", "usbcore", "udc-core", "dummy_hcd", "configfs", "libcomposite",
    "u_serial", "usb_f_acm", "cdc-acm", "g_serial",
]  # fmt: skip

# Every module a guest may load, each once.
ALL_MODULES = list(dict.fromkeys(USB_MODULES + GADGET_MODULES))


class Failure(Exception):
    """A run that cannot go on, with why."""


# ---- the kernel -------------------------------------------------------------


def module_pattern(name):
    # The files' names mix - and _ ("cdc-acm.ko", "usb_f_acm.ko").
    return name.replace("-", "?").replace("_", "?") + ".ko"


def find_modules(root):
    """The module files under root's lib/modules, and the names of those not
    found there (or found more than once)."""
    found, lacking = {}, []
    for name in ALL_MODULES:
        files = glob.glob(os.path.join(root, "lib", "modules", "*", "**", module_pattern(name)), recursive=True)
        if len(files) == 1:
            found[name] = files[0]
        else:
            lacking.append(name)
    return found, lacking


def kernel_files(cache):
    """The kernel image and the modules in the cache, or None."""
    images = glob.glob(os.path.join(cache, "kernel", "boot", "vmlinuz-*"))
    modules, lacking = find_modules(os.path.join(cache, "kernel"))
    if len(images) != 1 or lacking:
        return None
    return images[0], modules


def lacking_in_cache(cache):
    """What the cache lacks, for the run's failure."""
    if len(glob.glob(os.path.join(cache, "kernel", "boot", "vmlinuz-*"))) != 1:
        return "no kernel image"
    return "no module " + ", ".join(find_modules(os.path.join(cache, "kernel"))[1])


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
            print("fetching " + package, flush=True)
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
            modules, lacking = find_modules(unpacked)
            if lacking:
                raise Failure(debs[0] + " lacks the module " + ", ".join(lacking))
            for found in modules.values():
                target = os.path.join(kernel, os.path.relpath(found, unpacked))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy(found, target)
        finally:
            shutil.rmtree(unpacked, ignore_errors=True)
        if not kernel_files(cache):
            raise Failure(debs[0] + " holds no kernel image")


# ---- the initramfs ---------------------------------------------------------

# A module that does not load stops the guest at once, and the host names it
# (guest_run.py); insmod's own words are on the console above.
INIT = """#!/bin/sh
export PATH=/bin
busybox mount -t proc proc /proc
busybox mount -t sysfs sys /sys
busybox mount -t devtmpfs dev /dev
for m in {load}; do
  if ! busybox insmod /modules/$m.ko >/dev/ttyS0 2>&1; then
    echo "@@ insmod-failed $m" >/dev/ttyS0
    busybox poweroff -f
  fi
done
if [ -n "{wait}" ]; then
  i=0
  while [ ! -e "{wait}" ] && [ $i -lt 100 ]; do busybox sleep 0.1; i=$((i+1)); done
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


def make_initramfs(work, busybox, program, modules, load, wait, tests):
    """The initramfs with `modules` (name: file) in /modules, whose init loads
    those named in `load` in that order, waits for the node `wait` when one
    is given, and runs the `tests`."""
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
        f.write(INIT.format(load=" ".join(load), wait=wait or "", tests=tests))
    os.chmod(os.path.join(root, "init"), 0o755)
    image = os.path.join(work, "initramfs.cpio")
    names = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    with open(image, "wb") as out:
        subprocess.run(
            ["cpio", "-o", "-H", "newc", "--quiet"], cwd=root, input=names, stdout=out, check=True
        )
    return image



# ---- what the machine lacks ------------------------------------------------


def missing(cache, busybox):
    """Why this machine cannot build the guest, one reason a line; empty when
    it can: busybox linked statically, cpio, and the kernel either in the
    cache or known to apt and fetchable."""
    reasons = []
    if dynamically_linked(busybox):
        reasons.append(busybox + " is not linked statically (busybox-static)")
    if not shutil.which("cpio"):
        reasons.append("cpio not found")
    if kernel_files(cache):
        return reasons
    tools = [tool for tool in ("apt-cache", "apt-get", "dpkg") if not shutil.which(tool)]
    if tools:
        reasons.append("no kernel in " + cache + " and no " + ", ".join(tools) + " to fetch it")
        return reasons
    try:
        kernel_package()
    except Failure:
        reasons.append("apt knows no kernel package behind linux-image-amd64 (apt-get update?)")
    return reasons
