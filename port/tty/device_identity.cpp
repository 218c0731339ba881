#include "port/tty/device_identity.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "port/tty/tty_sysfs.h"

namespace tervane::port {

namespace fs = std::filesystem;

namespace {

// A sysfs attribute is at most a page.
constexpr std::streamsize kLongestAttribute = 4096;

bool has(const fs::path &file) {
  std::error_code ec;
  return fs::exists(file, ec);
}

// The attribute as the device gave it, without the newline sysfs adds: all
// of it, not the first line that sysfsAttribute gives the tooltip, so that
// two serial numbers that differ only after a line break are told apart.
std::string attribute(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<std::size_t>(kLongestAttribute), '\0');
  in.read(text.data(), kLongestAttribute);
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

// "1.0" from the interface directory "1-1.2:1.0".
std::string interfaceName(const fs::path &dir) {
  const std::string name = dir.filename().string();
  const std::size_t colon = name.rfind(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Fills the USB part of `id` from the sysfs directory of the tty: the USB
// device above it, and on the way up a usb-serial port (port_number) and an
// interface (bInterfaceNumber), which tell which tty of the device this is.
void readUsb(const std::string &ttyDir, DeviceIdentity &id) {
  const fs::path usb = usbDeviceAbove(ttyDir);
  if (usb.empty())
    return;
  std::error_code ec;
  std::string interface;
  std::string port;
  for (fs::path at = fs::canonical(ttyDir, ec); !ec && at != usb && at != at.root_path();
       at = at.parent_path()) {
    if (interface.empty() && has(at / "bInterfaceNumber"))
      interface = interfaceName(at);
    else if (port.empty() && has(at / "port_number"))
      port = attribute(at / "port_number");
  }
  id.usb = true;
  id.serial = attribute(usb / "serial");
  id.vendorId = attribute(usb / "idVendor");
  id.productId = attribute(usb / "idProduct");
  id.usbPort = usb.filename().string();
  id.maker = attribute(usb / "manufacturer");
  id.product = attribute(usb / "product");
  id.function = port.empty() ? interface : interface + " port " + port;
}

// Each symbolic link on the way from `path` to the node, the path itself
// first: its device, inode and change time.
std::string linksOnTheWay(const std::string &path) {
  // As many links as the kernel follows in one path lookup.
  constexpr int kMostLinks = 40;
  std::string ids;
  fs::path at = path;
  for (int hop = 0; hop < kMostLinks; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      break;
    ids += (ids.empty() ? "" : " ") + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) +
           ":" + std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    std::error_code ec;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec)
      break;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return ids;
}

std::string oneLine(std::string text) {
  for (char &c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f')
      c = '?';
  return text;
}

} // namespace

DeviceIdentity identifyDevice(const std::string &path, const std::string &sysfs) {
  DeviceIdentity id;
  id.path = path;
  id.link = linksOnTheWay(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
    return id;
  id.pseudoTerminal = isPseudoTerminal(st.st_rdev);
  readUsb(sysfsDirectory(st.st_rdev, sysfs), id);
  return id;
}

bool sameDevice(const DeviceIdentity &before, const DeviceIdentity &now) {
  if (before.usb != now.usb)
    return false;
  if (!before.usb)
    return before.path == now.path;
  if (before.function != now.function)
    return false;
  if (!before.serial.empty() || !now.serial.empty())
    return before.serial == now.serial;
  return before.vendorId == now.vendorId && before.productId == now.productId &&
         before.usbPort == now.usbPort;
}

bool linkMadeAnew(const DeviceIdentity &before, const DeviceIdentity &now) {
  return !now.link.empty() && now.link != before.link;
}

std::string describeDevice(const DeviceIdentity &id) {
  if (id.pseudoTerminal)
    return "a pseudo-terminal";
  if (!id.usb)
    return "not a USB device";
  // The numbers go with a name too: two boards of one make often share it.
  const std::string numbers = id.vendorId + ":" + id.productId;
  std::string text = !id.product.empty() ? id.product + " (" + numbers + ")"
                     : !id.maker.empty() ? id.maker + " (" + numbers + ")"
                                         : "USB device " + numbers;
  if (!id.serial.empty())
    text += ", serial " + id.serial;
  else
    text += " at USB port " + id.usbPort;
  return oneLine(text);
}

std::string anotherDeviceText(const DeviceIdentity &found) {
  return "another device is on " + found.path + " now: " + describeDevice(found);
}

} // namespace tervane::port
