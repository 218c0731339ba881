// The component on a port mapped to a network serial port, against the fake
// RFC 2217 server: what ser2net on a pseudo-terminal cannot be made to do
// (notify line states, refuse or alter a setting, split its answers, flood
// the connection, go silent) and the Telnet framing seen on the wire.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "port/drive_component.h"
#include "port/loopback_port.h"
#include "port/net/fake_rfc2217_server.h"
#include "port/net/net_connect.h"
#include "port/net/remote_line.h"
#include "port/net/telnet_codec.h"
#include "port/serial_comm.h"

namespace tervane::port {
namespace {

using test::FakeRfc2217Server;
using namespace telnet;

constexpr std::int16_t kPort = 7;
constexpr const char *kPortVariable = "TERVANE_COM7";
constexpr int kPatienceMs = 10000;

std::string everyByte() {
  std::string all;
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  return all;
}

// `unit` over and over, 64 KiB of it.
std::string repeated(const std::string &unit) {
  std::string block;
  while (block.size() < (std::size_t{64} << 10))
    block += unit;
  return block;
}

class RemoteCommTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(comm.SetCommPort(kPort).ok());
    comm.OnComm = [this] { events.push_back(comm.CommEvent().value()); };
  }
  void TearDown() override { ::unsetenv(kPortVariable); }

  static void mapPortTo(const std::string &url) { ::setenv(kPortVariable, url.c_str(), 1); }

  void open() {
    Status s = comm.SetPortOpen(true);
    ASSERT_TRUE(s.ok()) << s.error().description;
  }

  // Runs the component as the event loop does until `done` holds or the port
  // closes; false if neither happens in time.
  bool runUntil(const std::function<bool()> &done) {
    return test::driveComponent(comm, received, done, kPatienceMs);
  }

  SerialComm comm;
  std::vector<std::int16_t> events;
  std::string received;
};

TEST_F(RemoteCommTest, AppliesEverySettingThroughTheProtocolAndPassesTextBothWays) {
  FakeRfc2217Server server({});
  mapPortTo(server.url());
  ASSERT_TRUE(comm.SetSettings("256000,M,7,1.5").ok());
  ASSERT_TRUE(comm.SetHandshaking(kHandshakeBoth).ok());
  ASSERT_TRUE(comm.SetDTREnable(true).ok());
  open();
  // Binary mode both ways, suppress go-ahead, and serial port control asked.
  const std::vector<Command> asked = {{kWill, kOptionBinary, {}},
                                      {kDo, kOptionBinary, {}},
                                      {kWill, kOptionSuppressGoAhead, {}},
                                      {kDo, kOptionSuppressGoAhead, {}},
                                      {kWill, kOptionComPort, {}}};
  EXPECT_EQ(server.negotiations(), asked);
  const std::vector<std::string> requests = {
      std::string("\x01\x00\x03\xe8\x00", 5), // 256000 baud
      "\x02\x07",                             // 7 data bits
      "\x03\x04",                             // mark parity
      "\x04\x03",                             // 1.5 stop bits
      "\x05\x03",                             // hardware flow control
      "\x05\x0f",                             // and XON/XOFF inbound
      "\x05\x08",                             // DTR on
      "\x05\x0c",                             // RTS off
      "\x0a\x1e",                             // notify break, framing, parity, overrun
      std::string("\x01\x00\x00\x00\x00", 5), // the closing query
  };
  EXPECT_EQ(server.requests(), requests);
  EXPECT_EQ(comm.Settings().value(), "256000,M,7,1.5");

  // While open, a change goes out at once; a refused one keeps the old value.
  ASSERT_TRUE(comm.SetRTSEnable(true).ok());
  EXPECT_EQ(server.requests()[requests.size()], "\x05\x0b");
  EXPECT_EQ(server.requests().back(), std::string("\x01\x00\x00\x00\x00", 5));

  ASSERT_TRUE(comm.SetOutput("AT\r\n").ok());
  ASSERT_TRUE(server.waitUntil([&] { return server.received() == "AT\r\n"; }));
  server.send("OK\r\n");
  ASSERT_TRUE(runUntil([&] { return received == "OK\r\n"; })) << received;
  EXPECT_TRUE(events.empty());
}

// A server answers with the value it put in force; one that differs, or no
// answer where one is due, fails the open with a text naming both.
TEST_F(RemoteCommTest, ARefusedOrAlteredSettingFailsTheOpenWithAClearText) {
  using Answer = std::function<std::optional<std::string>(std::uint8_t, const std::string &)>;
  struct Case {
    const char *name;
    Answer answer;
    int number;
    const char *text;
  };
  const Case cases[] = {
      {"baud rate altered",
       [](std::uint8_t c, const std::string &v) -> std::optional<std::string> {
         return c == 1 && v != std::string(4, '\0') ? std::string("\x00\x00\x25\x80", 4) : v;
       },
       EINVAL, "The server set 9600 baud, not 115200 baud"},
      {"parity not answered",
       [](std::uint8_t c, const std::string &v) -> std::optional<std::string> {
         return c == 3 ? std::nullopt : std::optional(v);
       },
       EINVAL, "The server did not take even parity"},
      {"stop bits altered",
       [](std::uint8_t c, const std::string &v) -> std::optional<std::string> {
         return c == 4 ? std::string("\x01") : v;
       },
       EINVAL, "The server set 1 stop bit, not 2 stop bits"},
      {"DTR answered with the other level",
       [](std::uint8_t c, const std::string &v) -> std::optional<std::string> {
         return c == 5 && v == "\x08" ? std::string("\x09") : v;
       },
       EINVAL, "The server set DTR off, not DTR on"},
      {"flow control altered",
       [](std::uint8_t c, const std::string &v) -> std::optional<std::string> {
         return c == 5 && v == "\x03" ? std::string("\x01") : v;
       },
       EINVAL, "The server set no flow control, not hardware flow control"},
      {"nothing answered at all",
       [](std::uint8_t, const std::string &) -> std::optional<std::string> { return std::nullopt; },
       ETIMEDOUT, "No answer to 115200 baud"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeRfc2217Server server({.answer = c.answer});
    mapPortTo(server.url());
    ASSERT_TRUE(comm.SetSettings("115200,E,8,2").ok());
    ASSERT_TRUE(comm.SetHandshaking(kHandshakeRtsCts).ok());
    ASSERT_TRUE(comm.SetDTREnable(true).ok());
    Status s = comm.SetPortOpen(true);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().number, c.number);
    EXPECT_EQ(s.error().description,
              std::string(c.text) + " (" + server.url() + ", " + kPortVariable + ")");
    EXPECT_FALSE(comm.PortOpen().value());
    // A server that does not answer in time is tried again later; the
    // others are there and refuse, and nothing waits.
    if (c.number == ETIMEDOUT)
      EXPECT_FALSE(comm.watch().periodic) << "the wait for the server, not the connection";
    else
      EXPECT_EQ(comm.watch(), IoWatch{});
    ASSERT_TRUE(comm.SetPortOpen(false).ok());
  }
}

// A server that says nothing to DTR and RTS (ser2net on a line without modem
// lines) is taken as a line without them, as a local pseudo-terminal is.
TEST_F(RemoteCommTest, SilenceToDtrAndRtsIsALineWithoutModemLines) {
  FakeRfc2217Server server({.answer = [](std::uint8_t c, const std::string &v) {
    return c == 5 && (v == "\x08" || v == "\x0b") ? std::nullopt : std::optional(v);
  }});
  mapPortTo(server.url());
  ASSERT_TRUE(comm.SetDTREnable(true).ok());
  ASSERT_TRUE(comm.SetRTSEnable(true).ok());
  open();
  EXPECT_TRUE(comm.SetDTREnable(true).ok());
  server.send("still here");
  ASSERT_TRUE(runUntil([&] { return received == "still here"; }));
}

TEST_F(RemoteCommTest, LineStateNotificationsAreTheLineEventsOfALocalPort) {
  FakeRfc2217Server server({});
  mapPortTo(server.url());
  open();
  struct Case {
    std::uint8_t state;
    std::vector<std::int16_t> events;
  };
  const Case cases[] = {
      {0x10, {kEventBreak}},
      {0x08, {kEventFrame}},
      {0x04, {kEventRxParity}},
      {0x02, {kEventOverrun}},
      {0x61, {}}, // data ready, shift registers empty
      {0x0c, {kEventFrame, kEventRxParity}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    events.clear();
    received.clear();
    server.send("a");
    server.notifyLineState(c.state);
    // A modem-state notification is taken and shows nothing.
    server.send(subnegotiation(kOptionComPort, "\x6b\xff"));
    server.send("b");
    ASSERT_TRUE(runUntil([&] { return received == "ab"; })) << received;
    EXPECT_EQ(events, c.events);
    EXPECT_TRUE(comm.PortOpen().value());
  }
}

// Every answer and notification in one-byte writes: the Telnet layer puts
// each back together, however the reads fall.
TEST_F(RemoteCommTest, NegotiationAndNotificationsSplitByteByByteComeOutWhole) {
  FakeRfc2217Server server({.byteByByte = true});
  mapPortTo(server.url());
  ASSERT_TRUE(comm.SetSettings("19200,O,7,2").ok());
  open();
  server.send("x" + std::string("\xff\xff", 2) + "y");
  server.notifyLineState(0x08);
  server.send("z");
  ASSERT_TRUE(runUntil([&] { return received.ends_with("z"); }));
  EXPECT_EQ(received, "x\xED\xB3\xBFy"
                      "z")
      << "0xFF arrives as one byte (not UTF-8, so kept as its escape)";
  EXPECT_EQ(events, std::vector<std::int16_t>{kEventFrame});
}

// A server that floods notifications keeps neither the loop nor memory busy:
// each wake-up reads a bounded amount and raises each kind of event once.
TEST_F(RemoteCommTest, AFloodOfNotificationsRaisesEachKindOncePerWakeUpAndLosesNoData) {
  FakeRfc2217Server server({});
  mapPortTo(server.url());
  open();
  std::string flood;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    flood += subnegotiation(kOptionComPort, std::string{'\x6a', static_cast<char>(0x1e)});
    if (i % 100 == 0) {
      const std::string text = "line " + std::to_string(i) + "\n";
      flood += text;
      expected += text;
    }
  }
  server.send(flood);
  std::size_t wakeUps = 0;
  std::size_t most = 0;
  ASSERT_TRUE(runUntil([&] {
    most = std::max(most, events.size());
    if (!events.empty())
      ++wakeUps;
    events.clear();
    return received.size() >= expected.size();
  }));
  EXPECT_EQ(received, expected);
  EXPECT_LE(most, 4u) << "break, framing, parity, overrun: once each per wake-up";
  EXPECT_GE(wakeUps, 1u);
  EXPECT_TRUE(comm.PortOpen().value());
}

// However fast a server floods, each wake-up takes a bounded amount off the
// connection and gives the loop back, Telnet commands counted with the text:
// here four bytes in five are NOPs.
TEST_F(RemoteCommTest, EachWakeUpTakesABoundedAmountOfAFlood) {
  struct Case {
    const char *scheme;
    std::string unit;
    std::size_t wirePerText;
  };
  const Case cases[] = {
      {"tcp", "reading 23.5 C\r\n", 1},
      {"rfc2217", "ab" + repeated("\xff\xf1").substr(0, 8), 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scheme);
    FakeRfc2217Server server({.negotiate = std::string(c.scheme) == "rfc2217"});
    mapPortTo(server.url(c.scheme));
    open();
    server.flood(repeated(c.unit));
    std::size_t most = 0;
    for (int wake = 0; wake < 100; ++wake) {
      pollfd p{comm.watch().fd, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, kPatienceMs), 1);
      comm.onReadable();
      most = std::max(most, comm.Input().value().size() * c.wirePerText);
    }
    EXPECT_GT(most, 0u);
    EXPECT_LE(most, std::size_t{1} << 20) << "one wake-up took this many bytes off the connection";
    ASSERT_TRUE(comm.SetPortOpen(false).ok());
  }
}

TEST_F(RemoteCommTest, RefusesOptionsItDoesNotKnowAndKeepsEveryByteIntact) {
  FakeRfc2217Server server({});
  mapPortTo(server.url());
  open();
  // Terminal type, echo, linemode: refused, each once.
  server.send("\xff\xfd\x18\xff\xfb\x01\xff\xfd\x22");
  // Every byte value, 0xFF doubled, CR NUL kept as it is in binary mode.
  server.send(telnetEscape(everyByte() + "\r" + std::string(1, '\0'), true));
  ASSERT_TRUE(comm.SetNullDiscard(false).ok());
  // Text mode keeps the bytes above 0x7F as their escapes: count the rest.
  ASSERT_TRUE(runUntil([&] {
    return received.find('\x7f') != std::string::npos && received.ends_with(std::string("\r\0", 2));
  })) << received.size();
  EXPECT_EQ(received.substr(0, 128), everyByte().substr(0, 128));
  const std::vector<Command> refused = {{kWont, 0x18, {}}, {kDont, 0x01, {}}, {kWont, 0x22, {}}};
  ASSERT_TRUE(server.waitUntil([&] { return server.negotiations().size() >= 8; }));
  const std::vector<Command> seen = server.negotiations();
  EXPECT_EQ(std::vector<Command>(seen.begin() + 5, seen.end()), refused);

  // Sending: 0xFF doubled on the wire, nothing else added.
  const std::size_t before = server.receivedRaw().size();
  ASSERT_TRUE(comm.SetOutput("a\xff\r\n").ok());
  ASSERT_TRUE(server.waitUntil([&] { return server.receivedRaw().size() >= before + 5; }));
  EXPECT_EQ(server.receivedRaw().substr(before), "a\xff\xff\r\n");
}

// Every byte value both ways at the line, below the component's text.
TEST(RemoteLine, CarriesEveryByteValueBothWaysOverTelnetAndRawTcp) {
  for (const char *scheme : {"rfc2217", "tcp"}) {
    SCOPED_TRACE(scheme);
    const bool telnet = std::string(scheme) == "rfc2217";
    FakeRfc2217Server server({.negotiate = telnet});
    Result<RemoteAddress> address = parseRemoteAddress(server.url(scheme));
    ASSERT_TRUE(address.ok());
    Result<std::unique_ptr<LineDevice>> opened = openRemoteLine(
        address.value(), "TERVANE_COM7", std::chrono::steady_clock::now() + kRemoteDeadline);
    ASSERT_TRUE(opened.ok()) << opened.error().description;
    LineDevice &line = *opened.value();
    ASSERT_TRUE(line.start(LineSettings{}, kHandshakeNone, false, false).ok());

    const std::string all = everyByte() + everyByte();
    line.send(all);
    while (line.pendingOutput())
      ASSERT_EQ(line.flush(), 0);
    ASSERT_TRUE(server.waitUntil([&] { return server.receivedRaw().size() >= 512; }));
    if (telnet)
      EXPECT_TRUE(server.received().ends_with(all));
    else
      EXPECT_EQ(server.receivedRaw(), all) << "raw TCP: nothing added";

    server.send(telnet ? telnetEscape(all, true) : all);
    std::string got;
    std::vector<std::int16_t> events;
    while (got.size() < all.size()) {
      pollfd p{line.fd(), POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, kPatienceMs), 1);
      LineRead r = line.read(events);
      ASSERT_NE(r.outcome, LineRead::Outcome::Lost);
      got += r.data;
    }
    EXPECT_EQ(got, all);
    EXPECT_TRUE(events.empty());
  }
}

TEST_F(RemoteCommTest, RawTcpSendsNoSettingsAndKeepsTheComponentsText) {
  FakeRfc2217Server server({.negotiate = false});
  mapPortTo(server.url("tcp"));
  ASSERT_TRUE(comm.SetSettings("57600,E,7,2").ok());
  open();
  EXPECT_EQ(comm.Settings().value(), "57600,E,7,2");
  ASSERT_TRUE(comm.SetHandshaking(kHandshakeRtsCts).ok());
  ASSERT_TRUE(comm.SetOutput("ping").ok());
  ASSERT_TRUE(server.waitUntil([&] { return server.receivedRaw() == "ping"; }));
  EXPECT_TRUE(server.requests().empty());
}

// The server going away is a device lost: the component stops watching
// the connection before it reports, and Open Connection opens it again.
TEST_F(RemoteCommTest, TheServerGoingAwayIsADeviceLossAndReopeningWorks) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    FakeRfc2217Server server({});
    mapPortTo(server.url());
    open();
    events.clear();
    server.send("last words");
    ASSERT_TRUE(runUntil([&] { return received.ends_with("last words"); }));
    server.dropClient(reset);
    EXPECT_TRUE(runUntil([&] { return !comm.PortOpen().value(); }));
    EXPECT_EQ(events, std::vector<std::int16_t>{kEventDeviceLost});
    EXPECT_FALSE(comm.watch().periodic) << "the wait for the server, not the connection";

    open();
    EXPECT_EQ(server.connections(), 2);
    server.send("back");
    ASSERT_TRUE(runUntil([&] { return received.ends_with("back"); }));
    ASSERT_TRUE(comm.SetPortOpen(false).ok());
  }
}

// Nothing listening, a listener that never answers, or a host that does not
// answer: the error names the address and the mapping, and the repeated
// attempts of one Open Connection do not each wait again.
TEST_F(RemoteCommTest, NoListenerASilentOneOrNoAnswerFailsWithTheAddressAndTheMapping) {
  const std::string refused = "rfc2217://127.0.0.1:" + std::to_string(test::unusedLoopbackPort());
  mapPortTo(refused);
  Status s = comm.SetPortOpen(true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().number, ECONNREFUSED);
  EXPECT_EQ(s.error().description, "Connection refused (" + refused + ", TERVANE_COM7)");

  FakeRfc2217Server silent({.negotiate = false});
  mapPortTo(silent.url());
  for (int attempt = 0; attempt < 4; ++attempt) {
    SCOPED_TRACE(attempt);
    Status t = comm.SetPortOpen(true);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().number, ETIMEDOUT);
    EXPECT_EQ(t.error().description,
              "No answer to the Telnet negotiation (" + silent.url() + ", TERVANE_COM7)");
    ASSERT_TRUE(comm.SetPortOpen(false).ok());
  }
  EXPECT_EQ(silent.connections(), 1) << "the later attempts are answered from the first";

  // A host that does not answer at all: a listener whose queue is full
  // drops the connection request, as a host that is down does.
  UniqueFd full(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(full.get(), reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(full.get(), 0), 0);
  ASSERT_EQ(::getsockname(full.get(), reinterpret_cast<sockaddr *>(&a), &len), 0);
  UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(filler.get(), reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  const std::string unanswered = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  mapPortTo(unanswered);
  Status u = comm.SetPortOpen(true);
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().number, ETIMEDOUT);
  EXPECT_EQ(u.error().description, "Connection timed out (" + unanswered + ", TERVANE_COM7)");
}

// A server that negotiates but leaves the settings unanswered runs the open
// out of time as a silent one does: the repeats of the same Open Connection
// fail at once with the same text, and a click after the hold-off tries
// again.
TEST_F(RemoteCommTest, ASettingLeftUnansweredIsHeldOffAsASilentServerIs) {
  FakeRfc2217Server server(
      {.answer = [](std::uint8_t, const std::string &) -> std::optional<std::string> {
        return std::nullopt;
      }});
  mapPortTo(server.url());
  const std::string error = "No answer to 9600 baud (" + server.url() + ", TERVANE_COM7)";
  for (int attempt = 0; attempt < 4; ++attempt) {
    SCOPED_TRACE(attempt);
    Status s = comm.SetPortOpen(true);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().number, ETIMEDOUT);
    EXPECT_EQ(s.error().description, error);
    ASSERT_TRUE(comm.SetPortOpen(false).ok());
  }
  EXPECT_EQ(server.connections(), 1) << "the later attempts are answered from the first";

  std::this_thread::sleep_for(kRemoteHoldOff);
  Status again = comm.SetPortOpen(true);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().description, error);
  EXPECT_EQ(server.connections(), 2) << "the hold-off outlived its time";
}

// A change whose closing query the server answers only after the change has
// run out of time: that answer, read between two changes, is taken for the
// one it is, and the next change gets its own answers.
TEST_F(RemoteCommTest, AClosingAnswerThatComesLateIsNotTakenForTheNextChanges) {
  auto late = std::make_shared<std::atomic<bool>>(false);
  const std::string closing(4, '\0');
  FakeRfc2217Server server({.answer = [late, closing](std::uint8_t c, const std::string &v) {
    return c == 1 && v == closing && late->load() ? std::nullopt : std::optional(v);
  }});
  mapPortTo(server.url());
  open();
  late->store(true);
  ASSERT_TRUE(comm.SetSettings("19200,N,8,1").ok()) << "every setting was answered";
  late->store(false);
  server.send(subnegotiation(kOptionComPort, "\x65" + closing) + "after");
  ASSERT_TRUE(runUntil([&] { return received == "after"; }));

  Status s = comm.SetSettings("38400,E,8,1");
  ASSERT_TRUE(s.ok()) << s.error().description;
  EXPECT_EQ(comm.Settings().value(), "38400,E,8,1");
  EXPECT_TRUE(comm.SetDTREnable(true).ok());
}

// A server that floods the connection while the open waits for its answers
// cannot hold the open past its deadline, however fast it sends: the four
// attempts of one Open Connection end after about a second, not when the
// server stops (eight seconds here), and the window is not kept waiting.
TEST_F(RemoteCommTest, AServerFloodingTheOpenCannotHoldItPastItsDeadline) {
  struct Case {
    const char *name;
    std::string greeting;
    std::string flood;
    const char *error;
  };
  const std::string negotiated = FakeRfc2217Server::Behaviour{}.greeting;
  const Case cases[] = {
      {"modem-state notifications instead of the negotiation", "",
       repeated(subnegotiation(kOptionComPort, "\x6b\x30")), "No answer to the Telnet negotiation"},
      {"long subnegotiations of an option nobody asked for", "",
       repeated(subnegotiation(99, std::string(200, 'x'))), "No answer to the Telnet negotiation"},
      {"Telnet commands and text instead of the settings' answers", negotiated,
       repeated("\xff\xf1text\xff\xff" + subnegotiation(kOptionComPort, "\x6b\x30")),
       "No answer to 9600 baud"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeRfc2217Server server(
        {.greeting = c.greeting,
         .answer = [](std::uint8_t, const std::string &) -> std::optional<std::string> {
           return std::nullopt;
         }});
    server.flood(c.flood, std::chrono::seconds(8));
    mapPortTo(server.url());
    const auto start = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < 4; ++attempt) {
      SCOPED_TRACE(attempt);
      ASSERT_TRUE(comm.SetPortOpen(false).ok());
      Status s = comm.SetPortOpen(true);
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().number, ETIMEDOUT);
      EXPECT_EQ(s.error().description,
                std::string(c.error) + " (" + server.url() + ", TERVANE_COM7)");
    }
    // Generous, so that a busy machine does not fail it; the flood goes on
    // for eight.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3))
        << "the server held the open for as long as it sent";
    EXPECT_EQ(server.connections(), 1);
  }
}

// A server that keeps asking for answers (DO ECHO, refused each time) and
// never reads them is dropped once a bounded amount of them waits for it:
// during the open with a text that says so, after it as the device gone.
TEST_F(RemoteCommTest, AServerThatAsksForAnswersAndNeverReadsThemIsDropped) {
  const std::string doEcho = repeated(negotiation(kDo, kOptionEcho));
  {
    FakeRfc2217Server server({.greeting = ""});
    server.stopReading();
    server.flood(doEcho);
    mapPortTo(server.url());
    Status s = comm.SetPortOpen(true);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().number, ENOBUFS);
    EXPECT_EQ(s.error().description, "The server does not read the answers it asks for (" +
                                         server.url() + ", TERVANE_COM7)");
  }
  FakeRfc2217Server server({});
  mapPortTo(server.url());
  open();
  server.stopReading();
  server.flood(doEcho);
  EXPECT_TRUE(runUntil([&] { return !comm.PortOpen().value(); }));
  EXPECT_EQ(events, std::vector<std::int16_t>{kEventDeviceLost});
  EXPECT_FALSE(comm.PortOpen().value()) << "still open: the answers pile up";
}

// A Telnet server that is not a serial port server (it refuses the
// COM-PORT-OPTION) is refused with that reason; one that refuses binary mode
// is used in text mode, with CR sent as CR NUL.
TEST_F(RemoteCommTest, ATelnetServerWithoutSerialPortControlIsRefused) {
  FakeRfc2217Server plain({.greeting = std::string("\xff\xfc\x00\xff\xfe\x00\xff\xfe\x2c", 9)});
  mapPortTo(plain.url());
  Status s = comm.SetPortOpen(true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().number, EPROTONOSUPPORT);
  EXPECT_EQ(s.error().description, "The server does not offer serial port control, RFC 2217 (" +
                                       plain.url() + ", TERVANE_COM7)");

  FakeRfc2217Server text({.greeting = std::string("\xff\xfc\x00\xff\xfe\x00\xff\xfd\x2c", 9)});
  mapPortTo(text.url());
  open();
  ASSERT_TRUE(comm.SetOutput("a\rb").ok());
  ASSERT_TRUE(text.waitUntil([&] { return text.receivedRaw().ends_with("b"); }));
  EXPECT_TRUE(text.receivedRaw().ends_with(std::string("a\r\0b", 4)));
}

TEST_F(RemoteCommTest, ReachesANameAndABracketedIpv6Address) {
  FakeRfc2217Server v4({});
  mapPortTo("rfc2217://localhost:" + std::to_string(v4.port()));
  open();
  ASSERT_TRUE(comm.SetPortOpen(false).ok());

  FakeRfc2217Server v6({.ipv6 = true});
  ASSERT_NE(v6.port(), 0) << "no IPv6 loopback";
  mapPortTo(v6.url());
  open();
  v6.send("over six");
  ASSERT_TRUE(runUntil([&] { return received == "over six"; }));
}

// Looking a name up runs a command with a bound on its time: one that finds
// nothing, and one that never ends, both fail in time with the name.
TEST(ResolveHost, ANameNotFoundOrALookupThatNeverEndsFailsWithTheName) {
  const auto start = std::chrono::steady_clock::now();
  Result<std::vector<Endpoint>> none =
      resolveHost("board.lab", 4001, start + kRemoteDeadline, "rfc2217://board.lab:4001, COM3",
                  {"/bin/sh", "-c", "exit 2"});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().number, EHOSTUNREACH);
  EXPECT_EQ(none.error().description, "Unknown host board.lab (rfc2217://board.lab:4001, COM3)");

  Result<std::vector<Endpoint>> stuck = resolveHost(
      "board.lab", 4001, std::chrono::steady_clock::now() + std::chrono::milliseconds(200), "ctx",
      {"/bin/sh", "-c", "sleep 30"});
  ASSERT_FALSE(stuck.ok());
  EXPECT_EQ(stuck.error().number, ETIMEDOUT);
  EXPECT_EQ(stuck.error().description, "Looking up board.lab took too long (ctx)");

  Result<std::vector<Endpoint>> found =
      resolveHost("board.lab", 4001, std::chrono::steady_clock::now() + kRemoteDeadline, "ctx",
                  {"/usr/bin/printf", "10.1.2.3 STREAM board.lab\n10.1.2.3 DGRAM\n::2 STREAM\n"});
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found.value().size(), 2u);
  EXPECT_EQ(found.value()[0].address.ss_family, AF_INET);
  EXPECT_EQ(found.value()[1].address.ss_family, AF_INET6);
}

// Whether a process has ended (a zombie nobody reaps counts as ended).
bool ended(pid_t pid) {
  if (::kill(pid, 0) != 0)
    return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string fields;
  std::getline(stat, fields);
  const std::size_t close = fields.rfind(')');
  return close != std::string::npos && fields.substr(close + 2, 1) == "Z";
}

// A lookup that has started another process and outlives the deadline is
// ended whole: the process it started goes with it.
TEST(ResolveHost, ALookupRunningOutOfTimeIsKilledWithWhatItStarted) {
  char dir[] = "/tmp/tervane-lookup-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string pidFile = std::string(dir) + "/pid";
  Result<std::vector<Endpoint>> stuck = resolveHost(
      "board.lab", 4001, std::chrono::steady_clock::now() + std::chrono::milliseconds(300), "ctx",
      {"/bin/sh", "-c", "sleep 30 & echo $! > " + pidFile + "; wait"});
  ASSERT_FALSE(stuck.ok());
  EXPECT_EQ(stuck.error().number, ETIMEDOUT);
  std::ifstream in(pidFile);
  pid_t started = 0;
  ASSERT_TRUE(in >> started) << "the lookup did not start its process";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ended(started) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(ended(started)) << "the process the lookup started outlived it";
  if (!ended(started))
    ::kill(started, SIGKILL);
  ::unlink(pidFile.c_str());
  ::rmdir(dir);
}

// The system's getent does the lookup, not one found through PATH.
TEST(ResolveHost, LooksNamesUpWithTheSystemsGetentWhateverPathSays) {
  char dir[] = "/tmp/tervane-path-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string fake = std::string(dir) + "/getent";
  const std::string marker = std::string(dir) + "/ran";
  {
    std::ofstream script(fake);
    script << "#!/bin/sh\ntouch " << marker << "\necho 10.9.9.9 STREAM localhost\n";
  }
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  const char *oldPath = std::getenv("PATH");
  const std::string kept = oldPath ? oldPath : "";
  ::setenv("PATH", (std::string(dir) + ":" + kept).c_str(), 1);
  Result<std::vector<Endpoint>> found =
      resolveHost("localhost", 4001, std::chrono::steady_clock::now() + kRemoteDeadline, "ctx");
  ::setenv("PATH", kept.c_str(), 1);
  struct stat st {};
  EXPECT_NE(::stat(marker.c_str(), &st), 0) << "ran the getent that PATH names";
  ASSERT_TRUE(found.ok()) << found.error().description;
  for (const Endpoint &e : found.value()) {
    if (e.address.ss_family == AF_INET) {
      EXPECT_NE(reinterpret_cast<const sockaddr_in &>(e.address).sin_addr.s_addr,
                htonl(0x0a090909));
    }
  }
  ::unlink(marker.c_str());
  ::unlink(fake.c_str());
  ::rmdir(dir);
}

} // namespace
} // namespace tervane::port
