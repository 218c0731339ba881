// Which device stands behind a port's path, so that a device coming back
// after a reset or a replug is told apart from another one that took its name.
//
// A tty on USB (ttyACM, ttyUSB, or a link to one such as /dev/serial/by-id)
// is known by its USB device: the serial number where it has one, else the
// vendor, the product and the USB port it is plugged into ("1-1.2": the bus,
// then the hub ports on the way). Which tty of the device it is (the
// interface, and the port of a multi-port adapter) is part of it too, so the
// second port of a two-port adapter is not taken for the first. Anything else
// (the PC's own UARTs, pseudo-terminals, a link made by socat) is known by the
// path itself, which is opened through whatever links it holds then. A
// pseudo-terminal is never made again, though: when one closes, its number
// goes to the next one made, most often a terminal window's, so the wait for
// a device that comes back (device_return.h) lets one in only through a link
// made anew (socat made a new pair); `link` tells one link from another.
//
// The USB device is found as the tooltip text finds it (tty_sysfs.h):
// through the node's device number in <sysfs>/dev/char, then up the sysfs
// tree to the directory with idVendor. The strings there come from the
// device and may hold anything; they are compared and shown as they are,
// never taken apart.
#pragma once

#include <string>

#include "port/tty/tty_sysfs.h"

namespace tervane::port {

struct DeviceIdentity {
  std::string path; // as given: what anything off USB is known by
  // When the path is a symbolic link: which links lead from it to the node
  // (each one's device, inode and change time), so that a link made anew on
  // the way is told from the one there before. Empty for no link.
  std::string link;
  bool pseudoTerminal = false; // the path leads to a pseudo-terminal's slave
  bool usb = false;
  // The rest only for a tty on USB.
  std::string serial;    // may be empty: many adapters have none
  std::string vendorId;  // "0525"
  std::string productId; // "a4a7"
  std::string usbPort;   // "1-1.2"
  std::string function;  // which tty of the device: "1.0", "1.0 port 1"
  std::string maker;     // for the text only
  std::string product;   // for the text only

  friend bool operator==(const DeviceIdentity &, const DeviceIdentity &) = default;
};

// What is behind `path` now; a path that leads to no USB tty (missing, or
// not on USB) is known by the path.
DeviceIdentity identifyDevice(const std::string &path, const std::string &sysfs = kSysfsRoot);

// True when `now` is the device `before` was: the same USB serial number
// where either has one, else the same vendor, product and USB port; the same
// tty of it; for a device off USB, the same path.
bool sameDevice(const DeviceIdentity &before, const DeviceIdentity &now);

// True when the path is a symbolic link now and a link on the way from it
// is not the one there when `before` was taken (or there was none). Link times are coarse (a few
// milliseconds) and a freed inode number may be given to the next link, so a
// link made again at once may pass for the old one.
bool linkMadeAnew(const DeviceIdentity &before, const DeviceIdentity &now);

// A short text of what is there, for an error text: "Gadget Serial v2.4
// (0525:a4a7), serial 1234", "USB device 1a86:7523 at USB port 1-1.2", "a
// pseudo-terminal", "not a USB device".
// Control characters in the device's strings are shown as '?', so the text
// stays on one line.
std::string describeDevice(const DeviceIdentity &id);

// "another device is on /dev/ttyACM0 now: Gadget Serial v2.4 (0525:a4a7),
// serial 1234"
std::string anotherDeviceText(const DeviceIdentity &found);

} // namespace tervane::port
