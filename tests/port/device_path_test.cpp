#include "port/device_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tervane::port {
namespace {

TEST(DevicePath, PortNumberNamesTheLinuxSerialPortUnlessTheEnvironmentMapsIt) {
  ::unsetenv("TERVANE_COM3");
  DevicePath plain = devicePathFor(3);
  EXPECT_EQ(plain.path, "/dev/ttyS2");
  EXPECT_FALSE(plain.fromEnvironment);
  EXPECT_EQ(devicePathFor(1).path, "/dev/ttyS0");
  EXPECT_EQ(devicePathFor(16).path, "/dev/ttyS15");

  ::setenv("TERVANE_COM3", "/dev/ttyUSB0", 1);
  DevicePath mapped = devicePathFor(3);
  EXPECT_EQ(mapped.path, "/dev/ttyUSB0");
  EXPECT_TRUE(mapped.fromEnvironment);
  EXPECT_EQ(devicePathFor(4).path, "/dev/ttyS3") << "only the named port is mapped";

  ::setenv("TERVANE_COM3", "", 1);
  EXPECT_EQ(devicePathFor(3).path, "/dev/ttyS2") << "an empty mapping maps nothing";
  ::unsetenv("TERVANE_COM3");
}

TEST(DevicePath, OriginTellsHowToMapThePort) {
  EXPECT_EQ((DevicePath{3, "/dev/ttyS2", false}.origin()),
            "it is the device of COM3; set TERVANE_COM3 to another device path to use a "
            "different one");
  EXPECT_EQ((DevicePath{5, "/dev/ttyACM0", true}.origin()), "TERVANE_COM5 maps COM5 to it");
}

} // namespace
} // namespace tervane::port
