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
#include <memory>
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

  // The loss, then only word that the device may be back: more than once
  // when another program makes a pseudo-terminal with the lost one's number
  // meanwhile, which is not let in.
  ::testing::AssertionResult lostThenBack() const {
    if (events.size() < 2 || events.front() != kEventDeviceLost)
      return ::testing::AssertionFailure() << events.size() << " events";
    for (std::size_t i = 1; i < events.size(); ++i)
      if (events[i] != kEventDeviceReturned)
        return ::testing::AssertionFailure() << "event " << events[i];
    return ::testing::AssertionSuccess();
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
    EXPECT_TRUE(lostThenBack());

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
  EXPECT_EQ(events.back(), kEventDeviceReturned);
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
  // while it is away (its link gone too): that open waits on its own account.
  open();
  back.closeMaster();
  ASSERT_TRUE(runUntil([&] { return !isOpen(); }));
  ASSERT_GE(comm.watch().fd, 0);
  link.remove();
  EXPECT_EQ(comm.SetPortOpen(true).error().number, ENOENT);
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
  const std::string busy = "is in use by another program, TERVANE_COM7); trying again";
  ASSERT_TRUE(runUntil([&] { return reopenError.find(busy) != std::string::npos; })) << reopenError;
  EXPECT_FALSE(isOpen());
  const std::size_t tries = events.size();
  ASSERT_TRUE(runUntil([&] { return events.size() > tries; })) << "tried again";
  EXPECT_FALSE(isOpen());

  ASSERT_EQ(::flock(holder.get(), LOCK_UN), 0);
  ASSERT_TRUE(runUntil([&] { return isOpen(); })) << reopenError;
  EXPECT_TRUE(lostThenBack());
}

// A pseudo-terminal that takes the lost one's number (most often a terminal
// window's) is not opened through the old link, nor said to be back; a link
// made anew to it is socat's new pair, which may well have the same number.
TEST_F(Reopen, APseudoTerminalWithTheLostOnesNumberIsNotOpenedUntilTheLinkIsMadeAgain) {
  open();
  const std::string lostPath = pty.slavePath();
  loseDevice();
  std::vector<std::unique_ptr<Pty>> made;
  Pty *stray = nullptr;
  while (!stray && made.size() < 16) {
    made.push_back(std::make_unique<Pty>());
    if (made.back()->ok() && made.back()->slavePath() == lostPath)
      stray = made.back().get();
  }
  if (!stray)
    GTEST_SKIP() << "the lost pseudo-terminal's number was not given out again";
  // The wait hears of it, and says nothing.
  pollfd p{comm.watch().fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, Pty::kPatienceMs), 1);
  comm.onReadable();
  EXPECT_EQ(events, std::vector<std::int16_t>{kEventDeviceLost});
  EXPECT_FALSE(isOpen());

  ASSERT_TRUE(stray->makeRaw());
  ASSERT_TRUE(stray->write("new pair"));
  ASSERT_TRUE(link.pointTo(lostPath));
  ASSERT_TRUE(runUntil([&] { return isOpen(); })) << reopenError;
  EXPECT_TRUE(runUntil([&] { return received.size() >= 8; }));
  EXPECT_EQ(received, "new pair");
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
  ASSERT_TRUE(runUntil([&] { return events.size() >= 2; }));
  const std::size_t told = events.size();
  ASSERT_TRUE(link.renameOver(back.slavePath()));
  ASSERT_TRUE(runUntil([&] { return events.size() > told; }));
  EXPECT_TRUE(lostThenBack());
  EXPECT_FALSE(isOpen());
}

} // namespace
} // namespace tervane::port
