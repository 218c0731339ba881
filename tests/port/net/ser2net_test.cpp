// The component on a port mapped to a real ser2net on loopback, with a
// pseudo-terminal as the serial device behind it: what reaches the line
// (the settings a pseudo-terminal can show, the bytes), what comes back, and
// ser2net going away mid-stream.
#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "fakes/pty.h"
#include "port/drive_component.h"
#include "port/net/remote_line.h"
#include "port/net/ser2net.h"
#include "port/serial_comm.h"
#include "port/tty/termios2_linux.h"

namespace tervane::port {
namespace {

using test::Pty;
using test::Ser2net;

constexpr std::int16_t kPort = 7;
constexpr const char *kPortVariable = "TERVANE_COM7";

class Ser2netTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(server.start()) << "ser2net did not start:\n" << server.log();
    ::setenv(kPortVariable, server.url().c_str(), 1);
    ASSERT_TRUE(comm.SetCommPort(kPort).ok());
    comm.OnComm = [this] { events.push_back(comm.CommEvent().value()); };
  }
  void TearDown() override { ::unsetenv(kPortVariable); }

  void open() {
    Status s = comm.SetPortOpen(true);
    ASSERT_TRUE(s.ok()) << s.error().description << "\n" << server.log();
  }

  DecodedLine onTheTty() {
    Result<LineConfig> c = readLineConfig(pty.master(), "master");
    EXPECT_TRUE(c.ok());
    return c.ok() ? decodeLineConfig(c.value()) : DecodedLine{};
  }

  // Runs the component as the event loop does until `done` holds or the port
  // closes; false if neither happens in time.
  bool runUntil(const std::function<bool()> &done) {
    return test::driveComponent(comm, received, done, Pty::kPatienceMs);
  }

  // What the pseudo-terminal has been sent, once it ends with `end`.
  std::string atTheTty(std::string_view end) {
    std::string got;
    while (!got.ends_with(end) && test::waitFor(pty.master(), POLLIN))
      got += pty.readAvailable();
    return got;
  }

  Pty pty;
  Ser2net server{pty.slavePath()};
  SerialComm comm;
  std::vector<std::int16_t> events;
  std::string received;
};

// The speed, the stop bits and the flow control reach the pseudo-terminal
// (it forces 8 data bits and no parity, so those cannot be seen there), for
// every rate the window offers.
TEST_F(Ser2netTest, AppliesTheSettingsToTheLineBehindTheServer) {
  const std::uint32_t rates[] = {110,   300,   600,   1200,  2400,  4800,   9600,   14400,
                                 19200, 28800, 38400, 56000, 57600, 115200, 128000, 256000};
  int i = 0;
  for (const std::uint32_t baud : rates) {
    const bool two = i % 2 == 1;
    const std::int32_t handshaking = i % 3;
    const std::string settings =
        std::to_string(baud) + (i % 4 == 0 ? ",E,7," : ",N,8,") + (two ? "2" : "1");
    ++i;
    SCOPED_TRACE(settings + " handshaking " + std::to_string(handshaking));
    ASSERT_TRUE(comm.SetSettings(settings).ok());
    ASSERT_TRUE(comm.SetHandshaking(handshaking).ok());
    open();
    const DecodedLine line = onTheTty();
    EXPECT_EQ(line.settings.baud, baud);
    EXPECT_EQ(line.settings.stopBits, two ? StopBits::Two : StopBits::One);
    EXPECT_EQ(line.handshaking, handshaking);
    EXPECT_EQ(comm.Settings().value(), settings);
    ASSERT_TRUE(comm.SetPortOpen(false).ok());
  }

  // What ser2net does not take fails the open, with what it answered.
  struct Refused {
    const char *settings;
    std::int32_t handshaking;
    const char *text;
  };
  const Refused refused[] = {
      {"9600,N,5,1.5", kHandshakeNone, "The server did not take 1.5 stop bits"},
      {"9600,N,8,1", kHandshakeBoth,
       "The server set no inbound flow control, not inbound XON/XOFF flow control"},
  };
  for (const Refused &r : refused) {
    SCOPED_TRACE(r.settings);
    ASSERT_TRUE(comm.SetSettings(r.settings).ok());
    ASSERT_TRUE(comm.SetHandshaking(r.handshaking).ok());
    Status s = comm.SetPortOpen(true);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().number, EINVAL);
    EXPECT_EQ(s.error().description,
              std::string(r.text) + " (" + server.url() + ", " + kPortVariable + ")");
    EXPECT_FALSE(comm.PortOpen().value());
  }
}

TEST_F(Ser2netTest, ACommandArrivesAndTheAnswerComesBack) {
  ASSERT_TRUE(comm.SetDTREnable(true).ok()); // no modem lines on a pseudo-terminal
  ASSERT_TRUE(comm.SetRTSEnable(true).ok());
  open();
  EXPECT_TRUE(comm.SetRTSEnable(false).ok());
  ASSERT_TRUE(comm.SetOutput("AT+GMR\r\n").ok());
  EXPECT_EQ(atTheTty("\n"), "AT+GMR\r\n");
  ASSERT_TRUE(pty.write("v1.2\r\nOK\r\n"));
  ASSERT_TRUE(runUntil([&] { return received == "v1.2\r\nOK\r\n"; })) << received;
  EXPECT_TRUE(events.empty());
}

// Every byte value both ways, at the line below the component's text mode,
// through the Telnet server and through the raw one.
TEST_F(Ser2netTest, CarriesEveryByteValueBothWays) {
  Pty rawPty;
  ASSERT_TRUE(rawPty.ok());
  Ser2net raw(rawPty.slavePath(), Ser2net::Mode::RawTcp);
  ASSERT_TRUE(raw.start()) << raw.log();
  std::string all;
  for (int round = 0; round < 4; ++round)
    for (int b = 0; b < 256; ++b)
      all.push_back(static_cast<char>(b));

  const std::pair<Ser2net *, Pty *> servers[] = {{&server, &pty}, {&raw, &rawPty}};
  for (const auto &[s, device] : servers) {
    SCOPED_TRACE(s->url());
    Result<RemoteAddress> address = parseRemoteAddress(s->url());
    ASSERT_TRUE(address.ok());
    Result<std::unique_ptr<LineDevice>> opened = openRemoteLine(
        address.value(), kPortVariable, std::chrono::steady_clock::now() + kRemoteDeadline);
    ASSERT_TRUE(opened.ok()) << opened.error().description;
    LineDevice &line = *opened.value();
    ASSERT_TRUE(line.start(LineSettings{115200, Parity::None, 8, StopBits::One}, kHandshakeNone,
                           false, false)
                    .ok());

    line.send(all);
    std::string got;
    while (got.size() < all.size()) {
      pollfd p[2] = {{device->master(), POLLIN, 0},
                     {line.fd(), static_cast<short>(line.pendingOutput() ? POLLOUT : 0), 0}};
      ASSERT_GT(::poll(p, 2, Pty::kPatienceMs), 0) << "stuck after " << got.size();
      got += device->readAvailable();
      if (p[1].revents & POLLOUT) {
        ASSERT_EQ(line.flush(), 0);
      }
    }
    EXPECT_EQ(got, all);

    ASSERT_TRUE(device->write(all));
    got.clear();
    std::vector<std::int16_t> lineEvents;
    while (got.size() < all.size()) {
      ASSERT_TRUE(test::waitFor(line.fd(), POLLIN)) << "stuck after " << got.size();
      for (LineRead r = line.read(lineEvents); r.outcome == LineRead::Outcome::Data;
           r = line.read(lineEvents))
        got += r.data;
    }
    EXPECT_EQ(got, all);
    EXPECT_TRUE(lineEvents.empty());
  }
}

// ser2net stopped while output waits for it: the port is lost once, the loop
// is left only the wait for the server to watch, and Open Connection opens
// the port again once ser2net is back.
TEST_F(Ser2netTest, ServerStoppedMidStreamIsADeviceLossAndReopeningWorks) {
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal == SIGTERM ? "stopped" : "killed");
    events.clear();
    received.clear();
    open();
    ASSERT_TRUE(pty.write("before\n"));
    ASSERT_TRUE(runUntil([&] { return received == "before\n"; }));
    // Nobody reads the pseudo-terminal: this piles up in ser2net, the
    // sockets and the component's own queue.
    ASSERT_TRUE(comm.SetOutput(std::string(std::size_t{8} << 20, 'q')).ok());
    ASSERT_TRUE(comm.watch().write);

    server.stop(signal);
    EXPECT_TRUE(runUntil([&] { return !comm.PortOpen().value(); }));
    EXPECT_EQ(events, std::vector<std::int16_t>{kEventDeviceLost});
    EXPECT_FALSE(comm.watch().write);
    EXPECT_FALSE(comm.watch().periodic) << "the wait for the server sleeps between tries";
    pty.readAvailable();

    ASSERT_TRUE(server.start()) << server.log();
    open();
    ASSERT_TRUE(comm.SetOutput("again").ok());
    EXPECT_TRUE(atTheTty("again").ends_with("again"));
    ASSERT_TRUE(comm.SetPortOpen(false).ok());
  }
}

} // namespace
} // namespace tervane::port
