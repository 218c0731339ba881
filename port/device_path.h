// Which device a port number stands for, and whether that path can be a
// serial port at all.
//
// CommPort n is /dev/ttyS<n-1>, as Linux names the PC's own ports, unless the
// environment variable TERVANE_COM<n> names another device (a USB adapter
// such as /dev/ttyUSB0, a virtual port). The path is looked at before it is
// opened, so a mistyped mapping is reported as such and a regular file or a
// directory is never opened for writing.
#pragma once

#include <cstdint>
#include <string>

#include "port/port_error.h"

namespace tervane::port {

struct DevicePath {
  std::int16_t port = 1;
  std::string path;
  bool fromEnvironment = false;

  // How error texts name the port behind the path: "COM3", or
  // "TERVANE_COM3" when that variable chose the path, as that is where a
  // wrong path is put right.
  std::string origin() const;
};

// The error for a device that failed with `err`, short enough for the
// window's error label: the system's text, then the path and the port, as in
// "No such file or directory (/dev/ttyS12, COM13)". A device held by another
// program is named as busy, and ENOTTY as not a serial port. Pure: it only
// builds the text.
PortError deviceError(int err, const DevicePath &device);

DevicePath devicePathFor(std::int16_t port);

// Fails unless the path exists and is a character device (symbolic links are
// followed, as in /dev/serial/by-id): ENOENT for a missing path or a link to
// one, EISDIR for a directory, ENOTTY for a regular file or anything else.
Status checkDevicePath(const DevicePath &device);

} // namespace tervane::port
