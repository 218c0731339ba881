// The serial link procedures over the real serial port component on a
// pseudo-terminal, under faults: the device going away in the middle of a
// stream with a long send waiting, a device another program holds, paths
// that are not serial devices, settings the driver refuses, and received
// bytes of every kind. The test runs the component's event-loop calls
// itself, so it knows exactly what had been read when a fault struck.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "fake_controls.h"
#include "fakes/counting_comm.h"
#include "fakes/numbered_lines.h"
#include "fakes/pty.h"
#include "link/serial_link.h"
#include "port/serial_comm.h"
#include "port/tty/termios2_linux.h"

namespace tervane::link {
namespace {

using port::test::DeviceLink;
using port::test::Pty;

// What the area is handed for bytes that are not UTF-8: each byte's escape.
std::string kept(std::string_view bytes) {
  std::string out;
  for (const char b : bytes)
    received::appendEscape(static_cast<unsigned char>(b), out);
  return out;
}

class ThroughPort : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(device.pointTo(pty.slavePath()));
    ::setenv("TERVANE_COM1", device.path().c_str(), 1);
    comm.OnComm = [this] { serial.OnComm(); };
    serial.Load();
  }
  void TearDown() override { ::unsetenv("TERVANE_COM1"); }

  void openConnection() {
    serial.OpenConnection();
    ASSERT_EQ(state.strSerialLastError, "");
    ASSERT_TRUE(port.PortOpen().value());
  }

  // Runs the component's read side until everything the device side wrote
  // has been taken in. A small write reaches the line in one piece, so once
  // it is readable all of it is there.
  void drain() {
    const int fd = port.watch().fd;
    ASSERT_GE(fd, 0);
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, Pty::kPatienceMs), 1) << "nothing came";
      port.onReadable();
      int waiting = 0;
      if (!port.PortOpen().value() || (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0))
        return;
    }
  }

  // Runs the component's event-loop calls as the window's loop does, without
  // taking what it received (the tick does that), until `done`; false when
  // the component stops watching or the patience runs out first.
  bool runUntil(const std::function<bool()> &done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Pty::kPatienceMs);
    while (!done()) {
      const port::IoWatch w = port.watch();
      if (w.fd < 0 || std::chrono::steady_clock::now() > end)
        return false;
      pollfd p{w.fd, static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0)), 0};
      if (::poll(&p, 1, 50) == 0) {
        port.onPeriodicCheck();
        continue;
      }
      if (p.revents & POLLOUT)
        port.onWritable();
      if (port.watch().fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)))
        port.onReadable();
    }
    return true;
  }
  bool isOpen() { return port.PortOpen().value(); }

  // Sends bytes from the device side and ticks once they are in.
  void feed(std::string_view bytes) {
    ASSERT_TRUE(pty.write(bytes));
    drain();
    serial.Tick();
  }

  Pty pty;
  DeviceLink device;
  port::SerialComm port;
  fakes::CountingComm<port::SerialComm> comm{port};
  SerialState state;
  fakes::FakeControls controls;
  SerialLink serial{state, comm, controls};
};

std::string lines(std::size_t first, std::size_t count) {
  return tervane::test::numberedLines(first, count, tervane::test::kEveryUtf8Length);
}

std::string folded(std::string text) {
  LineBreakFolder folder;
  return fakes::withoutNotes(folder.fold(text));
}

TEST_F(ThroughPort, DeviceLostWhileDataStreamsInAndASendWaitsKeepsWhatCameAndOpensAgain) {
  controls.select(List::BaudRate, "256000");
  openConnection();

  // A long command that the device side never reads: it stays queued.
  controls.command = std::string(256 << 10, 'S');
  serial.SendCommand();
  EXPECT_TRUE(port.watch().write);

  std::string sent;
  for (std::size_t chunk = 0; chunk < 200; ++chunk) {
    const std::string piece = lines(chunk * 20, 20);
    ASSERT_TRUE(pty.write(piece));
    drain();
    sent += piece;
    if (chunk % 7 == 0)
      serial.Tick();
  }
  // The last bytes before the loss are half a character.
  ASSERT_TRUE(pty.write("tail\xE2\x82"));
  drain();
  pty.closeMaster();
  drain();
  ASSERT_FALSE(port.PortOpen().value());
  const port::IoWatch waiting = port.watch();
  EXPECT_TRUE(waiting.fd >= 0 && waiting.read && !waiting.write) << "the wait for the device";
  serial.Tick();

  EXPECT_TRUE(controls.incoming == folded(sent) + "tail" + kept("\xE2\x82"))
      << "shown " << controls.incoming.size() << " bytes of " << folded(sent).size() + 7;
  EXPECT_EQ(controls.serialLabel, "Serial port currently closed");
  EXPECT_EQ(controls.errorLabel, "Device disconnected; opens again when it returns");
  EXPECT_EQ(controls.errorColour, kRed);
  EXPECT_FALSE(controls.sendEnabled);

  // Nothing more happens, however often the loop or the timer runs.
  const int appends = controls.appends;
  port.onReadable();
  port.onWritable();
  port.onPeriodicCheck();
  serial.Tick();
  serial.SendCommand();
  EXPECT_EQ(controls.appends, appends);
  EXPECT_EQ(comm.count("SetOutput"), 1);

  // The device comes back under the same name.
  Pty back;
  ASSERT_TRUE(back.ok());
  ASSERT_TRUE(device.pointTo(back.slavePath()));
  serial.OpenConnection();
  EXPECT_EQ(state.strSerialLastError, "");
  ASSERT_TRUE(back.write("back\r\n"));
  drain();
  serial.Tick();
  EXPECT_EQ(controls.serialLabel, "Serial port currently open on COM1");
  EXPECT_EQ(controls.errorLabel, "No errors");
  const std::string shown = controls.incoming;
  EXPECT_EQ(shown.substr(shown.size() - 5), "back\n");
  controls.command = "hello";
  serial.SendCommand();
  ASSERT_TRUE(port::test::waitFor(back.master(), POLLIN));
  EXPECT_EQ(back.readAvailable(), "hello\r\n") << "nothing queued before the loss is sent";
}

TEST_F(ThroughPort, TextWaitingWhenTheUserClosesThePortNeverReachesTheAreaLater) {
  openConnection();
  feed("shown\r\n");
  ASSERT_EQ(controls.incoming, "shown\n");

  // Received in the moment before Close Connection, not yet taken by a tick.
  ASSERT_TRUE(pty.write("late\r\n"));
  drain();
  ASSERT_GT(port.InBufferCount().value(), 0);
  serial.CloseConnection();
  EXPECT_EQ(port.InBufferCount().value(), 0);

  const int appends = controls.appends;
  serial.Tick();
  serial.Tick();
  EXPECT_EQ(controls.appends, appends) << "a tick on a closed port touched the area";
  EXPECT_EQ(controls.incoming, "shown\n");

  // Opened again, only what comes from then on is shown.
  openConnection();
  feed("again\r\n");
  EXPECT_EQ(controls.incoming, "shown\nagain\n");
}

TEST_F(ThroughPort, ABusyPortIsTriedFourTimesAndNothingIsWrittenToIt) {
  port::UniqueFd other(::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(other.valid());
  ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  const port::LineConfig before = port::readLineConfig(other.get(), "slave").value();

  controls.select(List::BaudRate, "115200");
  controls.select(List::FlowControl, "XOn/XOff");
  serial.OpenConnection();
  EXPECT_EQ(comm.count("SetPortOpen(true)"), 4);
  EXPECT_EQ(state.strSerialLastError, "16 - Device or resource busy (" + device.path() +
                                          " is in use by another program, TERVANE_COM1)");
  serial.Tick();
  EXPECT_EQ(controls.serialLabel, "Serial port currently closed");
  EXPECT_EQ(controls.errorLabel, state.strSerialLastError);
  EXPECT_FALSE(controls.sendEnabled);

  EXPECT_EQ(port::readLineConfig(other.get(), "slave").value(), before);
  pollfd p{pty.master(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 50), 0) << "something was sent to a device another program holds";
}

// Each refusal gives the error number and a description of its own.
TEST_F(ThroughPort, PathsThatAreNotSerialDevicesGiveTheirOwnText) {
  char dirTemplate[] = "/tmp/tervane-link-paths-XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string file = dir + "/file";
  std::FILE *f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);

  struct Case {
    std::string target; // where the mapped link points
    std::string text;
  };
  const Case cases[] = {
      {dir + "/missing",
       "2 - No such file or directory (" + device.path() + " is a broken link, TERVANE_COM1)"},
      {dir, "21 - Is a directory (" + device.path() + ", TERVANE_COM1)"},
      {file, "25 - Not a serial port (" + device.path() + " is a regular file, TERVANE_COM1)"},
      {"/dev/null",
       "25 - Not a serial port (" + device.path() + " is not a terminal device, TERVANE_COM1)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_TRUE(device.pointTo(c.target));
    comm.calls.clear();
    serial.OpenConnection();
    EXPECT_EQ(comm.count("SetPortOpen(true)"), 4);
    EXPECT_EQ(state.strSerialLastError, c.text);
    EXPECT_FALSE(port.PortOpen().value());
  }
  ::unlink(file.c_str());
  ::rmdir(dir.c_str());
}

// Settings the driver cannot take fail at open, with the port left closed and
// the device as it was; the next open with good settings is clean.
TEST_F(ThroughPort, RefusedSettingsLeaveNothingBehindForTheNextOpen) {
  port::UniqueFd held(::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  const port::LineConfig before = port::readLineConfig(held.get(), "slave").value();

  struct Refused {
    const char *dataBits, *stopBits, *mentions;
  };
  controls.select(List::FlowControl, "Both HW&XOn/Off");
  controls.select(List::BaudRate, "56000");
  for (const Refused &r : {Refused{"4", "1", "data bits"}, Refused{"8", "1.5", "stop bits"}}) {
    SCOPED_TRACE(std::string(r.dataBits) + "," + r.stopBits);
    controls.select(List::DataBits, r.dataBits);
    controls.select(List::StopBits, r.stopBits);
    comm.calls.clear();
    serial.OpenConnection();
    EXPECT_EQ(comm.count("SetPortOpen(true)"), 4);
    EXPECT_EQ(state.strSerialLastError.rfind("22 - ", 0), 0u) << state.strSerialLastError;
    EXPECT_NE(state.strSerialLastError.find(r.mentions), std::string::npos)
        << state.strSerialLastError;
    EXPECT_FALSE(port.PortOpen().value());
    EXPECT_EQ(port::readLineConfig(held.get(), "slave").value(), before);
  }

  controls.select(List::DataBits, "8");
  controls.select(List::StopBits, "1");
  controls.select(List::FlowControl, "None");
  controls.select(List::BaudRate, "256000");
  openConnection();
  serial.Tick();
  EXPECT_EQ(controls.settingsLabel, "256000,N,8,1");
  const port::DecodedLine line =
      port::decodeLineConfig(port::readLineConfig(pty.master(), "master").value());
  EXPECT_EQ(line.settings.baud, 256000u);
  EXPECT_EQ(line.settings.stopBits, port::StopBits::One);
  EXPECT_EQ(line.handshaking, 0);
}

// Bytes of every kind from the device side, through the component, to the
// text handed to the incoming area.
TEST_F(ThroughPort, ReceivedBytesOfEveryKindAreShownAsTheyShouldBe) {
  openConnection();

  std::string everyByte;
  for (int b = 0; b < 256; ++b)
    everyByte += static_cast<char>(b);
  std::string expected;
  for (int b = 1; b < 0x80; ++b)
    expected += b == '\r' ? '\n' : static_cast<char>(b);
  for (int b = 0x80; b < 0x100; ++b)
    expected +=
        kept(std::string(1, static_cast<char>(b))); // none starts a character the next completes

  struct Case {
    const char *name;
    std::vector<std::string> ticks; // what comes in before each tick
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"every byte value", {everyByte}, expected},
      {"runs of NUL",
       {std::string("a\0\0\0b", 5) + std::string(3000, '\0') + "c", std::string(100, '\0')},
       "abc"},
      {"invalid bytes",
       {"x\xFF"
        "y\xC0\xAF"
        "z\xED\xA0\x80!"},
       "x" + kept("\xFF") + "y" + kept("\xC0\xAF") + "z" + kept("\xED\xA0\x80") + "!"},
      {"truncated characters",
       {"a\xE2\x82"
        "b\xF0\x9F\x98"
        "c\xC3"},
       "a" + kept("\xE2\x82") + "b" + kept("\xF0\x9F\x98") + "c" + kept("\xC3")},
      {"CR at the end of one tick, LF at the start of the next",
       {"one\r", "\ntwo\r", "\r\n", "\n"},
       "one\ntwo\n\n\n"},
      {"lone CR and lone LF", {"a\rb\nc\n\rd"}, "a\nb\nc\n\nd"},
      {"terminal controls",
       {"\x1b[2J\x1b]0;title\x07\x1b]52;c;aGk=\x07\x08\x7f\x1b"
        "c"},
       "\x1b[2J\x1b]0;title\x07\x1b]52;c;aGk=\x07\x08\x7f\x1b"
       "c"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    controls.incoming.clear();
    for (const std::string &piece : c.ticks)
      feed(piece);
    // The start of a character waits for the rest of it; what comes next
    // shows whether it was let go.
    feed("|");
    EXPECT_EQ(controls.incoming, c.shown + "|");
  }

  // A character cut between two reads, and between two ticks, at every
  // place it can be cut.
  for (const std::string character : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    for (std::size_t cut = 1; cut < character.size(); ++cut) {
      SCOPED_TRACE(character.size() * 10 + cut);
      controls.incoming.clear();
      feed("<" + character.substr(0, cut));
      EXPECT_EQ(controls.incoming, "<") << "half a character was shown";
      feed(character.substr(cut) + ">");
      EXPECT_EQ(controls.incoming, "<" + character + ">");
    }
  }
}

TEST_F(ThroughPort, ControlCharactersReachTheLineAsSingleBytes) {
  controls.select(List::FlowControl, "XOn/XOff");
  openConnection();
  for (char code : {'\x03', '\x04', '\x1a', '\x1b'}) {
    serial.SendControl(code);
    ASSERT_TRUE(port::test::waitFor(pty.master(), POLLIN));
    EXPECT_EQ(pty.readAvailable(), std::string(1, code)) << int(code);
  }
}

// A device whose link is made anew (a board reset behind a `socat ... link=`
// or a /dev/serial/by-id name): the port opens again by itself with the
// configuration of the last Open Connection, not the lists as they are now,
// and what the device said before it could be opened is shown.
TEST_F(ThroughPort, ADeviceBackBehindItsLinkIsOpenedAgainByItself) {
  controls.select(List::BaudRate, "19200");
  openConnection();
  feed("before\r\n");
  controls.select(List::BaudRate, "115200"); // not taken: no Open Connection since
  comm.calls.clear();

  pty.closeMaster();
  ASSERT_TRUE(runUntil([&] { return !isOpen(); }));
  serial.Tick();
  EXPECT_EQ(controls.serialLabel, "Serial port currently closed");
  EXPECT_EQ(controls.errorLabel, "Device disconnected; opens again when it returns");
  EXPECT_EQ(controls.errorColour, kRed);
  EXPECT_FALSE(controls.sendEnabled);
  EXPECT_FALSE(controls.commandEnabled);

  Pty back;
  ASSERT_TRUE(back.ok() && back.makeRaw());
  ASSERT_TRUE(back.write("boot banner\r\n"));
  ASSERT_TRUE(device.renameOver(back.slavePath()));
  ASSERT_TRUE(runUntil([&] { return isOpen(); })) << state.strSerialLastError;
  EXPECT_EQ(comm.count("SetSettings"), comm.count("SetPortOpen(true)")) << "whole attempts";
  EXPECT_EQ(port::readLineConfig(back.master(), "slave").value().ospeed, 19200u);

  serial.Tick();
  EXPECT_EQ(controls.serialLabel, "Serial port currently open on COM1");
  EXPECT_EQ(controls.errorLabel, "No errors");
  EXPECT_EQ(controls.errorColour, kGreen);
  EXPECT_TRUE(controls.sendEnabled);
  EXPECT_EQ(controls.settingsLabel, "19200,N,8,1");
  ASSERT_TRUE(back.write("and on\r\n"));
  ASSERT_TRUE(runUntil([&] { return port.InBufferCount().value() > 0; }));
  serial.Tick();
  EXPECT_EQ(controls.incoming, "before\nboot banner\nand on\n");
  controls.command = "hello";
  serial.SendCommand();
  ASSERT_TRUE(port::test::waitFor(back.master(), POLLIN));
  EXPECT_EQ(back.readAvailable(), "hello\r\n");
}

// Open Connection on a board not plugged in yet: the four attempts and their
// text as for any missing device, then the port opens by itself when the
// board comes; one that another program holds for a moment is tried again.
TEST_F(ThroughPort, AnOpenOfADeviceNotThereOpensByItselfWhenItComes) {
  device.remove();
  serial.OpenConnection();
  EXPECT_EQ(comm.count("SetPortOpen(true)"), 4);
  EXPECT_EQ(state.strSerialLastError,
            "2 - No such file or directory (" + device.path() + ", TERVANE_COM1)");
  ASSERT_FALSE(isOpen());

  Pty board;
  ASSERT_TRUE(board.ok() && board.makeRaw());
  ASSERT_TRUE(board.write("first line\r\n"));
  port::UniqueFd prober(
      ::open(board.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(prober.valid());
  ASSERT_EQ(::flock(prober.get(), LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(device.pointTo(board.slavePath()));
  const std::string busy = "16 - Device or resource busy (" + device.path() +
                           " is in use by another program, TERVANE_COM1); trying again";
  ASSERT_TRUE(runUntil([&] { return state.strSerialLastError == busy; }))
      << state.strSerialLastError;
  EXPECT_EQ(comm.count("SetPortOpen(true)") % 4, 0) << "four attempts each time";
  ASSERT_FALSE(isOpen());

  prober.reset();
  ASSERT_TRUE(runUntil([&] { return isOpen(); })) << state.strSerialLastError;
  EXPECT_EQ(state.strSerialLastError, "");
  ASSERT_TRUE(runUntil([&] { return port.InBufferCount().value() > 0; }));
  serial.Tick();
  EXPECT_EQ(controls.serialLabel, "Serial port currently open on COM1");
  EXPECT_EQ(controls.errorLabel, "No errors");
  EXPECT_EQ(controls.incoming, "first line\n");
}

// Close Connection (which closing the window runs too) ends the wait: a
// device that comes back afterwards stays closed until the user opens it.
TEST_F(ThroughPort, CloseConnectionEndsTheWait) {
  openConnection();
  pty.closeMaster();
  ASSERT_TRUE(runUntil([&] { return !isOpen(); }));
  serial.CloseConnection();
  EXPECT_EQ(port.watch(), port::IoWatch{});
  Pty back;
  ASSERT_TRUE(back.ok() && back.makeRaw());
  ASSERT_TRUE(device.pointTo(back.slavePath()));
  EXPECT_FALSE(runUntil([&] { return isOpen(); })) << "nothing is left to watch";
  serial.Tick();
  EXPECT_EQ(controls.serialLabel, "Serial port currently closed");
  EXPECT_EQ(controls.errorLabel, "No errors");
}

} // namespace
} // namespace tervane::link
