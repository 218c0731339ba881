#include "port/port_description.h"

#include <sys/stat.h>

#include <filesystem>

#include "port/net/remote_address.h"
#include "port/tty/tty_sysfs.h"

namespace tervane::port {

namespace fs = std::filesystem;

namespace {

// The UART types of the kernel's serial core that PCs have (PORT_* values).
std::string uartName(int type) {
  struct Name {
    int type;
    const char *name;
  };
  static constexpr Name kNames[] = {{1, "8250"},   {2, "16450"},   {3, "16550"},    {4, "16550A"},
                                    {6, "16650"},  {7, "16650V2"}, {8, "16750"},    {10, "16C950"},
                                    {11, "16654"}, {12, "16850"},  {14, "NS16550A"}};
  for (const Name &n : kNames)
    if (n.type == type)
      return std::string(n.name) + " UART";
  return "UART of type " + std::to_string(type);
}

std::string attr(const fs::path &file) { return sysfsAttribute(file.string()); }

// The USB device that `dir` sits under.
std::string describeUsbAbove(const std::string &dir) {
  const std::string found = usbDeviceAbove(dir);
  if (found.empty())
    return {};
  const fs::path at = found;
  const std::string maker = attr(at / "manufacturer");
  const std::string product = attr(at / "product");
  const std::string serial = attr(at / "serial");
  // A product name that already begins with its maker's is not given the
  // maker twice ("QEMU" and "QEMU USB SERIAL").
  std::string text = product.rfind(maker, 0) == 0 ? std::string() : maker;
  if (!product.empty())
    text += (text.empty() ? "" : " ") + product;
  if (text.empty())
    text = "USB device " + attr(at / "idVendor") + ":" + attr(at / "idProduct");
  if (!serial.empty())
    text += ", serial " + serial;
  return text;
}

// A network port is named by its kind; nothing is connected to find out more.
std::string whatIsThere(const std::string &path, const std::string &sysfs) {
  if (isRemoteMapping(path)) {
    const Result<RemoteAddress> address = parseRemoteAddress(path);
    if (!address.ok())
      return "not a network port address";
    return std::string(remoteScheme(address.value().kind).description);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    struct stat link {};
    return ::lstat(path.c_str(), &link) == 0 ? "not present (the link points at nothing)"
                                             : "not present";
  }
  if (!S_ISCHR(st.st_mode))
    return "not a serial device";
  if (isPseudoTerminal(st.st_rdev))
    return "pseudo-terminal";
  std::string text = describeTtyDirectory(sysfsDirectory(st.st_rdev, sysfs));
  return text.empty() ? "serial device" : text;
}

} // namespace

std::string describeTtyDirectory(const std::string &dir) {
  if (!isUartSlot(dir))
    return describeUsbAbove(dir);
  const std::optional<int> type = uartType(dir);
  if (!type)
    return {};
  return *type == 0 ? "no UART behind this device" : uartName(*type);
}

std::string describePort(const DevicePath &device, const std::string &sysfs) {
  const std::string what = whatIsThere(device.path, sysfs);
  if (device.fromEnvironment)
    return device.origin() + "=" + device.path + ": " + what;
  return device.path + ": " + what;
}

} // namespace tervane::port
