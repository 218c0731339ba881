/*
 * Checks how a port number becomes a device path and how an errno about that device becomes an
 * error text. devicePathFor looks at the port's TERVANE_COM variable on each call and falls back
 * to the path defaultDevicePath gives; these variables belong to the whole process, so the tests
 * set or clear them before relying on a result. The DevicePath carries a fromEnvironment flag,
 * which decides whether deviceError writes COM3 or TERVANE_COM3.
 */
#include "port/device_path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

namespace tervane::port {
namespace {

// Only path strings are compared here; nothing is opened.
TEST(DevicePath, PortNumbersCoverTheUartsTheUsbAdaptersAndTheNativeUsbBoards) {
  // Indexed by port minus one: port 5 is expected[4], /dev/ttyUSB0, and port 11 is expected[10],
  // /dev/ttyACM0.
  const char *expected[] = {
      "/dev/ttyS0",   "/dev/ttyS1",   "/dev/ttyS2",   "/dev/ttyS3",
      "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3",
      "/dev/ttyUSB4", "/dev/ttyUSB5", "/dev/ttyACM0", "/dev/ttyACM1",
      "/dev/ttyACM2", "/dev/ttyACM3", "/dev/ttyACM4", "/dev/ttyACM5",
  };
  for (std::int16_t port = 1; port <= 16; ++port) {
    // A mapping inherited from the shell would change what devicePathFor returns, so it is cleared
    // first.
    const std::string variable = "TERVANE_COM" + std::to_string(port);
    ::unsetenv(variable.c_str());
    EXPECT_EQ(defaultDevicePath(port), expected[port - 1]);
    EXPECT_EQ(devicePathFor(port).path, expected[port - 1]);
  }
  // The numbers just outside 1 to 16 give an empty path.
  EXPECT_EQ(defaultDevicePath(0), "");
  EXPECT_EQ(defaultDevicePath(17), "");
}

TEST(DevicePath, TheEnvironmentMapsOnePortToAnyDevice) {
  ::unsetenv("TERVANE_COM3");
  DevicePath plain = devicePathFor(3);
  EXPECT_EQ(plain.path, "/dev/ttyS2");
  EXPECT_FALSE(plain.fromEnvironment);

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
  // The default for port 16 is /dev/ttyACM5, so this path shows that the text uses the struct's
  // path and does not work it out from the number.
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
      {plain, EBUSY, "Device or resource busy (/dev/ttyS15 is in use by another program, COM16)"},
      {mapped, EBUSY,
       "Device or resource busy (/dev/ttyUSB0 is in use by another program, TERVANE_COM3)"},
      {mapped, ENOTTY, "Not a serial port (/dev/ttyUSB0 is not a terminal device, TERVANE_COM3)"},
      {plain, EIO, "Input/output error (/dev/ttyS15, COM16)"},
  };
  for (const Case &c : cases) {
    const PortError e = deviceError(c.err, c.device);
    EXPECT_EQ(e.number, c.err);
    EXPECT_EQ(e.description, c.text);
  }
  // The same errno without the third argument ends after the port name, as in the table's EIO row.
  const PortError empty = deviceError(EIO, DevicePath{4, "/dev/ttyS3", false}, true);
  EXPECT_EQ(empty.number, EIO);
  EXPECT_EQ(empty.description, "Input/output error (/dev/ttyS3, COM4): no UART behind this device");
}

} // namespace
} // namespace tervane::port
