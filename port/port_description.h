// What stands behind a port's device path, in one line for the Port list's
// tooltip: "/dev/ttyUSB0: FTDI FT232R USB UART, serial A1B2C3D4",
// "/dev/ttyS0: 16550A UART", "/dev/ttyS1: no UART behind this device",
// "/dev/ttyACM0: not present".
//
// Nothing is opened: the path is looked at with stat, and the rest comes from
// its sysfs entry (tty/tty_sysfs.h), so a mapped path or a /dev/serial/by-id
// link is described like the node it points at. The kernel's UART slots
// (ttyS) tell their UART type; USB serial devices are described by the USB
// device above them in the sysfs tree (manufacturer, product, serial). The
// sysfs root is a parameter so tests can hand in a tree of their own. A port
// mapped to a network server is named by its scheme's row in
// net/remote_address.h, "serial port on a network server (RFC 2217)",
// without connecting to it.
#pragma once

#include <string>

#include "port/device_path.h"
#include "port/tty/tty_sysfs.h"

namespace tervane::port {

// The tooltip text; a port mapped by TERVANE_COM<n> is introduced by its
// variable: "TERVANE_COM3=/dev/pts/4: pseudo-terminal".
std::string describePort(const DevicePath &device, const std::string &sysfs = kSysfsRoot);

// What the sysfs directory of one tty device says is there: "16550A UART",
// "no UART behind this device", "FTDI FT232R USB UART, serial A1B2C3D4".
// Empty when it says nothing useful.
std::string describeTtyDirectory(const std::string &dir);

} // namespace tervane::port
