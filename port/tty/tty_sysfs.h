// What sysfs says of a terminal device, found through its device number
// (<sys>/dev/char/<major>:<minor>), so a mapped path or a /dev/serial/by-id
// link leads to the entry of the node it points at. Nothing is opened but
// sysfs files.
//
// The kernel's UART slots (ttyS) have a `uartclk` file and tell their UART's
// type in `type`, 0 being an empty slot: such a node opens, but every
// terminal call on it fails with EIO, which an open reports as "no UART
// behind this device". The sysfs root is a parameter so tests can hand in a
// tree of their own.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tervane::port {

inline constexpr const char *kSysfsRoot = "/sys";

// The sysfs directory of character device `rdev`.
std::string sysfsDirectory(dev_t rdev, const std::string &sysfs = kSysfsRoot);

// The first line of a sysfs attribute, without trailing blanks; empty when it
// cannot be read.
std::string sysfsAttribute(const std::string &file);

// The sysfs directory of the USB device that the directory `dir` sits under
// (the nearest one above it, links resolved, with idVendor); empty when it is
// on no USB device.
std::string usbDeviceAbove(const std::string &dir);

// Whether a tty's sysfs directory is a UART slot's.
bool isUartSlot(const std::string &dir);

// The UART type a UART slot's directory tells (0: no UART in the slot);
// nullopt when the type is missing or not a number.
std::optional<int> uartType(const std::string &dir);

// Whether `rdev` is a Unix 98 pseudo-terminal slave (majors 136 to 143),
// which has no sysfs entry of its own.
bool isPseudoTerminal(dev_t rdev);

// True when `path` is a character device whose sysfs entry is a UART slot
// with no UART in it.
bool isEmptyUartSlot(const std::string &path, const std::string &sysfs = kSysfsRoot);

} // namespace tervane::port
