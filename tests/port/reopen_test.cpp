// The component waiting for a local device that went away or was not there,
// and opening it again from within kEventDeviceReturned, as the link does: on
// pseudo-terminals behind a symbolic link that is made anew, as socat and
// udev make theirs. The test runs the component's event-loop calls itself
// (drive_component.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fakes/pty.h"
#include "port/drive_component.h"
#include "port/serial_comm.h"

namespace tervane::port {
namespace {

using test::DeviceLink;
using test::Pty;

constexpr std::int16_t kPort = 7;
constexpr const char *kPortVariable = "TERVANE_COM7";

// COM7 mapped to a link to a pseudo-terminal; the handler of the component's
// events opens the port again when it says the device is back, and keeps the
// outcome.
class Reopen : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(link.pointTo(pty.slavePath()));
    ::setenv(kPortVariable, link.path().c_str(), 1);
    ASSERT_TRUE(comm.SetCommPort(kPort).ok());
    comm.OnComm = [this] {
      events.push_back(comm.CommEvent().value());
      if (events.back() == kEventDeviceReturned) {
        Status s = comm.SetPortOpen(true);
        reopenError = s.ok() ? std::string() : s.error().description;
      }
    };
  }
  void TearDown() override { ::unsetenv(kPortVariable); }

  void open() {
    Status s = comm.SetPortOpen(true);
    ASSERT_TRUE(s.ok()) << s.error().description;
  }

  // Runs the loop until `done`; false if it does not come about in time.
  bool runUntil(const std::function<bool()> &done) {
    return test::driveComponent(comm, received, done, Pty::kPatienceMs);
  }
  bool isOpen() const { return comm.PortOpen().value(); }

  // The device gone, its link left dangling, and the loss noticed.
  void loseDevice() {
    pty.closeMaster();
    ASSERT_TRUE(runUntil([&] { return !isOpen(); }));
    EXPECT_EQ(events, std::vector<std::int16_t>{kEventDeviceLost});
    const IoWatch waiting = comm.watch();
    EXPECT_TRUE(waiting.fd >= 0 && waiting.read && !waiting.write) << "the wait is watched";
  }

  // A new pseudo-terminal, raw like a device's line; false if none is made.
  static bool fresh(Pty &p) { return p.ok() && p.makeRaw(); }

  Pty pty;
  DeviceLink link;
  SerialComm comm;
  std::vector<std::int16_t> events;
  std::string reopenError;
  std::string received; // what the loop took while the port was open
};

// What came before the loss and was not taken yet, and what the device said
// before the program could open it again, both stay; the link may be made
// again in place (socat) or renamed over (udev).
TEST_F(Reopen, ALinkMadeAgainIsOpenedByItselfAndNothingWaitingIsLost) {
  const std::pair<const char *, bool (DeviceLink::*)(const std::string &)> ways[] = {
      {"removed and made again", &DeviceLink::pointTo},
      {"renamed over", &DeviceLink::renameOver},
  };
  std::unique_ptr<Pty> current;
  for (const auto &[way, replace] : ways) {
    SCOPED_TRACE(way);
    Pty &device = current ? *current : pty;
    if (!isOpen())
      open();
    events.clear();
    received.clear();

    // The line's last words are read, and the device goes before they are
    // taken.
    ASSERT_TRUE(device.write("last words\n"));
    ASSERT_TRUE(test::waitFor(comm.watch().fd, POLLIN));
    comm.onReadable();
    ASSERT_EQ(comm.InBufferCount().value(), 11);
    device.closeMaster();
    ASSERT_TRUE(runUntil([&] { return !isOpen(); }));
    EXPECT_EQ(events, std::vector<std::int16_t>{kEventDeviceLost});
    EXPECT_EQ(received, "");

    auto back = std::make_unique<Pty>();
    ASSERT_TRUE(fresh(*back));
    ASSERT_TRUE(back->write("boot banner\n"));
    ASSERT_TRUE((link.*replace)(back->slavePath()));
    ASSERT_TRUE(runUntil([&] { return isOpen(); })) << reopenError;
    EXPECT_EQ(events, (std::vector<std::int16_t>{kEventDeviceLost, kEventDeviceReturned}));

    ASSERT_TRUE(back->write("and on\n"));
    const std::string all = "last words\nboot banner\nand on\n";
    EXPECT_TRUE(runUntil([&] { return received.size() >= all.size(); }));
    EXPECT_EQ(received, all);
    EXPECT_TRUE(comm.SetOutput("to the device").ok());
    EXPECT_TRUE(runUntil([&] { return !comm.watch().write; }));
    ASSERT_TRUE(test::waitFor(back->master(), POLLIN));
    EXPECT_EQ(back->readAvailable(), "to the device");
    current = std::move(back);
  }
}

TEST_F(Reopen, AnOpenThatFindsNothingOpensByItselfWhenTheDeviceComes) {
  link.remove();
  Status s = comm.SetPortOpen(true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().number, ENOENT);
  EXPECT_GE(comm.watch().fd, 0);

  Pty back;
  ASSERT_TRUE(fresh(back));
  ASSERT_TRUE(back.write("hello"));
  ASSERT_TRUE(link.pointTo(back.slavePath()));
  ASSERT_TRUE(runUntil([&] { return isOpen(); })) << reopenError;
  EXPECT_EQ(events, std::vector<std::int16_t>{kEventDeviceReturned});
  EXPECT_TRUE(runUntil([&] { return received.size() >= 5; }));
  EXPECT_EQ(received, "hello") << "what the device said first is kept";
}

// Closing, or an open at another time than the component's event, ends the
// wait: the first leaves nothing to watch, the second waits anew if it finds
// nothing either.
TEST_F(Reopen, ACloseOrAnOpenByTheUserEndsTheWait) {
  open();
  loseDevice();
  ASSERT_TRUE(comm.SetPortOpen(false).ok());
  EXPECT_EQ(comm.watch(), IoWatch{});
  Pty back;
  ASSERT_TRUE(fresh(back));
  ASSERT_TRUE(link.pointTo(back.slavePath()));
  comm.onReadable();
  EXPECT_FALSE(isOpen());
  EXPECT_EQ(events, std::vector<std::int16_t>{kEventDeviceLost});

  // The user opens it, and it is lost again; the user opens it once more
  // while it is away: that open waits on its own account.
  open();
  back.closeMaster();
  ASSERT_TRUE(runUntil([&] { return !isOpen(); }));
  const int waitedOn = comm.watch().fd;
  ASSERT_GE(waitedOn, 0);
  EXPECT_FALSE(comm.SetPortOpen(true).ok());
  EXPECT_GE(comm.watch().fd, 0);
}

// A node that is there but does not open yet (here another program holds it,
// as a modem manager probing a new board does) is tried again after a short
// pause, with no change on the path to wake the loop.
TEST_F(Reopen, ANodeThatDoesNotOpenYetIsTriedAgainAfterAPause) {
  open();
  loseDevice();
  Pty back;
  ASSERT_TRUE(fresh(back));
  UniqueFd holder(::open(back.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(holder.valid());
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);

  ASSERT_TRUE(link.pointTo(back.slavePath()));
  ASSERT_TRUE(runUntil([&] { return events.size() >= 2; }));
  EXPECT_FALSE(isOpen());
  EXPECT_NE(reopenError.find("is in use by another program, TERVANE_COM7); trying again"),
            std::string::npos)
      << reopenError;
  ASSERT_TRUE(runUntil([&] { return events.size() >= 3; })) << "tried again";
  EXPECT_FALSE(isOpen());

  ASSERT_EQ(::flock(holder.get(), LOCK_UN), 0);
  ASSERT_TRUE(runUntil([&] { return isOpen(); })) << reopenError;
  for (std::size_t i = 1; i < events.size(); ++i)
    EXPECT_EQ(events[i], kEventDeviceReturned);
}

// Nobody opening the port when the device is back leaves the wait as it was:
// the next change says so again.
TEST_F(Reopen, WithoutAnOpenTheWaitGoesOn) {
  comm.OnComm = [this] { events.push_back(comm.CommEvent().value()); };
  open();
  loseDevice();
  Pty back;
  ASSERT_TRUE(fresh(back));
  ASSERT_TRUE(link.pointTo(back.slavePath()));
  ASSERT_TRUE(runUntil([&] { return events.size() == 2; }));
  ASSERT_TRUE(link.renameOver(back.slavePath()));
  ASSERT_TRUE(runUntil([&] { return events.size() == 3; }));
  EXPECT_EQ(events, (std::vector<std::int16_t>{kEventDeviceLost, kEventDeviceReturned,
                                               kEventDeviceReturned}));
  EXPECT_FALSE(isOpen());
}

} // namespace
} // namespace tervane::port
