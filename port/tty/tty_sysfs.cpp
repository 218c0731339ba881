/*
 * Answers questions about a tty from its device number and the text files sysfs keeps for it.
 * isEmptyUartSlot chains the main steps: stat gives the number, sysfsDirectory turns it into a
 * directory, and isUartSlot and uartType look inside. What cannot be read comes back as empty,
 * nullopt or false, not as an error.
 */
#include "port/tty/tty_sysfs.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace tervane::port {

namespace fs = std::filesystem;

std::string sysfsDirectory(dev_t rdev, const std::string &sysfs) {
  return (fs::path(sysfs) / "dev" / "char" /
          (std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev))))
      .string();
}

std::string sysfsAttribute(const std::string &file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n'))
    line.pop_back();
  return line;
}

std::string usbDeviceAbove(const std::string &dir) {
  std::error_code ec;
  // Links are resolved first because entries under dev/char are links: the parents of the
  // unresolved path would lead through dev/char, not up the device tree.
  fs::path at = fs::canonical(dir, ec);
  if (ec)
    return {};
  for (; !at.empty() && at != at.root_path(); at = at.parent_path())
    if (fs::exists(at / "idVendor", ec))
      return at.string();
  return {};
}

bool isUartSlot(const std::string &dir) {
  std::error_code ec;
  return fs::exists(fs::path(dir) / "type", ec) && fs::exists(fs::path(dir) / "uartclk", ec);
}

std::optional<int> uartType(const std::string &dir) {
  const std::string type = sysfsAttribute((fs::path(dir) / "type").string());
  // The kernel's types are small numbers; a longer text is not one.
  if (type.empty() || type.size() > 6)
    return std::nullopt;
  int value = 0;
  for (const char c : type) {
    if (c < '0' || c > '9')
      return std::nullopt;
    // At most six digits get here, so the value stays within 999999 and cannot overflow; "16"
    // gives 1, then 16.
    value = value * 10 + (c - '0');
  }
  return value;
}

bool isPseudoTerminal(dev_t rdev) { return major(rdev) >= 136 && major(rdev) <= 143; }

bool isEmptyUartSlot(const std::string &path, const std::string &sysfs) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
    return false;
  const std::string dir = sysfsDirectory(st.st_rdev, sysfs);
  // A nullopt type compares unequal to 0, so a slot whose type cannot be read does not count as
  // empty.
  return isUartSlot(dir) && uartType(dir) == 0;
}

} // namespace tervane::port
