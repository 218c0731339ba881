/*
 * Turns a port number into a path and judges that path without opening it. devicePathFor takes the
 * environment's mapping first and falls back to the table of ranges. The DevicePath it returns
 * carries where the path came from, and the error texts built here name that origin.
 * checkDevicePath looks only at the kind of node, so a device in use shows up later, when it is
 * opened.
 */
#include "port/device_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace tervane::port {

namespace {

std::string variableName(std::int16_t port) { return "TERVANE_COM" + std::to_string(port); }

struct Range {
  std::int16_t first;
  std::int16_t last;
  const char *prefix;
};
// The assertion below sees only the last entry's upper end, so a gap between two ranges would
// compile and give its ports an empty path.
constexpr Range kRanges[] = {
    {1, 4, "/dev/ttyS"},
    {5, 10, "/dev/ttyUSB"},
    {11, 16, "/dev/ttyACM"},
};
static_assert(kRanges[std::size(kRanges) - 1].last == kPortCount, "every port has a device");

PortError notSerial(const DevicePath &device, const std::string &what) {
  return PortError{
      ENOTTY, withContext("Not a serial port", device.path + " " + what + ", " + device.origin())};
}

} // namespace

std::string DevicePath::origin() const {
  return fromEnvironment ? variableName(port) : "COM" + std::to_string(port);
}

PortError deviceError(int err, const DevicePath &device, bool noUart) {
  // EBUSY and ENOTTY return early, so noUart adds its text only to other errors.
  if (err == EBUSY)
    return errnoError(err, device.path + " is in use by another program, " + device.origin());
  if (err == ENOTTY)
    return notSerial(device, "is not a terminal device");
  PortError e = errnoError(err, device.path + ", " + device.origin());
  if (noUart)
    e.description += ": no UART behind this device";
  return e;
}

std::string defaultDevicePath(std::int16_t port) {
  // Port 7 falls in the second range, and 7 - 5 gives "/dev/ttyUSB2".
  for (const Range &r : kRanges)
    if (port >= r.first && port <= r.last)
      return r.prefix + std::to_string(port - r.first);
  return {};
}

DevicePath devicePathFor(std::int16_t port) {
  DevicePath device;
  device.port = port;
  const char *mapped = std::getenv(variableName(port).c_str());
  // A variable set to an empty text counts as unset.
  if (mapped != nullptr && *mapped != '\0') {
    device.path = mapped;
    device.fromEnvironment = true;
  } else {
    device.path = defaultDevicePath(port);
  }
  return device;
}

Status checkDevicePath(const DevicePath &device) {
  const std::string &path = device.path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved first, as the lstat below may overwrite errno.
    const int err = errno;
    struct stat link {};
    // A link left pointing at a device that has gone (one the user made to
    // an adapter since unplugged, say) is told apart from a mistyped path.
    if (err == ENOENT && ::lstat(path.c_str(), &link) == 0)
      return errnoError(err, path + " is a broken link, " + device.origin());
    return deviceError(err, device);
  }
  if (S_ISCHR(st.st_mode))
    return Ok{};
  if (S_ISDIR(st.st_mode))
    return deviceError(EISDIR, device);
  if (S_ISREG(st.st_mode))
    return notSerial(device, "is a regular file");
  return notSerial(device, "is not a character device");
}

} // namespace tervane::port
