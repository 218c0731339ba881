#include "port/serial_comm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "fakes/numbered_lines.h"
#include "fakes/pty.h"
#include "port/tty/termios2_linux.h"

namespace tervane::port {
namespace {

using test::Pty;
using test::waitFor;

constexpr std::int16_t kPort = 7;
constexpr const char *kPortVariable = "TERVANE_COM7";

// `size` bytes of numbered lines, each tagged so that two streams of them
// sent one after the other stay apart.
std::string pattern(std::size_t size, char tag) {
  return tervane::test::numberedBytes(size, std::string(1, tag) + "\n");
}

// The component on COM7, mapped to a fresh pseudo-terminal; every watch
// change and event is logged in order.
class SerialCommTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    mapPortTo(pty.slavePath());
    ASSERT_TRUE(comm.SetCommPort(kPort).ok());
    comm.watchChanged = [this] {
      const IoWatch w = comm.watch();
      log.push_back("watch " + std::string(w.fd >= 0 ? "fd" : "-1") + (w.read ? " r" : "") +
                    (w.write ? " w" : ""));
    };
    comm.OnComm = [this] {
      events.push_back(comm.CommEvent().value());
      log.push_back("event " + std::to_string(events.back()) +
                    (comm.PortOpen().value() ? " open" : " closed"));
    };
  }
  void TearDown() override { ::unsetenv(kPortVariable); }

  static void mapPortTo(const std::string &path) { ::setenv(kPortVariable, path.c_str(), 1); }

  void open() {
    Status s = comm.SetPortOpen(true);
    ASSERT_TRUE(s.ok()) << s.error().description;
  }

  // Runs the component's read side until `size` bytes of text have come in.
  std::string receive(std::size_t size) {
    std::string got;
    while (got.size() < size && waitFor(comm.watch().fd, POLLIN)) {
      comm.onReadable();
      got += comm.Input().value();
    }
    return got;
  }

  // Sends bytes from the device side and returns the text they became.
  std::string roundTrip(std::string_view bytes, std::size_t expect) {
    EXPECT_TRUE(pty.write(bytes));
    return receive(expect);
  }

  DecodedLine onTheTty() {
    Result<LineConfig> c = readLineConfig(pty.master(), "master");
    EXPECT_TRUE(c.ok());
    return c.ok() ? decodeLineConfig(c.value()) : DecodedLine{};
  }

  Pty pty;
  SerialComm comm;
  std::vector<std::int16_t> events;
  std::vector<std::string> log;
};

TEST_F(SerialCommTest, StartsClosedWithTheUsualSettings) {
  EXPECT_FALSE(comm.PortOpen().value());
  EXPECT_EQ(comm.Settings().value(), "9600,N,8,1");
  EXPECT_EQ(comm.watch(), IoWatch{});
  EXPECT_EQ(comm.InBufferCount().value(), 0);
  EXPECT_TRUE(comm.SetPortOpen(false).ok()) << "closing a closed port";
  EXPECT_FALSE(comm.SetOutput("x").ok());
  EXPECT_TRUE(log.empty());
}

TEST_F(SerialCommTest, PassesEveryByteUnchangedBothWays) {
  ASSERT_TRUE(comm.SetDTREnable(true).ok()); // a pseudo-terminal has no modem lines
  ASSERT_TRUE(comm.SetRTSEnable(true).ok());
  open();
  EXPECT_TRUE(comm.PortOpen().value());
  EXPECT_EQ(log, std::vector<std::string>{"watch fd r"});
  EXPECT_TRUE(comm.SetDTREnable(false).ok());

  // Control characters that a cooked terminal would act on: ^C, ^D, ^Q, ^S,
  // ^Z, DEL, CR and LF.
  const std::string control = "a\x03\x04\x11\x13\x1a\x7f\r\nb\r";
  EXPECT_EQ(roundTrip(control, control.size()), control);

  ASSERT_TRUE(comm.SetOutput("out\r\n\x03\x7f\n\xC3\xA9").ok());
  std::string sent;
  while (sent.size() < 10 && waitFor(pty.master(), POLLIN))
    sent += pty.readAvailable();
  EXPECT_EQ(sent, "out\r\n\x03\x7f\n\xC3\xA9");
  EXPECT_TRUE(events.empty());
}

TEST_F(SerialCommTest, CountsCharactersAndTakesThemAllOrInputLenAtATime) {
  open();
  ASSERT_TRUE(pty.write("h\xC3\xA9llo"));
  while (comm.InBufferCount().value() < 5 && waitFor(comm.watch().fd, POLLIN))
    comm.onReadable();
  EXPECT_EQ(comm.InBufferCount().value(), 5);
  ASSERT_TRUE(comm.SetInputLen(2).ok());
  EXPECT_EQ(comm.Input().value(), "h\xC3\xA9");
  EXPECT_EQ(comm.InBufferCount().value(), 3);
  ASSERT_TRUE(comm.SetInputLen(0).ok());
  EXPECT_EQ(comm.Input().value(), "llo");
  EXPECT_EQ(comm.InBufferCount().value(), 0);
  EXPECT_EQ(comm.Input().value(), "");
}

TEST_F(SerialCommTest, DropsZeroBytesWithNullDiscard) {
  open();
  ASSERT_TRUE(comm.SetNullDiscard(true).ok());
  EXPECT_EQ(roundTrip(std::string("\0a\0b\0\0c", 7), 3), "abc");
  ASSERT_TRUE(comm.SetNullDiscard(false).ok());
  EXPECT_EQ(roundTrip(std::string("d\0e", 3), 3), std::string("d\0e", 3));
}

TEST_F(SerialCommTest, DecodesCharactersSplitBetweenReads) {
  open();
  ASSERT_TRUE(pty.write("x\xE2\x82"));
  EXPECT_EQ(receive(1), "x");
  // The rest of the euro sign has not come: nothing is waiting.
  comm.onReadable();
  EXPECT_EQ(comm.InBufferCount().value(), 0);
  EXPECT_EQ(comm.Input().value(), "");

  EXPECT_EQ(roundTrip("\xAC!", 4), "\xE2\x82\xAC!");
  // A broken sequence keeps its bytes, each as its escape, and the text
  // after it.
  EXPECT_EQ(roundTrip("\xE2\x82"
                      "A\xFF"
                      "B",
                      11),
            "\xED\xB3\xA2\xED\xB2\x82"
            "A\xED\xB3\xBF"
            "B");
}

struct Reaching {
  const char *settings;
  std::int32_t handshaking;
  std::uint32_t baud;
  bool cstopb; // 2 stop bits, or 1.5 with 5 data bits
};

// A pseudo-terminal keeps the rate, CSTOPB and the flow control asked of it
// (it forces 8 data bits and no parity, see the termios2 tests for those).
TEST_F(SerialCommTest, AppliesTheSettingsToTheTtyAndRestoresItsOwnOnClose) {
  // The test holds the slave open too, in a state of its own, to see what
  // closing puts back.
  UniqueFd held(::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  Result<LineConfig> own = readLineConfig(held.get(), "slave");
  ASSERT_TRUE(own.ok());
  LineSettings ownSettings{4800, Parity::None, 8, StopBits::One};
  Result<LineConfig> distinct = buildLineConfig(own.value(), ownSettings, 0);
  ASSERT_TRUE(distinct.ok());
  distinct.value().lflag = own.value().lflag; // keep it cooked
  ASSERT_TRUE(writeLineConfig(held.get(), distinct.value(), "slave").ok());
  const LineConfig before = readLineConfig(held.get(), "slave").value();

  const Reaching cases[] = {
      {"110,N,8,1", 0, 110, false},       {"9600,N,8,2", 1, 9600, true},
      {"14400,E,8,1", 2, 14400, false},   {"28800,O,7,1", 3, 28800, false},
      {"56000,M,8,2", 0, 56000, true},    {"115200,S,6,1", 1, 115200, false},
      {"128000,N,8,1", 2, 128000, false}, {"256000,N,5,1.5", 3, 256000, true},
  };
  for (const Reaching &c : cases) {
    SCOPED_TRACE(c.settings);
    ASSERT_TRUE(comm.SetSettings(c.settings).ok());
    ASSERT_TRUE(comm.SetHandshaking(c.handshaking).ok());
    open();
    const DecodedLine line = onTheTty();
    EXPECT_EQ(line.settings.baud, c.baud);
    // Read back with the 8 data bits the pseudo-terminal forces, CSTOPB
    // decodes as 2 stop bits.
    EXPECT_EQ(line.settings.stopBits == StopBits::Two, c.cstopb);
    EXPECT_EQ(line.handshaking, c.handshaking);
    ASSERT_TRUE(comm.SetPortOpen(false).ok());
    EXPECT_EQ(readLineConfig(held.get(), "slave").value(), before);
  }
}

TEST_F(SerialCommTest, AppliesSettingsAtOnceWhileOpenAndKeepsThoseInForceOnFailure) {
  open();
  ASSERT_TRUE(comm.SetSettings("56000,N,8,2").ok());
  EXPECT_EQ(onTheTty().settings.baud, 56000u);
  EXPECT_EQ(onTheTty().settings.stopBits, StopBits::Two);
  ASSERT_TRUE(comm.SetHandshaking(2).ok());
  EXPECT_EQ(onTheTty().handshaking, 2);

  for (const char *refused : {"9600,N,4,1", "9600,N,8,1.5", "fast,N,8,1"}) {
    SCOPED_TRACE(refused);
    Status s = comm.SetSettings(refused);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().number, EINVAL);
    EXPECT_EQ(comm.Settings().value(), "56000,N,8,2");
    EXPECT_EQ(onTheTty().settings.baud, 56000u);
  }
  EXPECT_FALSE(comm.SetHandshaking(4).ok());
  EXPECT_EQ(onTheTty().handshaking, 2);
  EXPECT_TRUE(comm.PortOpen().value());
}

TEST_F(SerialCommTest, SettingsTheDeviceCannotTakeFailAtOpenAndLeaveItAsItWas) {
  UniqueFd held(::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  const LineConfig before = readLineConfig(held.get(), "slave").value();

  for (const char *settings : {"9600,N,4,1", "9600,E,7,1.5"}) {
    SCOPED_TRACE(settings);
    ASSERT_TRUE(comm.SetSettings(settings).ok()) << "well formed, so taken while closed";
    Status s = comm.SetPortOpen(true);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().number, EINVAL);
    EXPECT_FALSE(comm.PortOpen().value());
    EXPECT_EQ(comm.watch(), IoWatch{});
    EXPECT_EQ(readLineConfig(held.get(), "slave").value(), before);
  }
  // Nothing is left holding the device.
  SerialComm other;
  ASSERT_TRUE(other.SetCommPort(kPort).ok());
  EXPECT_TRUE(other.SetPortOpen(true).ok());
  EXPECT_TRUE(log.empty());
}

TEST_F(SerialCommTest, QueuesOutputTheDeviceDoesNotTakeAndSendsItWholeAndInOrder) {
  open();
  const std::string first = pattern(std::size_t{1} << 20, 'a');
  const std::string second = pattern(std::size_t{256} << 10, 'b');
  // Nobody reads the master yet: most of this has to wait.
  ASSERT_TRUE(comm.SetOutput(first).ok());
  ASSERT_TRUE(comm.SetOutput(second).ok());
  EXPECT_TRUE(comm.watch().write);
  EXPECT_EQ(log.back(), "watch fd r w");

  std::string got;
  const std::size_t total = first.size() + second.size();
  while (got.size() < total) {
    pollfd p[2] = {{pty.master(), POLLIN, 0}, {comm.watch().fd, POLLOUT, 0}};
    const nfds_t n = comm.watch().write ? 2 : 1;
    ASSERT_GT(::poll(p, n, Pty::kPatienceMs), 0) << "stuck after " << got.size();
    got += pty.readAvailable();
    if (n == 2 && (p[1].revents & POLLOUT))
      comm.onWritable();
  }
  EXPECT_TRUE(got == first + second) << "received " << got.size() << " of " << total;
  EXPECT_FALSE(comm.watch().write);
  EXPECT_EQ(log.back(), "watch fd r");
  EXPECT_TRUE(events.empty());
}

TEST_F(SerialCommTest, StopsReadingWhenTheReceiveBufferIsFullLosesNothingAndReportsNoOverflow) {
  open();
  // Enough to fill the buffer twice.
  const std::string data = pattern(2 * kMinReceiveCapacity + (std::size_t{1} << 20), 'r');
  std::size_t written = 0;
  std::string got;
  for (std::size_t fill = 1; fill <= 2; ++fill) {
    SCOPED_TRACE(fill);
    // Feed the line until the component stops reading.
    while (comm.watch().read) {
      written += pty.writeSome(std::string_view(data).substr(written));
      ASSERT_LT(written, data.size()) << "the buffer never filled";
      comm.onReadable();
    }
    // Nothing was lost, so nothing is reported: the rest waits in the kernel.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(log.back(), "watch fd");
    EXPECT_EQ(comm.InBufferCount().value(), 32767);

    // The kernel holds what comes now; it is read once Input makes room.
    written += pty.writeSome(std::string_view(data).substr(written));
    const int fd = comm.watch().fd;
    ASSERT_TRUE(waitFor(fd, POLLIN));
    comm.onReadable();
    comm.onPeriodicCheck();
    pollfd still{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&still, 1, 0), 1) << "read on past the full buffer";
    EXPECT_TRUE(events.empty());
    const std::string taken = comm.Input().value();
    EXPECT_GE(taken.size(), kMinReceiveCapacity);
    got += taken;
    EXPECT_TRUE(comm.watch().read);
  }

  while (got.size() < data.size()) {
    written += pty.writeSome(std::string_view(data).substr(written));
    ASSERT_TRUE(waitFor(comm.watch().fd, POLLIN)) << "stuck after " << got.size();
    comm.onReadable();
    got += comm.Input().value();
  }
  EXPECT_TRUE(got == data) << "received " << got.size() << " of " << data.size();
  EXPECT_TRUE(events.empty());
}

// The loop watches for reading; a hang-up also shows in the periodic check.
TEST_F(SerialCommTest, HangUpClosesThePortStopsWatchingAndReportsTheLoss) {
  const std::pair<const char *, std::function<void(SerialComm &)>> entries[] = {
      {"onReadable", [](SerialComm &c) { c.onReadable(); }},
      {"onPeriodicCheck", [](SerialComm &c) { c.onPeriodicCheck(); }},
  };
  for (const auto &[name, run] : entries) {
    SCOPED_TRACE(name);
    Pty device;
    ASSERT_TRUE(device.ok());
    mapPortTo(device.slavePath());
    log.clear();
    events.clear();
    open();
    ASSERT_TRUE(comm.SetOutput(pattern(std::size_t{1} << 20, 'q')).ok()); // something queued

    device.closeMaster();
    ASSERT_TRUE(waitFor(comm.watch().fd, POLLIN)) << "a hung-up line is readable";
    run(comm);

    EXPECT_FALSE(comm.PortOpen().value());
    EXPECT_EQ(comm.watch(), IoWatch{});
    // The loop hears first that there is nothing to watch, then of the loss.
    // A pseudo-terminal named by its own path is not waited for: the next
    // one with its number is another program's.
    EXPECT_EQ(log, (std::vector<std::string>{"watch fd r", "watch fd r w", "watch -1",
                                             "event 1102 closed"}));
    EXPECT_EQ(events, std::vector<std::int16_t>{kEventDeviceGone});

    // Nothing is left to wake the loop, and nothing more happens.
    comm.onReadable();
    comm.onWritable();
    comm.onPeriodicCheck();
    EXPECT_EQ(events.size(), 1u);
    EXPECT_FALSE(comm.SetOutput("x").ok());
    EXPECT_TRUE(comm.SetPortOpen(false).ok());
  }

  // The device comes back (here: a new pseudo-terminal behind COM7).
  Pty back;
  ASSERT_TRUE(back.ok());
  mapPortTo(back.slavePath());
  ASSERT_TRUE(comm.SetPortOpen(true).ok());
  ASSERT_TRUE(back.write("again"));
  EXPECT_EQ(receive(5), "again");
}

TEST_F(SerialCommTest, ASecondOpenOfTheSameDeviceIsBusy) {
  open();
  SerialComm second;
  ASSERT_TRUE(second.SetCommPort(kPort).ok());
  Status s = second.SetPortOpen(true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().number, EBUSY);
  EXPECT_NE(
      s.error().description.find(pty.slavePath() + " is in use by another program, TERVANE_COM7"),
      std::string::npos)
      << s.error().description;
  EXPECT_FALSE(second.PortOpen().value());

  ASSERT_TRUE(comm.SetPortOpen(false).ok());
  EXPECT_TRUE(second.SetPortOpen(true).ok()) << "free again once closed";
}

// A program that is killed never clears its TIOCEXCL (this one sets none on a
// pseudo-terminal, others may); on a pseudo-terminal the mark stays as long
// as the other end is open. A mark whose device nobody holds and whose lock
// is free is no reason to refuse; one whose holder is still there is.
TEST_F(SerialCommTest, AnExclusiveMarkIsBusyOnlyWhileSomeoneHoldsTheDevice) {
  {
    UniqueFd holder(::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(holder.valid());
    ASSERT_EQ(::ioctl(holder.get(), TIOCEXCL), 0);
    Status busy = comm.SetPortOpen(true);
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().number, EBUSY);
    EXPECT_NE(busy.error().description.find("TERVANE_COM7"), std::string::npos)
        << busy.error().description;
  } // the holder ends without clearing its mark
  if (::geteuid() != 0)
    GTEST_SKIP() << "the kernel refuses every non-root open of a tty left marked";

  UniqueFd look(::open(pty.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(look.valid());
  int exclusive = 0;
  ASSERT_EQ(::ioctl(look.get(), TIOCGEXCL, &exclusive), 0);
  ASSERT_NE(exclusive, 0) << "the mark outlives its holder";
  look.reset();

  // The stale mark is cleared, and none is set in its place: on a
  // pseudo-terminal it would outlive this program too.
  open();
  look.reset(::open(pty.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(look.valid());
  ASSERT_EQ(::ioctl(look.get(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "an open port left marked";
  ASSERT_TRUE(comm.SetPortOpen(false).ok());
  ASSERT_EQ(::ioctl(look.get(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "a closed port left marked";
}

// What waited in the driver before the port was opened is not the session's.
TEST_F(SerialCommTest, BytesWaitingBeforeOpenAreDiscarded) {
  ASSERT_TRUE(pty.write("tail of an earlier session\n"));
  ASSERT_TRUE(pty.write("no newline"));
  open();
  EXPECT_EQ(roundTrip("fresh", 5), "fresh");
  EXPECT_EQ(comm.InBufferCount().value(), 0);
}

// stty and every program using the classic termios calls read a standard rate
// as its own code; only the rates without one are custom.
TEST_F(SerialCommTest, ClassicTermiosCallsReadStandardRatesAsTheirCodes) {
  struct Rate {
    const char *settings;
    speed_t code;
  };
  const Rate rates[] = {{"9600,N,8,1", B9600}, {"115200,N,8,1", B115200}, {"110,E,7,1", B110}};
  for (const Rate &r : rates) {
    SCOPED_TRACE(r.settings);
    ASSERT_TRUE(comm.SetSettings(r.settings).ok());
    open();
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.master(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), r.code);
    EXPECT_EQ(::cfgetispeed(&t), r.code);
    ASSERT_TRUE(comm.SetPortOpen(false).ok());
  }
  ASSERT_TRUE(comm.SetSettings("56000,N,8,1").ok());
  open();
  EXPECT_EQ(onTheTty().settings.baud, 56000u) << "a rate without a code still reaches the tty";
}

TEST_F(SerialCommTest, PropertiesThatNeedAClosedPortAreRefusedWhileOpen) {
  open();
  for (Status s : {comm.SetCommPort(3), comm.SetInBufferSize(2048), comm.SetOutBufferSize(2048)}) {
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().number, EBUSY);
    EXPECT_NE(s.error().description.find("closed"), std::string::npos);
  }
  EXPECT_EQ(comm.CommPort().value(), kPort);
  EXPECT_EQ(comm.InBufferSize().value(), 1024);
  EXPECT_TRUE(comm.PortOpen().value());
}

TEST(SerialComm, RefusesValuesItDoesNotHave) {
  SerialComm comm;
  const std::pair<Status, int> cases[] = {
      {comm.SetCommPort(0), EINVAL},          {comm.SetCommPort(17), EINVAL},
      {comm.SetSettings("9600,N,8"), EINVAL}, {comm.SetHandshaking(4), EINVAL},
      {comm.SetInBufferSize(0), EINVAL},      {comm.SetOutBufferSize(-1), EINVAL},
      {comm.SetInputLen(-1), EINVAL},         {comm.SetInputMode(1), ENOTSUP},
      {comm.SetInputMode(2), EINVAL},         {comm.SetEOFEnable(true), ENOTSUP},
      {comm.SetRThreshold(1), ENOTSUP},       {comm.SetSThreshold(1), ENOTSUP},
  };
  for (const auto &[status, number] : cases) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().number, number) << status.error().description;
    EXPECT_FALSE(status.error().description.empty());
  }
  EXPECT_EQ(comm.CommPort().value(), 1);
  EXPECT_EQ(comm.Settings().value(), "9600,N,8,1");
  EXPECT_EQ(comm.Handshaking().value(), 0);
  // What the serial link sets before every open is taken.
  for (Status s : {comm.SetEOFEnable(false), comm.SetInputMode(0), comm.SetRThreshold(0),
                   comm.SetSThreshold(0), comm.SetInBufferSize(512), comm.SetOutBufferSize(512),
                   comm.SetInputLen(0), comm.SetNullDiscard(true), comm.SetCommPort(16),
                   comm.SetSettings("256000,s,5,1.5")})
    EXPECT_TRUE(s.ok());
  EXPECT_EQ(comm.Settings().value(), "256000,S,5,1.5");
}

// Paths that are not serial devices: refused before anything is written to
// them, with the path and the variable that mapped the port in the description.
TEST(SerialComm, RefusesPathsThatAreNotSerialDevices) {
  char dirTemplate[] = "/tmp/tervane-port-test-XXXXXX";
  const char *dir = ::mkdtemp(dirTemplate);
  ASSERT_NE(dir, nullptr);
  const std::string file = std::string(dir) + "/not-a-port";
  const std::string missingLink = std::string(dir) + "/gone";
  { std::ofstream(file) << "keep me"; }
  ASSERT_EQ(::symlink("/nonexistent/ttyX", missingLink.c_str()), 0);
  struct stat fileBefore {};
  ASSERT_EQ(::stat(file.c_str(), &fileBefore), 0);

  // A path that leads to nothing is waited for (the device may be plugged
  // in later); anything else would fail the same way again.
  struct Case {
    std::string path;
    int number;
    const char *mentions;
    bool waits;
  };
  const Case cases[] = {
      {"/nonexistent/ttyX", ENOENT, "No such file or directory", true},
      {missingLink, ENOENT, "broken link", true},
      {dir, EISDIR, "Is a directory", false},
      {file, ENOTTY, "regular file", false},
      {"/dev/null", ENOTTY, "not a terminal device", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    ::setenv(kPortVariable, c.path.c_str(), 1);
    SerialComm comm;
    bool watchChanged = false;
    comm.watchChanged = [&] { watchChanged = true; };
    ASSERT_TRUE(comm.SetCommPort(kPort).ok());
    Status s = comm.SetPortOpen(true);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().number, c.number) << s.error().description;
    EXPECT_NE(s.error().description.find(c.path), std::string::npos) << s.error().description;
    EXPECT_NE(s.error().description.find(c.mentions), std::string::npos) << s.error().description;
    EXPECT_NE(s.error().description.find(kPortVariable), std::string::npos)
        << s.error().description;
    EXPECT_FALSE(comm.PortOpen().value());
    EXPECT_EQ(watchChanged, c.waits);
    EXPECT_EQ(comm.watch().fd >= 0, c.waits);
    EXPECT_TRUE(comm.SetPortOpen(false).ok());
    EXPECT_EQ(comm.watch(), IoWatch{});
  }
  ::unsetenv(kPortVariable);

  struct stat fileAfter {};
  ASSERT_EQ(::stat(file.c_str(), &fileAfter), 0);
  EXPECT_EQ(fileAfter.st_size, fileBefore.st_size);
  EXPECT_EQ(fileAfter.st_mtim.tv_sec, fileBefore.st_mtim.tv_sec);
  EXPECT_EQ(fileAfter.st_mtim.tv_nsec, fileBefore.st_mtim.tv_nsec);
  std::stringstream content;
  content << std::ifstream(file).rdbuf();
  EXPECT_EQ(content.str(), "keep me");
  struct stat none {};
  EXPECT_NE(::stat("/nonexistent/ttyX", &none), 0) << "a missing device is never created";

  ::unlink(missingLink.c_str());
  ::unlink(file.c_str());
  ::rmdir(dir);
}

} // namespace
} // namespace tervane::port
