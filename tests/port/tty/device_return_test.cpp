// The wait for a device that comes back: which device it lets the port open
// (from a sysfs tree the test builds, fake_usb_sysfs.h), and which failed
// opens it tries again after a pause. The pauses are the watch's own
// (device_watch_test.cpp); here only whether one is armed.
#include "port/tty/device_return.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "fakes/pty.h"
#include "port/tty/fake_usb_sysfs.h"

namespace tervane::port {
namespace {

using test::FakeUsbSysfs;
using test::Usb;

DevicePath mapped(const std::string &path) { return DevicePath{7, path, true}; }

bool wakes(const DeviceReturn &r, int ms) {
  pollfd p{r.ioWatch().fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

TEST_F(FakeUsbSysfs, OnlyTheDeviceThatWasOpenIsLetIn) {
  plug("/dev/null", Usb{});
  const DeviceIdentity before = identify("/dev/null");
  Usb other;
  other.serial = "5678";
  struct Case {
    const char *what;
    std::string path;
    std::optional<DeviceIdentity> expected;
    std::optional<Usb> now; // what is plugged behind /dev/null by then
    std::string error;      // empty: let in
  };
  const Case cases[] = {
      {"the same board back", "/dev/null", before, Usb{}, ""},
      {"another board in its place", "/dev/null", before, other,
       "Not opened, another device is on /dev/null now: Gadget Serial v2.4 (0525:a4a7), serial "
       "5678 "
       "(TERVANE_COM7); waiting for the device that was open"},
      {"nothing expected: whatever comes", "/dev/null", std::nullopt, other, ""},
      {"nothing there: the open tells", "/nonexistent/ttyACM0", before, std::nullopt, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.now)
      plug("/dev/null", *c.now);
    DeviceReturn r(root.string());
    ASSERT_TRUE(r.begin(mapped(c.path), c.expected).ok());
    const Status s = r.admits();
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << s.error().description;
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().number, ENODEV);
      EXPECT_EQ(s.error().description, c.error);
    }
  }
}

// Each case fails an open with `err` on a path that leads to a node or not;
// only a node there that may open soon is tried again. One wait serves all
// of them, on the descriptor it made for the first.
TEST(DeviceReturn, ANodeThereThatMayOpenSoonIsTriedAgain) {
  struct Case {
    const char *path;
    int err;
    bool again;
  };
  const Case cases[] = {
      {"/dev/null", EACCES, true},
      {"/dev/null", EBUSY, true},
      {"/dev/null", EIO, true},
      {"/dev/null", ENXIO, true},
      {"/dev/null", ENOTTY, false},
      {"/dev/null", EINVAL, false},
      {"/nonexistent/tty", EACCES, false},
  };
  DeviceReturn r;
  EXPECT_EQ(r.ioWatch(), IoWatch{});
  int fd = -1;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.err));
    Status begun = r.begin(mapped(c.path), std::nullopt);
    ASSERT_TRUE(begun.ok()) << begun.error().description;
    ASSERT_TRUE(r.waiting());
    if (fd < 0)
      fd = r.ioWatch().fd;
    EXPECT_EQ(r.ioWatch(), (IoWatch{fd, true, false, false}));
    const bool there = std::string(c.path) == "/dev/null";
    // A node there already is tried once at once; a missing one is waited for.
    if (there) {
      ASSERT_TRUE(wakes(r, test::Pty::kPatienceMs));
      EXPECT_TRUE(r.onReadable());
    } else {
      EXPECT_FALSE(wakes(r, 50));
    }
    EXPECT_EQ(r.retryAfter(c.err), c.again);
    if (c.again) {
      ASSERT_TRUE(wakes(r, test::Pty::kPatienceMs));
      EXPECT_TRUE(r.onReadable());
    } else {
      EXPECT_FALSE(wakes(r, 50));
    }
    // A pause armed and then given up on wakes nobody.
    EXPECT_TRUE(r.retryAfter(EBUSY) || !there);
    r.end();
    EXPECT_EQ(r.ioWatch(), IoWatch{});
    EXPECT_FALSE(r.onReadable());
  }
}

} // namespace
} // namespace tervane::port
