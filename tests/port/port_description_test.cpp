// The tooltip texts, from a sysfs tree the test builds (fake_sysfs.h).
#include "port/port_description.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/pty.h"
#include "port/fake_sysfs.h"

namespace tervane::port {
namespace {

namespace fs = std::filesystem;

using FakeSysfs = test::FakeSysfs;

// /dev/null serves because it is a character device found on any Linux system, while its
// description is looked up in the fake tree given as the root. The port number 5 shows in the text
// only when mapped is true, as TERVANE_COM5.
std::string describeNull(const FakeSysfs &sysfs, bool mapped = false) {
  return describePort(DevicePath{5, "/dev/null", mapped}, sysfs.root.string());
}

TEST_F(FakeSysfs, UartSlotsTellTheirUartOrThatThereIsNone) {
  EXPECT_EQ(describeTtyDirectory(uartSlot("ttyS0", "4")), "16550A UART");
  EXPECT_EQ(describeTtyDirectory(uartSlot("ttyS1", "0")), "no UART behind this device");
  EXPECT_EQ(describeTtyDirectory(uartSlot("ttyS2", "1")), "8250 UART");
  EXPECT_EQ(describeTtyDirectory(uartSlot("ttyS3", "99")), "UART of type 99");
  // A type that is a number without a known name, like 99 above, is still reported by its number;
  // text that is no number gives an empty description.
  EXPECT_EQ(describeTtyDirectory(uartSlot("ttyS4", "junk")), "");
}

TEST_F(FakeSysfs, UsbSerialDevicesAreNamedByTheUsbDeviceAboveThem) {
  const fs::path usb = root / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
  write(usb / "idVendor", "0403");
  write(usb / "idProduct", "6001");
  write(usb / "manufacturer", "FTDI");
  write(usb / "product", "FT232R USB UART");
  write(usb / "serial", "A1B2C3D4");
  // The tty directory lies four levels below the directory holding idVendor here, but only three
  // in the ttyACM0 case further down, so the search upwards cannot count on a fixed depth.
  const fs::path tty = usb / "1-2:1.0/ttyUSB0/tty/ttyUSB0";
  fs::create_directories(tty);
  EXPECT_EQ(describeTtyDirectory(tty), "FTDI FT232R USB UART, serial A1B2C3D4");

  const fs::path qemu = root / "devices/pci0000:00/0000:00:02.0/usb2/2-1";
  write(qemu / "idVendor", "0403");
  write(qemu / "manufacturer", "QEMU");
  // The product text already begins with the manufacturer's, so only the product is shown. With no
  // serial file, the ", serial" part is left out too.
  write(qemu / "product", "QEMU USB SERIAL");
  fs::create_directories(qemu / "2-1:1.0/ttyUSB1/tty/ttyUSB1");
  EXPECT_EQ(describeTtyDirectory(qemu / "2-1:1.0/ttyUSB1/tty/ttyUSB1"), "QEMU USB SERIAL")
      << "the maker is not named twice";

  // With neither manufacturer nor product to read, the two ids are the name. They are passed on as
  // text, which keeps the leading zeros of 0043.
  const fs::path bare = root / "devices/pci0000:00/0000:00:14.0/usb1/1-3";
  write(bare / "idVendor", "2341");
  write(bare / "idProduct", "0043");
  fs::create_directories(bare / "1-3:1.0/tty/ttyACM0");
  EXPECT_EQ(describeTtyDirectory(bare / "1-3:1.0/tty/ttyACM0"), "USB device 2341:0043");

  // No USB device lies above this one and it has no type file, so there is nothing to tell and the
  // result is empty.
  fs::create_directories(root / "devices/virtual/tty/ttyprintk");
  EXPECT_EQ(describeTtyDirectory(root / "devices/virtual/tty/ttyprintk"), "");
}

// The device is found through its number, so the text follows the node
// wherever its path came from; a mapped port is introduced by its variable.
TEST_F(FakeSysfs, APathIsDescribedByTheSysfsEntryOfItsDeviceNumber) {
  EXPECT_EQ(describeNull(*this), "/dev/null: serial device") << "no sysfs entry";
  deviceNumberNames("devices/platform/serial8250/tty/ttyS1");
  write(root / "devices/platform/serial8250/tty/ttyS1/type", "0");
  write(root / "devices/platform/serial8250/tty/ttyS1/uartclk", "0");
  EXPECT_EQ(describeNull(*this), "/dev/null: no UART behind this device");
  EXPECT_EQ(describeNull(*this, true), "TERVANE_COM5=/dev/null: no UART behind this device");
  // Only the type file changes, and the next call already gives the new text: the description is
  // read from the tree on each call, so a remembered answer would fail here.
  write(root / "devices/platform/serial8250/tty/ttyS1/type", "4");
  EXPECT_EQ(describeNull(*this), "/dev/null: 16550A UART");
}

TEST_F(FakeSysfs, MissingPathsPseudoTerminalsAndOtherFiles) {
  const std::string sys = root.string();
  const std::string missing = (root / "ttyACM0").string();
  EXPECT_EQ(describePort(DevicePath{11, missing, false}, sys), missing + ": not present");
  const std::string link = (root / "by-id").string();
  // The target is never created, so the link itself exists but leads nowhere. That has to be told
  // apart from a path with nothing at it, as in the check above.
  fs::create_symlink(missing, link);
  EXPECT_EQ(describePort(DevicePath{11, link, true}, sys),
            "TERVANE_COM11=" + link + ": not present (the link points at nothing)");
  // The root of the fake tree is a directory: it exists, so it is not "not present", but it is no
  // device either.
  EXPECT_EQ(describePort(DevicePath{1, sys, false}, sys), sys + ": not a serial device");

  test::Pty pty;
  ASSERT_TRUE(pty.ok());
  EXPECT_EQ(describePort(DevicePath{7, pty.slavePath(), true}, sys),
            "TERVANE_COM7=" + pty.slavePath() + ": pseudo-terminal");
}

TEST_F(FakeSysfs, NetworkPortsAreNamedByTheirKind) {
  const std::string sys = root.string();
  EXPECT_EQ(describePort(DevicePath{3, "rfc2217://board.lab:4001", true}, sys),
            "TERVANE_COM3=rfc2217://board.lab:4001: serial port on a network server (RFC 2217)");
  EXPECT_EQ(describePort(DevicePath{4, "tcp://[::1]:4002", true}, sys),
            "TERVANE_COM4=tcp://[::1]:4002: network server in raw TCP mode");
  // An address without a port number is refused, even though its scheme is a known one.
  EXPECT_EQ(describePort(DevicePath{5, "tcp://board.lab", true}, sys),
            "TERVANE_COM5=tcp://board.lab: not a network port address");
}

} // namespace
} // namespace tervane::port
