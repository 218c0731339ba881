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

  // Where the path came from, for error texts that name it: "it is the
  // device of COM3; set TERVANE_COM3 to another device path to use a
  // different one", or "TERVANE_COM3 maps COM3 to it".
  std::string origin() const;
};

DevicePath devicePathFor(std::int16_t port);

// Fails unless the path exists and is a character device (symbolic links are
// followed, as in /dev/serial/by-id): ENOENT for a missing path or a link to
// one, EISDIR for a directory, ENOTTY for a regular file or anything else.
Status checkDevicePath(const DevicePath &device);

} // namespace tervane::port
