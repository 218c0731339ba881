#include "port/port_description.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "port/remote_address.h"

namespace tervane::port {

namespace fs = std::filesystem;

namespace {

// First line of a sysfs attribute, without its newline; empty if unreadable.
std::string attribute(const fs::path &file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n'))
    line.pop_back();
  return line;
}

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

// The USB device (the directory with idVendor) that `dir` sits under.
std::string describeUsbAbove(const fs::path &dir) {
  std::error_code ec;
  fs::path at = fs::canonical(dir, ec);
  if (ec)
    return {};
  for (; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    if (!fs::exists(at / "idVendor", ec))
      continue;
    const std::string maker = attribute(at / "manufacturer");
    const std::string product = attribute(at / "product");
    const std::string serial = attribute(at / "serial");
    // A product name that already begins with its maker's is not given the
    // maker twice ("QEMU" and "QEMU USB SERIAL").
    std::string text = product.rfind(maker, 0) == 0 ? std::string() : maker;
    if (!product.empty())
      text += (text.empty() ? "" : " ") + product;
    if (text.empty())
      text = "USB device " + attribute(at / "idVendor") + ":" + attribute(at / "idProduct");
    if (!serial.empty())
      text += ", serial " + serial;
    return text;
  }
  return {};
}

bool charDevice(const std::string &path, struct stat &st) {
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

fs::path sysfsDirectory(const struct stat &st, const std::string &sysfs) {
  return fs::path(sysfs) / "dev" / "char" /
         (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
}

// Unix 98 pseudo-terminal slaves have majors 136 to 143 and no sysfs node.
bool pseudoTerminal(const struct stat &st) {
  return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

// A network port is named by its kind; nothing is connected to find out more.
std::string whatIsThere(const std::string &path, const std::string &sysfs) {
  if (isRemoteMapping(path)) {
    const Result<RemoteAddress> address = parseRemoteAddress(path);
    if (!address.ok())
      return "not a network port address";
    return address.value().kind == RemoteAddress::Kind::Rfc2217
               ? "serial port on a network server (RFC 2217)"
               : "network server in raw TCP mode";
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    struct stat link {};
    return ::lstat(path.c_str(), &link) == 0 ? "not present (the link points at nothing)"
                                             : "not present";
  }
  if (!S_ISCHR(st.st_mode))
    return "not a serial device";
  if (pseudoTerminal(st))
    return "pseudo-terminal";
  std::string text = describeTtyDirectory(sysfsDirectory(st, sysfs));
  return text.empty() ? "serial device" : text;
}

} // namespace

std::string describeTtyDirectory(const std::string &dirName) {
  const fs::path dir(dirName);
  std::error_code ec;
  if (fs::exists(dir / "type", ec) && fs::exists(dir / "uartclk", ec)) {
    const std::string type = attribute(dir / "type");
    if (type.empty())
      return {};
    int value = 0;
    for (char c : type) {
      if (c < '0' || c > '9')
        return {};
      value = value * 10 + (c - '0');
    }
    return value == 0 ? "no UART behind this device" : uartName(value);
  }
  return describeUsbAbove(dir);
}

std::string describePort(const DevicePath &device, const std::string &sysfs) {
  const std::string what = whatIsThere(device.path, sysfs);
  if (device.fromEnvironment)
    return device.origin() + "=" + device.path + ": " + what;
  return device.path + ": " + what;
}

bool isEmptyUartSlot(const std::string &path, const std::string &sysfs) {
  struct stat st {};
  if (!charDevice(path, st))
    return false;
  const fs::path dir = sysfsDirectory(st, sysfs);
  std::error_code ec;
  return fs::exists(dir / "uartclk", ec) && attribute(dir / "type") == "0";
}

} // namespace tervane::port
