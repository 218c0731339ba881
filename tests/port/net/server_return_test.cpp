// Trying a device server again in the background: the pauses between tries,
// and tries that get no answer (a host that drops every packet, a server
// that never negotiates, a name lookup that never ends), each of which must
// end in time without any call holding the caller's event loop.
#include <poll.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <vector>

#include "port/net/quiet_listeners.h"
#include "port/net/remote_address.h"
#include "port/net/server_return.h"

namespace tervane::port {
namespace {

using test::QuietListener;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Far above what any call does; a call near it is a wait that blocks.
constexpr milliseconds kSlowCall{200};

RemoteAddress addressOf(const std::string &url) {
  Result<RemoteAddress> a = parseRemoteAddress(url);
  EXPECT_TRUE(a.ok()) << url;
  return a.ok() ? a.value() : RemoteAddress{};
}

// Runs the wait as an event loop would for `span`: sleeping on its
// descriptor (and on `other`, handed to `onOther`), timing every call.
struct Driven {
  int wakeUps = 0;
  int answered = 0;
  milliseconds slowest{0};
};
Driven drive(ServerReturn &wait, milliseconds span, int other = -1,
             const std::function<void()> &onOther = {}) {
  Driven d;
  const auto end = Clock::now() + span;
  while (Clock::now() < end && wait.waiting()) {
    pollfd p[2] = {{wait.ioWatch().fd, POLLIN, 0}, {other, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
    if (::poll(p, other >= 0 ? 2 : 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0)
      continue;
    if (other >= 0 && (p[1].revents & POLLIN))
      onOther();
    if (!(p[0].revents & POLLIN))
      continue;
    ++d.wakeUps;
    const auto before = Clock::now();
    if (wait.onReadable()) {
      ++d.answered;
      wait.retryLater(); // not taken: tried again
    }
    d.slowest =
        std::max(d.slowest, std::chrono::duration_cast<milliseconds>(Clock::now() - before));
  }
  return d;
}

// A server that takes each connection and closes it: each try fails, the
// pauses double from a quarter of a second, and between tries nothing wakes.
TEST(ServerReturn, PausesDoubleFromAQuarterSecondAndNothingSpinsBetweenTries) {
  QuietListener server(QuietListener::Kind::Closing);
  ASSERT_NE(server.port(), 0);
  ServerReturn wait;
  const auto start = Clock::now();
  ASSERT_TRUE(wait.begin(addressOf(server.url()), "TERVANE_COM7", LineConfiguration{}).ok());
  const Driven d = drive(wait, milliseconds{4300}, server.fd(), [&] { server.acceptAndClose(); });

  // Tries at about 0.25, 0.75, 1.75 and 3.75 s.
  const auto &at = server.accepted();
  ASSERT_GE(at.size(), 3u) << "tries at the server";
  EXPECT_LE(at.size(), 5u) << "tries at the server";
  EXPECT_GE(at[0] - start, milliseconds{200});
  for (std::size_t i = 2; i < at.size(); ++i)
    EXPECT_GT((at[i] - at[i - 1]) * 10, (at[i - 1] - at[i - 2]) * 15) << "pause " << i;
  // A try takes a few wake-ups (connected, then the connection's end, then
  // the pause): a loop that spins would take thousands.
  EXPECT_LT(d.wakeUps, 60);
  EXPECT_EQ(d.answered, 0);
  EXPECT_EQ(wait.lastFailure().number, ECONNRESET) << wait.lastFailure().description;
  EXPECT_LT(d.slowest, kSlowCall);
}

// A try that gets no answer ends at its deadline with what it waited for,
// the next begins after its pause, and no call blocks meanwhile; ending the
// wait mid-try is as quick.
TEST(ServerReturn, ATryWithoutAnAnswerEndsInTimeAndNoCallBlocks) {
  QuietListener dropping(QuietListener::Kind::DropsEverySyn);
  QuietListener silent(QuietListener::Kind::Silent);
  ASSERT_NE(dropping.port(), 0);
  ASSERT_NE(silent.port(), 0);
  struct Case {
    const char *name;
    std::string url;
    std::vector<std::string> lookup;
    std::string text;
  };
  const Case cases[] = {
      {"a host that drops every packet", dropping.url("tcp"), {}, "Connection timed out"},
      {"a server that never negotiates", silent.url(), {}, "No answer to the Telnet negotiation"},
      {"a lookup that never ends",
       "rfc2217://board.lab:4001",
       {"/bin/sh", "-c", "exec sleep 30"},
       "Looking up board.lab took too long"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ServerReturn wait(c.lookup);
    auto before = Clock::now();
    ASSERT_TRUE(wait.begin(addressOf(c.url), "TERVANE_COM7", LineConfiguration{}).ok());
    EXPECT_LT(Clock::now() - before, kSlowCall);
    // The first try at 0.25 s, out of time at 1.25 s; the second at 1.75 s,
    // the third not before 3.75 s.
    const Driven d = drive(wait, milliseconds{2600});
    EXPECT_EQ(wait.tries(), 2);
    EXPECT_EQ(d.answered, 0);
    EXPECT_EQ(wait.lastFailure().number, ETIMEDOUT);
    EXPECT_EQ(wait.lastFailure().description, c.text + " (" + c.url + ", TERVANE_COM7)");
    EXPECT_LT(d.slowest, kSlowCall);
    before = Clock::now();
    wait.end();
    EXPECT_LT(Clock::now() - before, kSlowCall) << "ending the wait mid-try";
    EXPECT_FALSE(wait.waiting());
    EXPECT_EQ(wait.ioWatch(), IoWatch{});
  }
}

} // namespace
} // namespace tervane::port
