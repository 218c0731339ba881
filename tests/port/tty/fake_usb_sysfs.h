// A sysfs tree of the test's own with USB ttys in it, for the code that
// tells which device is behind a path (port/tty/device_identity.h) and the
// wait that opens only the same one again (port/tty/device_return.h). The
// device paths are /dev/null and /dev/zero, whose device numbers the tree
// maps to a tty on USB (only their numbers are looked at: nothing is opened).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "port/tty/device_identity.h"

namespace tervane::port::test {

namespace fs = std::filesystem;

// What a USB tty shows in sysfs; an empty optional is a file not there.
struct Usb {
  std::optional<std::string> serial = "1234";
  std::string vendor = "0525";
  std::string product = "a4a7";
  std::string port = "1-1.2";
  std::string interface = "1.0";
  std::optional<std::string> portNumber; // usb-serial adapters have one
  std::optional<std::string> maker = "Linux with dummy_udc";
  std::optional<std::string> name = "Gadget Serial v2.4";
};

class FakeUsbSysfs : public ::testing::Test {
protected:
  void SetUp() override {
    char dir[] = "/tmp/tervane-identity-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root = dir;
    fs::create_directories(root / "dev" / "char");
  }
  void TearDown() override { fs::remove_all(root); }

  static void write(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text << "\n";
  }

  static std::string number(const char *node) {
    struct stat st {};
    EXPECT_EQ(::stat(node, &st), 0) << node;
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  }

  // Puts the USB tty `u` behind the device number of `node`, in place of
  // whatever was there: a board unplugged and another (or the same) plugged.
  void plug(const char *node, const Usb &u) {
    const fs::path link = root / "dev" / "char" / number(node);
    fs::remove(link);
    const fs::path device = root / "devices/pci0000:00/0000:00:14.0/usb1" / u.port;
    fs::remove_all(device);
    write(device / "idVendor", u.vendor);
    write(device / "idProduct", u.product);
    if (u.serial)
      write(device / "serial", *u.serial);
    if (u.maker)
      write(device / "manufacturer", *u.maker);
    if (u.name)
      write(device / "product", *u.name);
    fs::path tty = device / (u.port + ":" + u.interface);
    write(tty / "bInterfaceNumber", "00");
    if (u.portNumber) {
      tty /= "ttyUSB0";
      write(tty / "port_number", *u.portNumber);
      tty /= "tty/ttyUSB0";
    } else {
      tty /= "tty/ttyACM0";
    }
    fs::create_directories(tty);
    fs::create_symlink(tty, link);
  }

  DeviceIdentity identify(const std::string &path) const {
    return identifyDevice(path, root.string());
  }

  fs::path root;
};

} // namespace tervane::port::test
