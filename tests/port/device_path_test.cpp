#include "port/device_path.h"

#include <gtest/gtest.h>

#include <cerrno>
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

// An error names the port as the user set it up: by its number, or by the
// variable that mapped it, which is where a wrong path is put right.
TEST(DevicePath, ErrorTextsNameThePathAndWhereItCameFrom) {
  const DevicePath plain{16, "/dev/ttyS15", false};
  const DevicePath mapped{3, "/dev/ttyUSB0", true};
  struct Case {
    DevicePath device;
    int err;
    const char *text;
  };
  const Case cases[] = {
      {plain, ENOENT, "No such file or directory (/dev/ttyS15, COM16)"},
      {plain, EACCES,
       "Permission denied (/dev/ttyS15, COM16): the user may need to be in the dialout group"},
      {mapped, EPERM,
       "Operation not permitted (/dev/ttyUSB0, TERVANE_COM3): the user may need to be in the "
       "dialout group"},
      {plain, EBUSY, "Device or resource busy (/dev/ttyS15 is in use by another program)"},
      {mapped, ENOTTY, "Not a serial port (/dev/ttyUSB0 is not a terminal device, TERVANE_COM3)"},
      {plain, EIO, "Input/output error (/dev/ttyS15, COM16)"},
  };
  for (const Case &c : cases) {
    const PortError e = deviceError(c.err, c.device);
    EXPECT_EQ(e.number, c.err);
    EXPECT_EQ(e.description, c.text);
  }
}

} // namespace
} // namespace tervane::port
