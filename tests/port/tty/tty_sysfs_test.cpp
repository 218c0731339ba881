#include "port/tty/tty_sysfs.h"

#include <gtest/gtest.h>

#include "port/fake_sysfs.h"

namespace tervane::port {
namespace {

using FakeSysfs = test::FakeSysfs;

// An empty UART slot, which opens but fails every terminal call, is told by
// the sysfs entry of the device number, wherever the path came from.
TEST_F(FakeSysfs, AnEmptyUartSlotIsToldByTheEntryOfItsDeviceNumber) {
  const std::string sys = root.string();
  EXPECT_FALSE(isEmptyUartSlot("/dev/null", sys)) << "no sysfs entry";
  deviceNumberNames("devices/platform/serial8250/tty/ttyS1");
  write(root / "devices/platform/serial8250/tty/ttyS1/type", "0");
  EXPECT_FALSE(isEmptyUartSlot("/dev/null", sys)) << "a type without a clock is no UART slot";
  write(root / "devices/platform/serial8250/tty/ttyS1/uartclk", "0");
  EXPECT_TRUE(isEmptyUartSlot("/dev/null", sys));
  write(root / "devices/platform/serial8250/tty/ttyS1/type", "4");
  EXPECT_FALSE(isEmptyUartSlot("/dev/null", sys));
  EXPECT_FALSE(isEmptyUartSlot((root / "ttyS9").string(), sys)) << "a path that is not there";
}

} // namespace
} // namespace tervane::port
