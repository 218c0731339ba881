// The component's Break on each kind of line: a terminal device (a
// pseudo-terminal, whose driver takes a break and sends nothing, so what is
// seen is the ioctl's outcome), an RFC 2217 server (the requests on the wire
// and the answers checked) and a raw TCP server (which cannot carry one).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "fakes/pty.h"
#include "port/drive_component.h"
#include "port/net/fake_rfc2217_server.h"
#include "port/serial_comm.h"

namespace tervane::port {
namespace {

using test::FakeRfc2217Server;

constexpr std::int16_t kPort = 7;
constexpr const char *kPortVariable = "TERVANE_COM7";

class BreakTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(comm.SetCommPort(kPort).ok()); }
  void TearDown() override { ::unsetenv(kPortVariable); }

  static void mapPortTo(const std::string &target) { ::setenv(kPortVariable, target.c_str(), 1); }
  void open() {
    Status s = comm.SetPortOpen(true);
    ASSERT_TRUE(s.ok()) << s.error().description;
  }

  SerialComm comm;
};

TEST_F(BreakTest, OnATerminalDeviceBreakGoesOnAndOffAndEndsWithTheClose) {
  test::Pty pty;
  ASSERT_TRUE(pty.ok());
  mapPortTo(pty.slavePath());

  // Closed: nothing to put in a break.
  Status closed = comm.SetBreak(true);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().number, EBADF);
  EXPECT_FALSE(comm.Break().value());

  open();
  ASSERT_TRUE(comm.SetBreak(true).ok());
  EXPECT_TRUE(comm.Break().value());
  ASSERT_TRUE(comm.SetBreak(false).ok());
  EXPECT_FALSE(comm.Break().value());

  ASSERT_TRUE(comm.SetBreak(true).ok());
  ASSERT_TRUE(comm.SetPortOpen(false).ok());
  EXPECT_FALSE(comm.Break().value());
  open();
  EXPECT_FALSE(comm.Break().value());
}

// A device hung up under the open port (the component not yet told): the
// driver refuses the ioctl, and the error names the call and the device.
TEST_F(BreakTest, ARefusedBreakIoctlIsAnErrorNamingTheDevice) {
  test::Pty pty;
  ASSERT_TRUE(pty.ok());
  mapPortTo(pty.slavePath());
  open();
  pty.closeMaster();
  Status s = comm.SetBreak(true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().number, EIO);
  EXPECT_EQ(s.error().description,
            std::string("Input/output error (starting a break on ") + pty.slavePath() + ")");
  EXPECT_FALSE(comm.Break().value());
}

TEST_F(BreakTest, OnAnRfc2217ServerBreakIsSetControlFiveThenSix) {
  FakeRfc2217Server server({});
  mapPortTo(server.url());
  open();
  const std::size_t before = server.requests().size();
  ASSERT_TRUE(comm.SetBreak(true).ok());
  EXPECT_TRUE(comm.Break().value());
  ASSERT_TRUE(comm.SetBreak(false).ok());
  EXPECT_FALSE(comm.Break().value());
  std::vector<std::string> asked = server.requests();
  asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(before));
  // Each request followed by the query that closes its exchange.
  const std::string closing("\x01\x00\x00\x00\x00", 5);
  EXPECT_EQ(asked, (std::vector<std::string>{"\x05\x05", closing, "\x05\x06", closing}));

  // Closing the port in a break ends the break first.
  ASSERT_TRUE(comm.SetBreak(true).ok());
  ASSERT_TRUE(comm.SetPortOpen(false).ok());
  EXPECT_FALSE(comm.Break().value());
  ASSERT_TRUE(server.waitUntil([&] { return server.requests().size() == before + 8; }));
  EXPECT_EQ(server.requests()[before + 6], "\x05\x06");
}

TEST_F(BreakTest, ABreakTheServerRefusesOrAltersFailsWithAClearText) {
  using Answer = std::function<std::optional<std::string>(std::uint8_t, const std::string &)>;
  struct Case {
    const char *name;
    Answer answer;
    const char *text;
  };
  const Case cases[] = {
      {"not answered",
       [](std::uint8_t c, const std::string &v) -> std::optional<std::string> {
         return c == 5 && v == "\x05" ? std::nullopt : std::optional(v);
       },
       "The server did not take break on"},
      {"answered with break off",
       [](std::uint8_t c, const std::string &v) -> std::optional<std::string> {
         return c == 5 && v == "\x05" ? std::string("\x06") : v;
       },
       "The server set break off, not break on"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeRfc2217Server server({.answer = c.answer});
    mapPortTo(server.url());
    open();
    Status s = comm.SetBreak(true);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().number, EINVAL);
    EXPECT_EQ(s.error().description,
              std::string(c.text) + " (" + server.url() + ", " + kPortVariable + ")");
    EXPECT_FALSE(comm.Break().value());
    // The line goes on: the break can be ended, and text still passes.
    EXPECT_TRUE(comm.SetBreak(false).ok());
    ASSERT_TRUE(comm.SetOutput("after").ok());
    EXPECT_TRUE(server.waitUntil([&] { return server.received() == "after"; }));
    ASSERT_TRUE(comm.SetPortOpen(false).ok());
  }
}

TEST_F(BreakTest, ARawTcpPortCannotSendABreakAndSaysSo) {
  FakeRfc2217Server server({.negotiate = false});
  mapPortTo(server.url("tcp"));
  open();
  Status s = comm.SetBreak(true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().number, ENOTSUP);
  EXPECT_EQ(s.error().description,
            "A raw TCP port cannot send a break; an rfc2217:// address to the same server can, "
            "if it speaks RFC 2217 (" +
                server.url("tcp") + ", " + kPortVariable + ")");
  EXPECT_FALSE(comm.Break().value());
  // Nothing went out for it, and the line carries text as before.
  ASSERT_TRUE(comm.SetOutput("x").ok());
  ASSERT_TRUE(server.waitUntil([&] { return server.receivedRaw() == "x"; }));
}

} // namespace
} // namespace tervane::port
