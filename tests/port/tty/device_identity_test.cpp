// Which device is behind a path, from a sysfs tree the test builds. The
// device paths are /dev/null and /dev/zero, whose device numbers the fake
// tree maps to a tty on USB (only their numbers are looked at: nothing is
// opened), a pseudo-terminal and paths that do not exist.
#include "port/tty/device_identity.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/pty.h"
#include "port/tty/fake_usb_sysfs.h"

namespace tervane::port {
namespace {

namespace fs = std::filesystem;

using test::FakeUsbSysfs;
using test::Usb;

TEST_F(FakeUsbSysfs, AUsbTtyIsKnownByItsUsbDevice) {
  plug("/dev/null", Usb{});
  const DeviceIdentity id = identify("/dev/null");
  EXPECT_TRUE(id.usb);
  EXPECT_EQ(id.path, "/dev/null");
  EXPECT_EQ(id.serial, "1234");
  EXPECT_EQ(id.vendorId, "0525");
  EXPECT_EQ(id.productId, "a4a7");
  EXPECT_EQ(id.usbPort, "1-1.2");
  EXPECT_EQ(id.function, "1.0");
  EXPECT_EQ(id.maker, "Linux with dummy_udc");
  EXPECT_EQ(id.product, "Gadget Serial v2.4");

  Usb adapter;
  adapter.port = "1-3";
  adapter.portNumber = "1";
  plug("/dev/zero", adapter);
  EXPECT_EQ(identify("/dev/zero").function, "1.0 port 1");
  EXPECT_EQ(identify("/dev/zero").usbPort, "1-3");
}

// Each case plugs `before`, identifies, plugs `after` in its place and asks
// whether it is the same device.
TEST_F(FakeUsbSysfs, TheSameDeviceIsTheSameSerialOrElseTheSameModelInTheSamePort) {
  struct Case {
    const char *what;
    Usb before;
    Usb after;
    bool same;
  };
  Usb noSerial;
  noSerial.serial.reset();
  const auto with = [](Usb u, auto change) {
    change(u);
    return u;
  };
  const Case cases[] = {
      {"the same board back", Usb{}, Usb{}, true},
      {"the same serial in another port", Usb{}, with(Usb{}, [](Usb &u) { u.port = "1-4"; }), true},
      {"another serial", Usb{}, with(Usb{}, [](Usb &u) { u.serial = "5678"; }), false},
      {"no serial, same model and port", noSerial, noSerial, true},
      {"no serial, another port", noSerial, with(noSerial, [](Usb &u) { u.port = "1-1.3"; }),
       false},
      {"no serial, another product", noSerial, with(noSerial, [](Usb &u) { u.product = "a4a8"; }),
       false},
      {"no serial, another vendor", noSerial, with(noSerial, [](Usb &u) { u.vendor = "1a86"; }),
       false},
      {"a serial, then none", Usb{}, noSerial, false},
      {"none, then a serial", noSerial, Usb{}, false},
      {"another interface of the same device", Usb{},
       with(Usb{}, [](Usb &u) { u.interface = "1.2"; }), false},
      {"another port of a multi-port adapter", with(Usb{}, [](Usb &u) { u.portNumber = "0"; }),
       with(Usb{}, [](Usb &u) { u.portNumber = "1"; }), false},
      {"the names changed, the serial did not", Usb{},
       with(Usb{}, [](Usb &u) { u.name = "Board v2"; }), true},
      // The device's strings are data: compared byte for byte, whole.
      {"a serial with a trailing space", Usb{}, with(Usb{}, [](Usb &u) { u.serial = "1234 "; }),
       false},
      {"a serial with a line break in it", Usb{}, with(Usb{}, [](Usb &u) { u.serial = "1234\n5"; }),
       false},
      {"a serial that looks like a format", with(Usb{}, [](Usb &u) { u.serial = "%s%n"; }),
       with(Usb{}, [](Usb &u) { u.serial = "%s%n"; }), true},
  };
  for (const Case &c : cases) {
    plug("/dev/null", c.before);
    const DeviceIdentity before = identify("/dev/null");
    plug("/dev/null", c.after);
    const DeviceIdentity after = identify("/dev/null");
    EXPECT_TRUE(before.usb && after.usb) << c.what;
    EXPECT_EQ(sameDevice(before, after), c.same) << c.what;
    EXPECT_EQ(sameDevice(after, before), c.same) << c.what << ", the other way";
  }
}

// A device off USB, a pseudo-terminal, a missing path: known by the path as
// given, so a link replaced to point at a new pseudo-terminal is the same;
// whether the link itself was made anew is told too.
TEST_F(FakeUsbSysfs, AnythingElseIsKnownByItsPath) {
  const std::string sys = root.string();
  EXPECT_FALSE(identify("/dev/null").usb) << "no sysfs entry";
  fs::create_directories(root / "devices/platform/serial8250/tty/ttyS1");
  write(root / "devices/platform/serial8250/tty/ttyS1/type", "4");
  fs::create_symlink(root / "devices/platform/serial8250/tty/ttyS1",
                     root / "dev/char" / number("/dev/null"));
  const DeviceIdentity uart = identify("/dev/null");
  EXPECT_FALSE(uart.usb);
  EXPECT_EQ(uart.path, "/dev/null");
  EXPECT_TRUE(sameDevice(uart, identify("/dev/null")));
  EXPECT_FALSE(sameDevice(uart, identify("/dev/zero")));

  test::Pty first;
  test::Pty second;
  ASSERT_TRUE(first.ok() && second.ok());
  const fs::path link = root / "ttyV0";
  fs::create_symlink(first.slavePath(), link);
  const DeviceIdentity mapped = identify(link.string());
  EXPECT_FALSE(mapped.usb);
  EXPECT_TRUE(mapped.pseudoTerminal);
  EXPECT_EQ(mapped.path, link.string());
  EXPECT_FALSE(linkMadeAnew(mapped, identify(link.string())));
  // Made beside it and renamed over it, so it cannot take the old one's inode.
  fs::create_symlink(second.slavePath(), root / "ttyV0.new");
  fs::rename(root / "ttyV0.new", link);
  EXPECT_TRUE(sameDevice(mapped, identify(link.string())));
  EXPECT_TRUE(linkMadeAnew(mapped, identify(link.string())));
  EXPECT_FALSE(linkMadeAnew(mapped, identify(second.slavePath()))) << "no link";
  EXPECT_TRUE(linkMadeAnew(identify((root / "none").string()), identify(link.string())));
  EXPECT_FALSE(sameDevice(identify(first.slavePath()), identify(second.slavePath())));
  EXPECT_TRUE(identify(second.slavePath()).pseudoTerminal);
  // A link to that link: the one it leads through made anew counts too.
  const fs::path mine = root / "mine";
  fs::create_symlink(link, mine);
  const DeviceIdentity chained = identify(mine.string());
  fs::create_symlink(first.slavePath(), root / "ttyV0.new");
  fs::rename(root / "ttyV0.new", link);
  EXPECT_TRUE(linkMadeAnew(chained, identify(mine.string())));
  EXPECT_FALSE(linkMadeAnew(chained, chained));
  EXPECT_EQ(describeDevice(mapped), "a pseudo-terminal");

  const std::string missing = (root / "ttyACM7").string();
  EXPECT_FALSE(identify(missing).usb);
  EXPECT_EQ(identify(missing).path, missing);

  plug("/dev/zero", Usb{});
  EXPECT_FALSE(sameDevice(identify("/dev/zero"), uart)) << "USB against a path";
}

// A link to a USB tty (a mapped port, /dev/serial/by-id) is known by the
// USB device it leads to.
TEST_F(FakeUsbSysfs, ALinkToAUsbTtyIsKnownByTheUsbDevice) {
  plug("/dev/null", Usb{});
  const fs::path link = root / "usb-board-if00";
  fs::create_symlink("/dev/null", link);
  const DeviceIdentity id = identify(link.string());
  EXPECT_TRUE(id.usb);
  EXPECT_EQ(id.path, link.string());
  EXPECT_TRUE(sameDevice(id, identify("/dev/null")));
}

TEST_F(FakeUsbSysfs, WhatIsThereInsteadIsToldInOneLine) {
  struct Case {
    const char *what;
    Usb usb;
    const char *text;
  };
  const auto with = [](Usb u, auto change) {
    change(u);
    return u;
  };
  const Case cases[] = {
      {"product and serial", Usb{}, "Gadget Serial v2.4 (0525:a4a7), serial 1234"},
      {"no serial", with(Usb{}, [](Usb &u) { u.serial.reset(); }),
       "Gadget Serial v2.4 (0525:a4a7) at USB port 1-1.2"},
      {"no product name", with(Usb{}, [](Usb &u) { u.name.reset(); }),
       "Linux with dummy_udc (0525:a4a7), serial 1234"},
      {"no names at all",
       with(Usb{},
            [](Usb &u) {
              u.name.reset();
              u.maker.reset();
              u.serial.reset();
              u.vendor = "1a86";
              u.product = "7523";
            }),
       "USB device 1a86:7523 at USB port 1-1.2"},
      {"control characters",
       with(Usb{},
            [](Usb &u) {
              u.name = "Evil\x1b[2J\r\nBoard";
              u.serial = "9\t9";
            }),
       "Evil?[2J??Board (0525:a4a7), serial 9?9"},
  };
  for (const Case &c : cases) {
    plug("/dev/null", c.usb);
    EXPECT_EQ(describeDevice(identify("/dev/null")), c.text) << c.what;
  }
  plug("/dev/null", Usb{});
  EXPECT_EQ(anotherDeviceText(identify("/dev/null")),
            "another device is on /dev/null now: Gadget Serial v2.4 (0525:a4a7), serial 1234");
  EXPECT_EQ(describeDevice(identify("/dev/zero")), "not a USB device");
}

} // namespace
} // namespace tervane::port
