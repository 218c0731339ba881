// Which device a port number stands for, and whether that path can be a
// serial port at all.
//
// The kPortCount (sixteen) port numbers cover the three kinds of serial device Linux users
// meet: COM1 to COM4 are the PC's own UARTs (/dev/ttyS0 to /dev/ttyS3), COM5
// to COM10 are USB adapters (FTDI, CP210x, CH340: /dev/ttyUSB0 to
// /dev/ttyUSB5) and COM11 to COM16 are boards with native USB (/dev/ttyACM0
// to /dev/ttyACM5). The environment variable TERVANE_COM<n> maps any one port
// to any other device (a virtual port, a /dev/serial/by-id link). The path is
// looked at before it is opened, so a mistyped mapping is reported as such and
// a regular file or a directory is never opened for writing.
#pragma once

#include <cstdint>
#include <string>

#include "port/port_error.h"

namespace tervane::port {

// The ports there are: COM1 to COM16. The component's CommPort, the Port list
// and its items all count to this.
inline constexpr std::int16_t kPortCount = 16;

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
// "No such file or directory (/dev/ttyACM2, COM13)". A device held by another
// program is named as busy, and ENOTTY as not a serial port; `noUart` says
// that the node is one of the kernel's UART slots with no UART in it. Pure:
// it only builds the text.
PortError deviceError(int err, const DevicePath &device, bool noUart = false);

// The device a port number stands for when nothing maps it ("/dev/ttyUSB0"
// for 5); empty outside 1 to kPortCount.
std::string defaultDevicePath(std::int16_t port);

DevicePath devicePathFor(std::int16_t port);

// Fails unless the path exists and is a character device (symbolic links are
// followed, as in /dev/serial/by-id): ENOENT for a missing path or a link to
// one, EISDIR for a directory, ENOTTY for a regular file or anything else.
Status checkDevicePath(const DevicePath &device);

} // namespace tervane::port
