// The component waiting for a network port's server, and opening the port
// again from within kEventDeviceReturned as the link does: against the fake
// RFC 2217 server (which shows every request the open sends), a real ser2net
// stopped and started again, and a host that never answers. The test runs
// the component's event-loop calls itself, timing each.
#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/pty.h"
#include "port/loopback_port.h"
#include "port/net/fake_rfc2217_server.h"
#include "port/net/quiet_listeners.h"
#include "port/net/ser2net.h"
#include "port/serial_comm.h"
#include "port/tty/termios2_linux.h"

namespace tervane::port {
namespace {

using test::FakeRfc2217Server;
using test::Pty;
using test::QuietListener;
using test::Ser2net;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::int16_t kPort = 7;
constexpr const char *kPortVariable = "TERVANE_COM7";
// Far above what a call does; a call near it is a wait that blocks. The
// reopen itself may wait for the server's answers up to its deadline.
constexpr milliseconds kSlowCall{200};
constexpr milliseconds kSlowReopen = kReturnStartDeadline + kSlowCall;

class RemoteReopen : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(comm.SetCommPort(kPort).ok());
    comm.OnComm = [this] {
      events.push_back(comm.CommEvent().value());
      if (events.back() != kEventDeviceReturned)
        return;
      const auto before = Clock::now();
      Status s = comm.SetPortOpen(true);
      reopenTook =
          std::max(reopenTook, std::chrono::duration_cast<milliseconds>(Clock::now() - before));
      reopenError = s.ok() ? std::string() : s.error().description;
    };
  }
  void TearDown() override { ::unsetenv(kPortVariable); }

  static void mapPortTo(const std::string &url) { ::setenv(kPortVariable, url.c_str(), 1); }
  void open() {
    Status s = comm.SetPortOpen(true);
    ASSERT_TRUE(s.ok()) << s.error().description;
  }
  bool isOpen() const { return comm.PortOpen().value(); }

  // The loop, until `done` or `patience` runs out; every call but the
  // handler's reopen (the event is raised from onReadable) is timed.
  bool runUntil(const std::function<bool()> &done, milliseconds patience = milliseconds{10000}) {
    const auto end = Clock::now() + patience;
    while (!done() && Clock::now() < end) {
      const IoWatch w = comm.watch();
      if (w.fd < 0)
        return false;
      pollfd p{w.fd, static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0)), 0};
      const bool ready = ::poll(&p, 1, 50) > 0;
      const auto before = Clock::now();
      const std::size_t eventsBefore = events.size();
      if (!ready && w.periodic)
        comm.onPeriodicCheck();
      if (ready && (p.revents & POLLOUT))
        comm.onWritable();
      if (ready && comm.watch().fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)))
        comm.onReadable();
      if (isOpen())
        received += comm.Input().value();
      const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - before);
      const bool reopened = events.size() > eventsBefore && events.back() == kEventDeviceReturned;
      (reopened ? slowestReopenCall : slowestCall) =
          std::max(reopened ? slowestReopenCall : slowestCall, took);
    }
    return done();
  }

  SerialComm comm;
  std::vector<std::int16_t> events;
  std::string received;
  std::string reopenError;
  milliseconds reopenTook{0};
  milliseconds slowestCall{0};
  milliseconds slowestReopenCall{0};
};

// What the open sends for 115200,E,8,2 with hardware flow control, DTR on
// and RTS off.
const std::vector<std::string> kOpenRequests = {
    std::string("\x01\x00\x01\xc2\x00", 5), // 115200 baud
    "\x02\x08",                             // 8 data bits
    "\x03\x03",                             // even parity
    "\x04\x02",                             // 2 stop bits
    "\x05\x03",                             // hardware flow control
    "\x05\x08",                             // DTR on
    "\x05\x0c",                             // RTS off
    "\x0a\x1e",                             // notify break, framing, parity, overrun
    std::string("\x01\x00\x00\x00\x00", 5), // the closing query
};

// The connection closed or reset by the server: the port is lost, the server
// is tried again, and the line opened on the new connection with every
// setting sent again; what came before the loss is kept, data flows after.
TEST_F(RemoteReopen, TheLineIsOpenedAgainWithEverySettingWhenTheServerAnswers) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    events.clear();
    received.clear();
    FakeRfc2217Server server({});
    // By name: the lookup runs in the background too (and localhost's ::1,
    // where nothing listens, is refused before 127.0.0.1 is tried).
    mapPortTo("rfc2217://localhost:" + std::to_string(server.port()));
    ASSERT_TRUE(comm.SetSettings("115200,E,8,2").ok());
    ASSERT_TRUE(comm.SetHandshaking(kHandshakeRtsCts).ok());
    ASSERT_TRUE(comm.SetDTREnable(true).ok());
    ASSERT_TRUE(comm.SetRTSEnable(false).ok());
    open();
    ASSERT_EQ(server.requests(), kOpenRequests);
    server.send("last words");
    ASSERT_TRUE(runUntil([&] { return received == "last words"; }));
    server.dropClient(reset);
    ASSERT_TRUE(runUntil([&] { return !isOpen(); }));
    EXPECT_EQ(events, std::vector<std::int16_t>{kEventDeviceLost});

    ASSERT_TRUE(runUntil([&] { return isOpen(); })) << reopenError;
    EXPECT_EQ(events, (std::vector<std::int16_t>{kEventDeviceLost, kEventDeviceReturned}));
    EXPECT_EQ(server.connections(), 2);
    std::vector<std::string> twice = kOpenRequests;
    twice.insert(twice.end(), kOpenRequests.begin(), kOpenRequests.end());
    EXPECT_EQ(server.requests(), twice);
    EXPECT_EQ(comm.Settings().value(), "115200,E,8,2");

    server.send("back");
    ASSERT_TRUE(runUntil([&] { return received == "last wordsback"; })) << received;
    ASSERT_TRUE(comm.SetOutput("again").ok());
    EXPECT_TRUE(server.waitUntil([&] { return server.received() == "again"; }));
    EXPECT_LT(slowestCall, kSlowCall);
    EXPECT_LT(reopenTook, kSlowReopen);
    ASSERT_TRUE(comm.SetPortOpen(false).ok());
  }
}

// The configuration sent ahead is the one at the loss; a reopen with
// another (a setting changed while the port waited) sends that one on the
// connection before the port counts as open.
TEST_F(RemoteReopen, AReopenWithAnotherConfigurationSendsIt) {
  FakeRfc2217Server server({});
  mapPortTo(server.url());
  ASSERT_TRUE(comm.SetSettings("115200,N,8,1").ok());
  open();
  const std::size_t atOpen = server.requests().size();
  server.dropClient();
  ASSERT_TRUE(runUntil([&] { return !isOpen(); }));
  ASSERT_TRUE(comm.SetSettings("9600,N,8,1").ok());
  ASSERT_TRUE(runUntil([&] { return isOpen(); })) << reopenError;
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 3 * atOpen) << "the open's, the ones sent ahead, and the new ones";
  const std::string baud115200("\x01\x00\x01\xc2\x00", 5), baud9600("\x01\x00\x00\x25\x80", 5);
  EXPECT_EQ(requests[atOpen], baud115200) << "sent ahead";
  EXPECT_EQ(requests[2 * atOpen], baud9600) << "sent by the reopen";
  EXPECT_EQ(comm.Settings().value(), "9600,N,8,1");
  EXPECT_LT(reopenTook, kSlowReopen);
}

// A server back that refuses a setting it took before: the handler's open
// fails with the server's answer and the wait goes on; once the server takes
// the setting again, the port opens at the next try.
TEST_F(RemoteReopen, AServerBackThatRefusesASettingIsTriedAgain) {
  std::atomic<bool> refuse{false};
  FakeRfc2217Server server({.answer = [&](std::uint8_t c,
                                          const std::string &v) -> std::optional<std::string> {
    return refuse && c == 1 && v != std::string(4, '\0') ? std::string("\x00\x00\x25\x80", 4) : v;
  }});
  mapPortTo(server.url());
  ASSERT_TRUE(comm.SetSettings("115200,N,8,1").ok());
  open();
  refuse = true;
  server.dropClient();
  ASSERT_TRUE(runUntil([&] { return !isOpen(); }));
  ASSERT_TRUE(runUntil([&] { return !reopenError.empty(); })) << "no reopen tried";
  EXPECT_EQ(reopenError, "The server set 9600 baud, not 115200 baud (" + server.url() +
                             ", TERVANE_COM7); trying again");
  EXPECT_FALSE(isOpen());
  EXPECT_TRUE(comm.watch().fd >= 0) << "still waiting";
  const int refusedAt = server.connections();
  refuse = false;
  ASSERT_TRUE(runUntil([&] { return isOpen(); })) << reopenError;
  EXPECT_EQ(server.connections(), refusedAt + 1) << "one try after the refusal";
  EXPECT_EQ(comm.Settings().value(), "115200,N,8,1");
  EXPECT_LT(slowestCall, kSlowCall);
  EXPECT_LT(reopenTook, kSlowCall) << "the answers were in before the reopen";
}

// ser2net killed or stopped and started again on its port: the port opens
// by itself with its settings on the line, and text flows both ways.
TEST_F(RemoteReopen, Ser2netStartedAgainIsReconnectedWithItsSettings) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Ser2net server(pty.slavePath());
  ASSERT_TRUE(server.start()) << server.log();
  mapPortTo(server.url());
  ASSERT_TRUE(comm.SetSettings("57600,N,8,2").ok());
  open();
  // Twice over on the port opened again by itself.
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal == SIGTERM ? "stopped" : "killed");
    events.clear();
    server.stop(signal);
    ASSERT_TRUE(runUntil([&] { return !isOpen(); }));
    // Back on the line's own settings until the program's reach it.
    ASSERT_TRUE(server.start()) << server.log();
    ASSERT_TRUE(runUntil([&] { return isOpen(); })) << reopenError << "\n" << server.log();
    EXPECT_EQ(events, (std::vector<std::int16_t>{kEventDeviceLost, kEventDeviceReturned}));
    Result<LineConfig> c = readLineConfig(pty.master(), "master");
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(decodeLineConfig(c.value()).settings.baud, 57600u);
    EXPECT_EQ(decodeLineConfig(c.value()).settings.stopBits, StopBits::Two);

    received.clear();
    ASSERT_TRUE(pty.write("after\n"));
    ASSERT_TRUE(runUntil([&] { return received == "after\n"; })) << received;
    ASSERT_TRUE(comm.SetOutput("sent").ok());
    std::string got;
    while (!got.ends_with("sent") && test::waitFor(pty.master(), POLLIN))
      got += pty.readAvailable();
    EXPECT_TRUE(got.ends_with("sent")) << got;
    EXPECT_LT(slowestCall, kSlowCall);
    EXPECT_LT(reopenTook, kSlowReopen);
  }
}

// Open Connection with no server there yet fails as always; the server
// started afterwards is opened by itself.
TEST_F(RemoteReopen, AnOpenThatFoundNoServerOpensWhenItStarts) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Ser2net server(pty.slavePath());
  ASSERT_TRUE(server.start()) << server.log();
  server.stop();
  mapPortTo(server.url());
  Status s = comm.SetPortOpen(true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().number, ECONNREFUSED);
  EXPECT_FALSE(comm.watch().periodic) << "the wait for the server";

  EXPECT_FALSE(runUntil([&] { return isOpen(); }, milliseconds{600})) << "nothing to open yet";
  ASSERT_TRUE(server.start()) << server.log();
  ASSERT_TRUE(runUntil([&] { return isOpen(); })) << reopenError;
  ASSERT_TRUE(pty.write("first words\n"));
  ASSERT_TRUE(runUntil([&] { return received == "first words\n"; })) << received;
}

// Close Connection ends the wait: the server back later is left alone.
TEST_F(RemoteReopen, ClosingThePortEndsTheWait) {
  FakeRfc2217Server server({});
  mapPortTo(server.url());
  open();
  server.dropClient();
  ASSERT_TRUE(runUntil([&] { return !isOpen(); }));
  ASSERT_TRUE(comm.watch().fd >= 0);
  ASSERT_TRUE(comm.SetPortOpen(false).ok());
  EXPECT_EQ(comm.watch(), IoWatch{});
  std::this_thread::sleep_for(milliseconds{600});
  EXPECT_EQ(server.connections(), 1) << "tried the server after the close";
  EXPECT_EQ(events, std::vector<std::int16_t>{kEventDeviceLost});
}

// A host that never answers: the user's open waits its bounded second, and
// the wait that follows tries again without any call holding the loop.
TEST_F(RemoteReopen, AHostThatNeverAnswersHoldsNoCall) {
  QuietListener dropping(QuietListener::Kind::DropsEverySyn);
  ASSERT_NE(dropping.port(), 0);
  mapPortTo(dropping.url());
  Status s = comm.SetPortOpen(true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().number, ETIMEDOUT);
  // Through two tries: at 0.25 s, out of time at 1.25 s, again at 1.75 s.
  EXPECT_FALSE(runUntil([&] { return isOpen(); }, milliseconds{2500}));
  EXPECT_TRUE(comm.watch().fd >= 0) << "still waiting";
  EXPECT_LT(slowestCall, kSlowCall);
  EXPECT_TRUE(events.empty());
  const auto before = Clock::now();
  ASSERT_TRUE(comm.SetPortOpen(false).ok());
  EXPECT_LT(Clock::now() - before, kSlowCall);
  EXPECT_EQ(comm.watch(), IoWatch{});
}

} // namespace
} // namespace tervane::port
