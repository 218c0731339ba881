#include "port/device_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace tervane::port {

namespace {

std::string variableName(std::int16_t port) { return "TERVANE_COM" + std::to_string(port); }

PortError notSerial(const std::string &what) {
  return PortError{ENOTTY, "Not a serial port (" + what + ")"};
}

} // namespace

std::string DevicePath::origin() const {
  const std::string com = "COM" + std::to_string(port);
  if (fromEnvironment)
    return variableName(port) + " maps " + com + " to it";
  return "it is the device of " + com + "; set " + variableName(port) +
         " to another device path to use a different one";
}

DevicePath devicePathFor(std::int16_t port) {
  DevicePath device;
  device.port = port;
  const char *mapped = std::getenv(variableName(port).c_str());
  if (mapped != nullptr && *mapped != '\0') {
    device.path = mapped;
    device.fromEnvironment = true;
  } else {
    device.path = "/dev/ttyS" + std::to_string(port - 1);
  }
  return device;
}

Status checkDevicePath(const DevicePath &device) {
  const std::string &path = device.path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    struct stat link {};
    if (err == ENOENT && ::lstat(path.c_str(), &link) == 0)
      return errnoError(err, path + " is a link to a device that is not there; " + device.origin());
    if (err == ENOENT)
      return errnoError(err, path + " does not exist; " + device.origin());
    return errnoError(err, path + "; " + device.origin());
  }
  if (S_ISCHR(st.st_mode))
    return Ok{};
  if (S_ISDIR(st.st_mode))
    return errnoError(EISDIR, path + " is not a serial device; " + device.origin());
  if (S_ISREG(st.st_mode))
    return notSerial(path + " is a regular file; " + device.origin());
  return notSerial(path + " is not a character device; " + device.origin());
}

} // namespace tervane::port
