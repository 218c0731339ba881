// The component and the link logic on the guest kernel's own serial drivers:
// the 8250 driver's 16550A at /dev/ttyS1 (COM2), its empty UART slot
// /dev/ttyS2 (COM3), ftdi_sio's adapter at /dev/ttyUSB0 (COM5), and cdc_acm's
// /dev/ttyACM0 (COM11) on a USB gadget inside the guest (guest_gadget.h).
// Built statically and run as the guest's init by guest_run.py, which plays
// the devices on the host (see guest_harness.h); the gadget's board is played
// here. The ports are reached by their COM numbers alone: nothing maps them.
//
// Test names start with the device (Uart16550, Ftdi, Acm), so each guest boot
// can run the tests of one device.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include "fakes/numbered_lines.h"
#include "guest/guest_gadget.h"
#include "guest/guest_harness.h"
#include "link/fake_controls.h"
#include "link/serial_link.h"
#include "port/comm_events.h"
#include "port/port_description.h"
#include "port/tty/device_identity.h"
#include "port/tty/termios2_linux.h"

namespace tervane::guest {
namespace {

using link::List;

constexpr std::array<const char *, 16> kRates = {
    "110",   "300",   "600",   "1200",  "2400",  "4800",   "9600",   "14400",
    "19200", "28800", "38400", "56000", "57600", "115200", "128000", "256000"};

struct Device {
  const char *name; // the host's name for its end: "uart" or "usb"
  const char *port; // the Port list item
  const char *path;
};
constexpr Device kUart{"uart", "COM2", "/dev/ttyS1"};
constexpr Device kUsb{"usb", "COM5", "/dev/ttyUSB0"};
constexpr Device kAcm{"", "COM11", kAcmTty}; // its board is played here, not by the host

// The text both ends know: numbered lines with two- and three-byte
// characters, 15 bytes each.
std::string pattern(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) {
    char head[16];
    std::snprintf(head, sizeof head, "%05d ", i);
    s += head;
    s += "abc\xC3\xA9\xE2\x82\xAC\n";
  }
  return s;
}

// How the host answers "take": the byte count and the FNV-1a hash of what it
// got, so a long text need not cross the console.
std::string digest(const std::string &bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char ch : bytes) {
    h ^= static_cast<unsigned char>(ch);
    h *= 0x100000001b3ULL;
  }
  char out[40];
  std::snprintf(out, sizeof out, "%zu %016llx", bytes.size(), static_cast<unsigned long long>(h));
  return out;
}

// What the device has received since the last take; with `size`, the host
// waits for that many bytes first.
std::string take(const Device &d, std::size_t size = 0) {
  return Host::ask(std::string("take ") + d.name + " " + std::to_string(size));
}

std::string hex(const std::string &bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The window's logic over the real component, with the Port list and the
// other lists as plain fields.
struct Session {
  Session() {
    comm.OnComm = [this] {
      const std::int16_t event = comm.CommEvent().value();
      events.push_back(event);
      const auto now = std::chrono::steady_clock::now();
      link.OnComm();
      // The link opens the port again from within the event (1101).
      if (event == port::kEventDeviceReturned) {
        ++returns;
        if (isOpen()) {
          returnedAt = now;
          reopenedAt = std::chrono::steady_clock::now();
        }
      }
    };
    link.Load();
  }
  ~Session() { link.CloseConnection(); }

  void choose(List list, const std::string &item) { controls.select(list, item); }

  // Open Connection with these selections; the error text it leaves.
  std::string open(const Device &d, const std::string &baud, const std::string &parity = "None",
                   const std::string &data = "8", const std::string &stop = "1",
                   const std::string &flow = "None") {
    choose(List::Port, d.port);
    choose(List::BaudRate, baud);
    choose(List::Parity, parity);
    choose(List::DataBits, data);
    choose(List::StopBits, stop);
    choose(List::FlowControl, flow);
    link.OpenConnection();
    return state.strSerialLastError;
  }

  bool isOpen() const { return comm.PortOpen().value(); }
  int fd() const { return comm.watch().fd; }

  // What the driver reports for the line now.
  port::DecodedLine onTheDriver() const {
    port::Result<port::LineConfig> c = port::readLineConfig(fd(), "guest device");
    EXPECT_TRUE(c.ok());
    return c.ok() ? port::decodeLineConfig(c.value()) : port::DecodedLine{};
  }

  // Runs the loop until `text` has come in (taking Input as the tick does).
  std::string receive(std::size_t size, int ms) {
    loop.run(ms, [&] {
      received += comm.Input().value();
      return received.size() >= size;
    });
    return received;
  }

  // Runs the loop until everything queued has gone to the driver and the
  // driver has sent it.
  bool drain(int ms) {
    const bool queued = loop.run(ms, [&] { return !comm.watch().write; });
    return queued && ::tcdrain(fd()) == 0;
  }

  link::SerialState state;
  fakes::FakeControls controls;
  port::SerialComm comm;
  link::SerialLink link{state, comm, controls};
  Loop loop{comm};
  std::vector<std::int16_t> events;
  std::string received;
  // How often the device was seen back (event 1101), and, of the last of
  // those that opened the port, when it came and when the port was open.
  int returns = 0;
  std::chrono::steady_clock::time_point returnedAt{}, reopenedAt{};
};

// ---- what each port is -------------------------------------------------

TEST(Uart16550, PortListTooltipsNameWhatIsBehindEachPort) {
  using port::describePort;
  using port::devicePathFor;
  EXPECT_EQ(describePort(devicePathFor(1)), "/dev/ttyS0: 16550A UART");
  EXPECT_EQ(describePort(devicePathFor(2)), "/dev/ttyS1: 16550A UART");
  EXPECT_EQ(describePort(devicePathFor(3)), "/dev/ttyS2: no UART behind this device");
  EXPECT_EQ(describePort(devicePathFor(11)), "/dev/ttyACM0: not present");
}

TEST(Uart16550, AnEmptyUartSlotFailsToOpenAndSaysSo) {
  Session s;
  const std::string error = s.open(Device{"", "COM3", "/dev/ttyS2"}, "9600");
  EXPECT_FALSE(s.isOpen());
  EXPECT_EQ(error.rfind("5 - Input/output error", 0), 0u) << error;
  EXPECT_NE(error.find("/dev/ttyS2, COM3"), std::string::npos) << error;
  EXPECT_NE(error.find("no UART behind this device"), std::string::npos) << error;
  std::printf("empty slot: %s\n", error.c_str());
}

TEST(Ftdi, TheAdapterIsCom5AndItsTooltipNamesTheUsbDevice) {
  const std::string text = port::describePort(port::devicePathFor(5));
  std::printf("COM5: %s\n", text.c_str());
  // QEMU's adapter names itself; its serial number is the one guest_run.py
  // gives it (ADAPTER_SERIAL), the same each time it is plugged in.
  EXPECT_EQ(text, "/dev/ttyUSB0: QEMU USB SERIAL, serial TVFTDI01");
  EXPECT_EQ(port::describePort(port::devicePathFor(6)), "/dev/ttyUSB1: not present");
}

// ---- the line as the driver sees it ------------------------------------

// Every rate of the list through Open Connection; `refused` are those the
// driver cannot run, which must fail with a text that says so.
void checkRates(const Device &d, const std::vector<std::string> &refused) {
  Session s;
  for (const char *rate : kRates) {
    SCOPED_TRACE(rate);
    const std::string error = s.open(d, rate);
    const bool isRefused = std::find(refused.begin(), refused.end(), rate) != refused.end();
    if (isRefused) {
      EXPECT_FALSE(s.isOpen());
      EXPECT_NE(error.find("cannot run " + std::string(rate) + " baud"), std::string::npos)
          << error;
      std::printf("%s %s: %s\n", d.path, rate, error.c_str());
      continue;
    }
    ASSERT_EQ(error, "");
    ASSERT_TRUE(s.isOpen());
    EXPECT_EQ(std::to_string(s.onTheDriver().settings.baud), rate);
  }
}

TEST(Uart16550, TakesEveryRateUpTo115200AndRefusesTheFasterOnes) {
  checkRates(kUart, {"128000", "256000"});
}

TEST(Ftdi, TakesAllSixteenRates) { checkRates(kUsb, {}); }

struct Frame {
  const char *parity;
  const char *data;
  const char *stop;
};

void checkFrames(const Device &d, const std::vector<Frame> &frames) {
  Session s;
  for (const Frame &f : frames) {
    const std::string asked = std::string(f.parity) + " " + f.data + " " + f.stop;
    SCOPED_TRACE(asked);
    ASSERT_EQ(s.open(d, "9600", f.parity, f.data, f.stop), "");
    const port::LineSettings got = s.onTheDriver().settings;
    EXPECT_EQ(port::formatLineSettings(got), s.comm.Settings().value()) << "as the driver has it";
  }
}

TEST(Uart16550, ParityDataAndStopBitsAsTheDriverReadsThemBack) {
  checkFrames(kUart, {{"Even", "7", "1"},
                      {"Odd", "8", "2"},
                      {"Mark", "8", "1"},
                      {"Space", "7", "2"},
                      {"None", "5", "1.5"},
                      {"None", "6", "1"},
                      {"Even", "5", "1"}});
}

TEST(Ftdi, ParityDataAndStopBitsAsTheDriverReadsThemBack) {
  checkFrames(kUsb, {{"Even", "7", "1"},
                     {"Odd", "8", "2"},
                     {"Mark", "8", "1"},
                     {"Space", "7", "2"},
                     {"None", "8", "1"}});
}

// stty and the classic termios calls read a standard rate as its own code.
TEST(Uart16550, SttySeesTheRateOfTheOpenPort) {
  Session s;
  for (const char *rate : {"9600", "115200", "300"}) {
    ASSERT_EQ(s.open(kUart, rate), "");
    std::FILE *p = ::popen("/bin/busybox stty -F /dev/ttyS1 2>&1", "r");
    ASSERT_NE(p, nullptr);
    char buf[512] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    const std::string out(buf, n);
    EXPECT_NE(out.find("speed " + std::string(rate) + " baud"), std::string::npos) << out;
  }
}

// ---- data --------------------------------------------------------------

void checkDataBothWays(const Device &d, const char *rate, int lines) {
  Session s;
  ASSERT_EQ(Host::ask(std::string("collect ") + d.name), "ok");
  ASSERT_EQ(s.open(d, rate), "");
  const std::string text = pattern(lines);

  ASSERT_TRUE(s.comm.SetOutput(text).ok());
  // The wire time with a wide margin: the emulated machine shares the host
  // with the rest of the suite, and the wait ends when the last byte comes.
  const int ms = 10000 + 2 * lines * 15 * 10 * 1000 / std::stoi(rate);
  ASSERT_TRUE(s.drain(ms));
  EXPECT_EQ(take(d, text.size()), digest(text)) << "what the device got";

  ASSERT_EQ(Host::ask(std::string("pattern ") + d.name + " " + std::to_string(lines)), "ok");
  EXPECT_EQ(s.receive(text.size(), ms), text) << "what the device sent";
}

TEST(Uart16550, DataBothWaysByteExactAt115200) { checkDataBothWays(kUart, "115200", 400); }
TEST(Uart16550, DataBothWaysByteExactAt110) { checkDataBothWays(kUart, "110", 2); }
TEST(Ftdi, DataBothWaysByteExactAt115200) { checkDataBothWays(kUsb, "115200", 400); }
TEST(Ftdi, DataBothWaysByteExactAt110) { checkDataBothWays(kUsb, "110", 2); }

// ---- modem lines and flow control --------------------------------------

void checkModemLines(const Device &d) {
  Session s;
  const char *low = "Low (disabled)";
  const char *high = "High (enabled)";
  for (bool dtr : {false, true})
    for (bool rts : {false, true}) {
      SCOPED_TRACE(std::string("DTR ") + (dtr ? "high" : "low") + ", RTS " +
                   (rts ? "high" : "low"));
      s.choose(List::DTR, dtr ? high : low);
      s.choose(List::RTS, rts ? high : low);
      ASSERT_EQ(s.open(d, "9600"), "");
      int lines = 0;
      ASSERT_EQ(::ioctl(s.fd(), TIOCMGET, &lines), 0);
      EXPECT_EQ((lines & TIOCM_DTR) != 0, dtr);
      EXPECT_EQ((lines & TIOCM_RTS) != 0, rts);
    }
}

TEST(Uart16550, DtrAndRtsAsTheDriverReportsThem) { checkModemLines(kUart); }
TEST(Ftdi, DtrAndRtsAsTheDriverReportsThem) { checkModemLines(kUsb); }

// The device sends XOFF: a command sent then waits until XON.
void checkXonXoff(const Device &d) {
  Session s;
  ASSERT_EQ(Host::ask(std::string("collect ") + d.name), "ok");
  ASSERT_EQ(s.open(d, "115200", "None", "8", "1", "XOn/XOff"), "");
  ASSERT_EQ(Host::ask(std::string("send ") + d.name + " 13"), "ok");
  s.loop.run(500); // the XOFF reaches the line discipline
  s.controls.command = "held back";
  s.choose(List::OutputTerminator, "CR/LF");
  s.link.SaveSerialTab();
  s.link.SendCommand();
  s.loop.run(1000);
  EXPECT_EQ(take(d), digest("")) << "sent while XOFF was in force";

  ASSERT_EQ(Host::ask(std::string("send ") + d.name + " 11"), "ok");
  ASSERT_TRUE(s.drain(3000));
  EXPECT_EQ(take(d, 11), digest("held back\r\n"));
}

// Only on the 16550A: ftdi_sio leaves XON/XOFF to the FTDI chip, and QEMU's
// adapter does not do it (seen: a send goes out while XOFF is in force).
TEST(Uart16550, XoffFromTheDeviceHoldsASendUntilXon) { checkXonXoff(kUart); }

// ---- line events -------------------------------------------------------

int breaksCounted(int line) {
  std::ifstream in("/proc/tty/driver/serial");
  std::string row;
  const std::string head = std::to_string(line) + ":";
  while (std::getline(in, row))
    if (row.rfind(head, 0) == 0) {
      const auto at = row.find("brk:");
      return at == std::string::npos ? 0 : std::stoi(row.substr(at + 4));
    }
  return -1;
}

TEST(Uart16550, ABreakFromTheDeviceReachesTheLinkAsBreak) {
  Session s;
  ASSERT_EQ(s.open(kUart, "115200"), "");
  const int before = breaksCounted(1);
  ASSERT_EQ(Host::ask("send uart " + hex("before")), "ok");
  ASSERT_EQ(Host::ask("break uart"), "ok");
  ASSERT_EQ(Host::ask("send uart " + hex("after")), "ok");
  s.loop.run(3000, [&] {
    s.received += s.comm.Input().value();
    return s.state.strSerialLastError == "Break" && s.received.size() >= 11;
  });
  EXPECT_EQ(s.state.strSerialLastError, "Break");
  EXPECT_EQ(s.received, "beforeafter") << "the break's NUL is dropped, the data around it kept";
  EXPECT_EQ(breaksCounted(1), before + 1);
  s.link.Tick();
  EXPECT_EQ(s.controls.errorLabel, "Break");
  EXPECT_FALSE(s.controls.sendEnabled);
}

// The UART's line control register, read through /dev/port at the I/O
// address the driver gives for `line`; nullopt when it cannot be read.
std::optional<std::uint8_t> lineControl(int line) {
  std::ifstream in("/proc/tty/driver/serial");
  std::string row;
  const std::string head = std::to_string(line) + ":";
  unsigned long base = 0;
  while (std::getline(in, row))
    if (row.rfind(head, 0) == 0)
      if (const auto at = row.find("port:"); at != std::string::npos)
        base = std::stoul(row.substr(at + 5), nullptr, 16);
  std::ifstream ports("/dev/port", std::ios::binary);
  if (base == 0 || !ports.seekg(static_cast<std::streamoff>(base + 3)))
    return std::nullopt;
  char lcr = 0;
  if (!ports.read(&lcr, 1))
    return std::nullopt;
  return static_cast<std::uint8_t>(lcr);
}

// Send Break holds the line in a break (the LCR's break bit, 0x40, as the
// driver set it) until the link's timer ends it; data goes on after it.
TEST(Uart16550, SendBreakSetsTheUartsBreakBitUntilItsTimerEndsIt) {
  constexpr std::uint8_t kBreakBit = 0x40;
  Session s;
  ASSERT_EQ(Host::ask("collect uart"), "ok");
  s.choose(List::OutputTerminator, "CR/LF");
  ASSERT_EQ(s.open(kUart, "115200"), "");
  const std::optional<std::uint8_t> before = lineControl(1);
  ASSERT_TRUE(before) << "no /dev/port, or no I/O address for ttyS1";
  EXPECT_EQ(*before & kBreakBit, 0);
  s.link.SendBreak();
  EXPECT_EQ(lineControl(1).value_or(0) & kBreakBit, kBreakBit);
  ASSERT_EQ(s.controls.timers.size(), 1u);
  s.controls.runTimers();
  EXPECT_EQ(lineControl(1).value_or(kBreakBit) & kBreakBit, 0);
  EXPECT_EQ(s.state.strSerialLastError, "");

  s.controls.command = "after";
  s.link.SendCommand();
  ASSERT_TRUE(s.drain(3000));
  EXPECT_EQ(take(kUart, 7), digest("after\r\n"));
}

// ---- the adapter unplugged and plugged back ----------------------------

bool waitForNode(const char *path, bool present, int ms) {
  for (int waited = 0; waited < ms; waited += 50) {
    struct stat st {};
    if ((::stat(path, &st) == 0) == present)
      return true;
    ::usleep(50000);
  }
  return false;
}

TEST(Ftdi, UnpluggedMidStreamWithOutputQueued) {
  Session s;
  ASSERT_TRUE(waitForNode(kUsb.path, true, 5000));
  ASSERT_EQ(Host::ask("collect usb"), "ok");
  ASSERT_EQ(s.open(kUsb, "115200"), "");
  // QEMU's adapter does not pace its output (the guest sends from 5 to over
  // 20 MB/s here, depending on the host's load), so the queue is topped up
  // whenever it runs dry and the unplug always finds output waiting.
  const std::string block(std::size_t{4} << 20, 'z');
  const auto topUp = [&] {
    if (s.isOpen() && !s.comm.watch().write)
      (void)s.comm.SetOutput(block);
  };
  topUp();
  s.loop.run(200, [&] {
    topUp();
    return false;
  });
  topUp();
  ASSERT_TRUE(s.comm.watch().write) << "output queued";

  // The host sends 200 lines, waits, then goes on streaming and unplugs the
  // adapter half-way through the next 2000.
  constexpr int kFirst = 200;
  ASSERT_EQ(Host::ask("stream usb " + std::to_string(kFirst) + " 2000"), "ok");
  // The driver may take the last of the queue at once when the adapter goes,
  // before the loss is seen; what counts is that output waited up to then.
  using Clock = std::chrono::steady_clock;
  Clock::time_point lastQueued{};
  const bool lost = s.loop.run(15000, [&] {
    s.received += s.comm.Input().value();
    if (s.isOpen()) {
      if (s.comm.watch().write)
        lastQueued = Clock::now();
      topUp();
    }
    return !s.isOpen();
  });
  ASSERT_TRUE(lost) << "the unplug was not noticed";
  EXPECT_LT(Clock::now() - lastQueued, std::chrono::milliseconds(500))
      << "output was still queued when the adapter went";
  s.received += s.comm.Input().value();
  const double cpuBefore = cpuSeconds();
  s.loop.run(1000); // a closed port must not keep the loop busy
  const double cpu = cpuSeconds() - cpuBefore;

  EXPECT_EQ(s.events.back(), port::kEventDeviceLost);
  EXPECT_EQ(s.state.strSerialLastError, "Device disconnected; opens again when it returns");
  const std::string sent = pattern(kFirst + 2000);
  EXPECT_GE(s.received.size(), pattern(kFirst).size()) << "what came before the unplug";
  EXPECT_EQ(sent.compare(0, s.received.size(), s.received), 0) << "received with no gaps";
  std::printf("unplug: %zu bytes kept, %.3f s CPU in the second after\n", s.received.size(), cpu);
  EXPECT_LT(cpu, 0.2) << "busy loop";

  ASSERT_TRUE(waitForNode(kUsb.path, false, 5000));
  ASSERT_EQ(Host::ask("plug"), "ok");
  ASSERT_TRUE(waitForNode(kUsb.path, true, 10000)) << "the adapter did not come back";
  ASSERT_EQ(Host::ask("echo usb"), "ok");
  EXPECT_EQ(s.open(kUsb, "115200"), "") << "Open Connection works again";
  ASSERT_TRUE(s.isOpen());
  s.received.clear();
  ASSERT_TRUE(s.comm.SetOutput("back again").ok());
  EXPECT_EQ(s.receive(10, 5000), "back again");
}

// The adapter pulled out and plugged in again, the same one (its serial
// number): the port opens again by itself, with the settings of the last
// Open Connection (not a list changed since), and the line works.
TEST(Ftdi, UnpluggedAndPluggedBackItOpensAgainByItself) {
  Session s;
  ASSERT_TRUE(waitForNode(kUsb.path, true, 5000));
  ASSERT_EQ(s.open(kUsb, "57600", "Even", "7", "1"), "");
  s.choose(List::BaudRate, "9600"); // chosen, but not opened with
  ASSERT_EQ(Host::ask("unplug"), "ok");
  ASSERT_TRUE(s.loop.run(10000, [&] { return !s.isOpen(); })) << "the unplug was not noticed";
  EXPECT_EQ(s.events.back(), port::kEventDeviceLost);
  EXPECT_EQ(s.state.strSerialLastError, "Device disconnected; opens again when it returns");
  ASSERT_TRUE(waitForNode(kUsb.path, false, 5000));
  s.loop.run(300); // waiting, with nothing there
  EXPECT_FALSE(s.isOpen());
  EXPECT_EQ(s.returns, 0) << "woken for a device that is not there";

  ASSERT_EQ(Host::ask("plug"), "ok");
  ASSERT_TRUE(s.loop.run(15000, [&] { return s.isOpen(); }))
      << "not opened again: " << s.state.strSerialLastError;
  std::printf("FTDI plugged back: opened again after %d wake-up(s)\n", s.returns);
  s.link.Tick();
  EXPECT_EQ(s.controls.serialLabel, "Serial port currently open on COM5");
  EXPECT_EQ(s.controls.errorLabel, "No errors");
  EXPECT_TRUE(s.controls.sendEnabled);
  const port::LineSettings line = s.onTheDriver().settings;
  EXPECT_EQ(port::formatLineSettings(line), "57600,E,7,1") << "as the last Open Connection had it";

  ASSERT_EQ(Host::ask("echo usb"), "ok");
  s.received.clear();
  ASSERT_TRUE(s.comm.SetOutput("back again").ok());
  EXPECT_EQ(s.receive(10, 5000), "back again");
}

// ---- a board with native USB: cdc_acm on the gadget ---------------------

// Empty when `got` is `want`, else where they part: short, where a long
// text's whole would flood the console.
std::string whereTheyPart(const std::string &got, const std::string &want) {
  if (got == want)
    return {};
  const auto parted = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  const auto at = static_cast<std::size_t>(parted.first - got.begin());
  return "got " + std::to_string(got.size()) + " bytes of " + std::to_string(want.size()) +
         "; from byte " + std::to_string(at) + " got \"" + got.substr(at, 40) + "\", sent \"" +
         want.substr(at, 40) + "\"";
}

// An attribute of the USB device behind /dev/ttyACM0.
std::string acmUsbAttribute(const char *name) {
  std::ifstream in(std::string("/sys/class/tty/ttyACM0/device/../") + name);
  std::string value;
  std::getline(in, value);
  return value;
}

// What g_serial names as its maker when it is given none.
std::string gadgetMaker() {
  utsname u{};
  ::uname(&u);
  return std::string("Linux ") + u.release + " with dummy_udc";
}

const std::string kLineRest(test::kEveryUtf8Length);

class Acm : public ::testing::Test {
protected:
  // The gadget loaded with `options`, and the host's /dev/ttyACM0 there.
  void plugIn(const std::string &options = "") {
    ASSERT_EQ(gadget.load(options), "");
    ASSERT_TRUE(waitForPath(kAcmTty, true, 10000)) << "the host did not take the gadget";
  }

  Gadget gadget;
  Board board;
};

TEST_F(Acm, TheGadgetIsCom11OnCdcAcmAndItsTooltipNamesMakerAndProduct) {
  ASSERT_NO_FATAL_FAILURE(plugIn("iSerialNumber=TV0001"));
  struct stat st {};
  EXPECT_EQ(::stat(kBoardTty, &st), 0) << "the board's end";
  std::error_code ec;
  EXPECT_EQ(std::filesystem::read_symlink("/sys/class/tty/ttyACM0/device/driver", ec).filename(),
            "cdc_acm");
  EXPECT_EQ(acmUsbAttribute("product"), kGadgetProduct);
  EXPECT_EQ(acmUsbAttribute("manufacturer"), gadgetMaker());

  const std::string text = port::describePort(port::devicePathFor(11));
  std::printf("COM11: %s\n", text.c_str());
  EXPECT_EQ(text, "/dev/ttyACM0: " + gadgetMaker() + " " + kGadgetProduct + ", serial TV0001");
  EXPECT_EQ(port::describePort(port::devicePathFor(12)), "/dev/ttyACM1: not present");
}

TEST_F(Acm, NumberedLinesFromTheBoardArriveWholeAndInOrderAndDataGoesBothWays) {
  ASSERT_NO_FATAL_FAILURE(plugIn());
  ASSERT_EQ(board.open(), "");
  Session s;
  ASSERT_EQ(s.open(kAcm, "115200"), "");

  const std::string lines = test::numberedLines(0, 8000, kLineRest);
  auto start = std::chrono::steady_clock::now();
  board.write(lines);
  EXPECT_EQ(whereTheyPart(s.receive(lines.size(), 30000), lines), "") << "from the board";
  const double in = secondsSince(start);

  const std::string back = test::numberedLines(100000, 4000, kLineRest);
  start = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.comm.SetOutput(back).ok());
  std::string got;
  s.loop.run(30000, [&] {
    got += board.take();
    return got.size() >= back.size();
  });
  EXPECT_EQ(whereTheyPart(got, back), "") << "to the board";
  std::printf("ttyACM0: %zu bytes in at %.0f kB/s, %zu out at %.0f kB/s\n", lines.size(),
              static_cast<double>(lines.size()) / in / 1000, back.size(),
              static_cast<double>(back.size()) / secondsSince(start) / 1000);
}

TEST_F(Acm, UnloadedMidStreamTheLinkSaysDeviceDisconnectedAndLoadedAgainItOpens) {
  ASSERT_NO_FATAL_FAILURE(plugIn());
  ASSERT_EQ(board.open(), "");
  Session s;
  ASSERT_EQ(s.open(kAcm, "115200"), "");

  // Paced (at most 500 bytes a millisecond) so the stream lasts seconds and
  // the gadget goes in its middle, with data on its way.
  const std::string sent = test::numberedLines(0, 40000, kLineRest);
  board.write(sent, 500, 1000);
  const std::size_t first = 400 * (8 + kLineRest.size());
  ASSERT_TRUE(s.loop.run(20000, [&] {
    s.received += s.comm.Input().value();
    return s.received.size() >= first;
  })) << "the stream did not start";
  auto unloading = std::async(std::launch::async, [&] {
    const auto start = std::chrono::steady_clock::now();
    std::string error = gadget.unload();
    std::printf("gadget unloaded: /dev/ttyACM0 gone after %.3f s\n", secondsSince(start));
    return error;
  });
  const bool lost = s.loop.run(15000, [&] {
    s.received += s.comm.Input().value();
    return !s.isOpen();
  });
  EXPECT_EQ(unloading.get(), "");
  ASSERT_TRUE(lost) << "the unload was not noticed";
  s.received += s.comm.Input().value();
  EXPECT_TRUE(board.hungUp()) << "the board's end was not hung up";
  const std::size_t written = board.written();
  const double cpuBefore = cpuSeconds();
  s.loop.run(1000); // a closed port must not keep the loop busy
  const double cpu = cpuSeconds() - cpuBefore;

  ASSERT_FALSE(s.events.empty());
  EXPECT_EQ(s.events.back(), port::kEventDeviceLost);
  EXPECT_EQ(s.state.strSerialLastError, "Device disconnected; opens again when it returns");
  EXPECT_GE(s.received.size(), first) << "what came before the unload";
  EXPECT_EQ(sent.compare(0, s.received.size(), s.received), 0) << "received with no gaps";
  EXPECT_LT(written, sent.size()) << "the gadget went mid-stream";
  std::printf("unload: %zu of %zu bytes written, %zu kept, %.3f s CPU in the second after\n",
              written, sent.size(), s.received.size(), cpu);
  EXPECT_LT(cpu, 0.2) << "busy loop";

  // The same board back.
  board.close();
  const auto loading = std::chrono::steady_clock::now();
  ASSERT_EQ(gadget.reload(), "");
  ASSERT_TRUE(waitForPath(kAcmTty, true, 10000)) << "the gadget did not come back";
  const double back = secondsSince(loading);
  EXPECT_EQ(s.open(kAcm, "115200"), "") << "Open Connection works again";
  std::printf("gadget loaded again: /dev/ttyACM0 back after %.3f s, open after %.3f s\n", back,
              secondsSince(loading));
  ASSERT_TRUE(s.isOpen());
  ASSERT_EQ(board.open(), "");
  s.received.clear();
  board.write("back again\r\n");
  EXPECT_EQ(s.receive(12, 5000), "back again\r\n");
}

// How port/tty/device_identity.h tells the board that comes back from
// another in its place, on what cdc_acm and the USB core put in sysfs: one
// board after another on the same USB port, each taken for the one before it
// or not.
TEST_F(Acm, ABoardWithAnotherSerialNumberIsAnotherDevice) {
  struct Next {
    const char *options; // g_serial's
    bool same;           // the same device as the board before it
  };
  const Next boards[] = {
      {"iSerialNumber=TV0001", false}, // the first, compared with none
      {"iSerialNumber=TV0001", true},  // the same board, reset
      {"iSerialNumber=TV0002", false},
      {"", false},
      // No serial number: the same vendor, product and USB port.
      {"", true},
      {"idProduct=0xa4a8", false},
      {"idProduct=0xa4a8 idVendor=0x1d6b", false},
  };
  port::DeviceIdentity before;
  for (const Next &next : boards) {
    SCOPED_TRACE(std::string("\"") + next.options + "\" after \"" + gadget.options() + "\"");
    ASSERT_NO_FATAL_FAILURE(plugIn(next.options));
    const port::DeviceIdentity now = port::identifyDevice(kAcmTty);
    EXPECT_TRUE(now.usb) << "seen as a USB device";
    if (&next != &boards[0]) {
      EXPECT_EQ(port::sameDevice(before, now), next.same)
          << port::describeDevice(before) << ", then " << port::describeDevice(now);
      if (!next.same)
        std::printf("%s\n", port::anotherDeviceText(now).c_str());
    }
    before = now;
  }
}

// The board's lines end in LF alone: what it wrote while nobody read comes in
// during the component's open(), before the line can be set raw, and meets
// the termios a new tty starts with. Seen here, the driver's default (ICRNL,
// ICANON, ECHO), after the component closed the old tty or lost it alike: a
// CR would come in as an LF.
const std::string kBoardLineRest = kLineRest.substr(0, kLineRest.size() - 2) + "\n";

// Characters of UTF-8 text, as InBufferCount counts them.
std::size_t characters(const std::string &text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

double milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Runs the loop, ticking the link as the window's timer does, until the
// incoming area holds `size` bytes.
bool tickUntilShown(Session &s, std::size_t size, int ms) {
  return s.loop.run(ms, [&] {
    s.link.Tick();
    return s.controls.incoming.size() >= size;
  });
}

// Once the port is open again, the next tick shows it open with no error.
void expectOpenAgain(Session &s) {
  s.link.Tick();
  EXPECT_EQ(s.controls.serialLabel, "Serial port currently open on COM11");
  EXPECT_EQ(s.controls.errorLabel, "No errors");
  EXPECT_EQ(s.controls.errorColour, link::kGreen);
  EXPECT_TRUE(s.controls.sendEnabled);
}

// The board resets while COM11 is open, again and again (Board::reset: the
// gadget goes and comes back with the same serial number, and the board
// prints a banner at once, then numbered lines, more than the gadget holds
// while nobody reads). Each time the link says the device is gone, the port
// opens again by itself, the next tick shows it open with "No errors", the
// gap is marked, and what the board said, before the loss and after it,
// reaches the incoming area whole and in order. How soon the port is open
// after /dev/ttyACM0 appears is measured on the way.
TEST_F(Acm, AResetBoardIsOpenedAgainByItselfWithItsBannerAndLinesInOrder) {
  ASSERT_NO_FATAL_FAILURE(plugIn("iSerialNumber=TV0001"));
  const NodeClock appeared("ttyACM0");
  ASSERT_EQ(appeared.error(), "");
  ASSERT_EQ(board.open(), "");
  Session s;
  // For scale: the user's Open Connection of the same device, on this guest.
  const auto opening = std::chrono::steady_clock::now();
  ASSERT_EQ(s.open(kAcm, "115200"), "");
  const double openConnection = milliseconds(std::chrono::steady_clock::now() - opening);

  // Lines before the first reset stay in the component, untaken, until the
  // port is open again: the program's own reopen keeps them.
  std::string want = test::numberedLines(0, 300, kBoardLineRest);
  board.write(want);
  ASSERT_TRUE(s.loop.run(10000, [&] {
    return static_cast<std::size_t>(s.comm.InBufferCount().value()) >= characters(want);
  })) << "the lines before the reset did not come";

  constexpr int kResets = 8;
  // From the node's appearance to the port open, and the part of it that
  // the open itself took (from event 1101 on: the device identified and
  // opened, every setting applied and read back).
  std::vector<double> latencies, opens;
  int firstTry = 0;
  for (int reset = 1; reset <= kResets; ++reset) {
    SCOPED_TRACE("reset " + std::to_string(reset));
    const std::string banner =
        "\nTervane test board TV0001 booting (" + std::to_string(reset) + ")\n";
    const std::string lines = test::numberedLines(0, 1000, kBoardLineRest);
    const int returnsBefore = s.returns;
    auto resetting =
        std::async(std::launch::async, [&] { return board.reset(gadget, banner, lines); });
    const bool lost = s.loop.run(10000, [&] { return !s.isOpen(); });
    if (lost) {
      EXPECT_EQ(s.events.back(), port::kEventDeviceLost);
      EXPECT_EQ(s.state.strSerialLastError, "Device disconnected; opens again when it returns");
      if (reset > 1) { // the first gap's tick would take the lines left waiting
        s.link.Tick();
        EXPECT_EQ(s.controls.errorLabel, s.state.strSerialLastError);
        EXPECT_FALSE(s.controls.sendEnabled);
      }
    }
    const bool back = lost && s.loop.run(15000, [&] { return s.isOpen(); });
    ASSERT_EQ(resetting.get(), "");
    ASSERT_TRUE(lost) << "the reset was not noticed";
    ASSERT_TRUE(back) << "not opened again by itself: " << s.state.strSerialLastError;

    expectOpenAgain(s);
    ASSERT_FALSE(s.controls.marks.empty());
    const std::string &mark = s.controls.marks.back().second;
    EXPECT_EQ(mark.rfind("COM11 disconnected ", 0), 0u) << mark;
    EXPECT_NE(mark.find(", open again "), std::string::npos) << mark;

    if (const auto node = appeared.appearedBefore(s.reopenedAt)) {
      latencies.push_back(milliseconds(s.reopenedAt - *node));
      opens.push_back(milliseconds(s.reopenedAt - s.returnedAt));
    }
    if (s.returns == returnsBefore + 1)
      ++firstTry;

    want += banner + lines;
    tickUntilShown(s, want.size(), 20000);
    ASSERT_EQ(whereTheyPart(s.controls.incoming, want), "");
  }

  ASSERT_EQ(latencies.size(), std::size_t{kResets}) << "/dev/ttyACM0 was not seen appearing";
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
  };
  // What one USB control transfer costs on this bus, for the open's share:
  // DTR dropped or raised is a request that the ioctl waits for.
  std::vector<double> transfers;
  for (int i = 0; i < 10; ++i)
    for (const unsigned long request :
         {static_cast<unsigned long>(TIOCMBIC), static_cast<unsigned long>(TIOCMBIS)}) {
      const int dtr = TIOCM_DTR;
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(::ioctl(s.fd(), request, &dtr), 0);
      transfers.push_back(milliseconds(std::chrono::steady_clock::now() - start));
    }
  std::printf("for scale: Open Connection %.1f ms; a USB control transfer (DTR set or cleared) "
              "on dummy_hcd %.1f ms (median)\n",
              openConnection, median(transfers));
  std::printf("reopen after a reset, %d resets: open %.1f ms after /dev/ttyACM0 appeared "
              "(median), %.1f ms at most, %.1f ms at least; of that the open from event 1101 "
              "on %.1f ms (median), %.1f ms at most; at the first try %d times; stamped by a "
              "thread %s\n",
              kResets, median(latencies), *std::max_element(latencies.begin(), latencies.end()),
              *std::min_element(latencies.begin(), latencies.end()), median(opens),
              *std::max_element(opens.begin(), opens.end()), firstTry,
              appeared.firstToRun() ? "that runs first (SCHED_FIFO)" : "of ordinary priority");
}

// Another board takes /dev/ttyACM0 while the port waits for the one that was
// open: it is not opened, and the error says what is there. When the board
// that was open is back in its place, the port opens by itself.
TEST_F(Acm, AnotherBoardInItsPlaceIsNotOpenedAndTheOneThatWasOpenIs) {
  struct Case {
    const char *board; // g_serial's options, the one opened
    const char *other; // the one that takes its place
    const char *named; // what the error says is there
  };
  const Case cases[] = {
      {"iSerialNumber=TV0001", "iSerialNumber=TV0002",
       "Gadget Serial v2.4 (0525:a4a7), serial TV0002"},
      // No serial number: another vendor and product on the same USB port.
      {"", "idVendor=0x1d6b idProduct=0x0104", "Gadget Serial v2.4 (1d6b:0104) at USB port "},
  };
  const std::string another = "another device is on /dev/ttyACM0 now: ";
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("\"") + c.other + "\" in the place of \"" + c.board + "\"");
    ASSERT_NO_FATAL_FAILURE(plugIn(c.board));
    Session s;
    ASSERT_EQ(s.open(kAcm, "115200"), "");

    auto swapping = std::async(std::launch::async, [&] { return gadget.load(c.other); });
    const bool lost = s.loop.run(10000, [&] { return !s.isOpen(); });
    const bool refused = lost && s.loop.run(15000, [&] {
      return s.state.strSerialLastError.find(another) != std::string::npos;
    });
    ASSERT_EQ(swapping.get(), "");
    ASSERT_TRUE(lost) << "the unload was not noticed";
    ASSERT_TRUE(refused) << s.state.strSerialLastError;
    s.loop.run(1000); // and it stays so
    EXPECT_FALSE(s.isOpen());
    const std::string error = s.state.strSerialLastError;
    std::printf("%s\n", error.c_str());
    EXPECT_EQ(error.rfind("19 - Not opened, " + another + c.named, 0), 0u) << error;
    EXPECT_NE(error.find("(COM11); waiting for the device that was open"), std::string::npos)
        << error;
    s.link.Tick();
    EXPECT_EQ(s.controls.serialLabel, "Serial port currently closed");
    EXPECT_EQ(s.controls.errorLabel, error);
    EXPECT_FALSE(s.controls.sendEnabled);

    auto returning = std::async(std::launch::async, [&] { return gadget.load(c.board); });
    const bool reopened = s.loop.run(15000, [&] { return s.isOpen(); });
    ASSERT_EQ(returning.get(), "");
    ASSERT_TRUE(reopened) << "the board that was open: " << s.state.strSerialLastError;
    expectOpenAgain(s);
  }
}

// COM11 opened before the board is plugged in: Open Connection fails as it
// always has, and the port opens by itself when the board appears, with the
// first words the board printed as it started.
TEST_F(Acm, OpenedBeforeTheBoardIsPluggedInItOpensWhenTheBoardAppears) {
  if (moduleLoaded("g_serial")) {
    ASSERT_EQ(gadget.unload(), "");
  }
  Session s;
  const std::string error = s.open(kAcm, "115200");
  EXPECT_FALSE(s.isOpen());
  EXPECT_EQ(error.rfind("2 - ", 0), 0u) << error;
  EXPECT_NE(error.find("/dev/ttyACM0, COM11"), std::string::npos) << error;

  const std::string want =
      "\nTervane test board TV0003 booting\n" + test::numberedLines(0, 1000, kBoardLineRest);
  auto plugging = std::async(std::launch::async, [&] {
    std::string e = gadget.load("iSerialNumber=TV0003");
    if (e.empty())
      e = board.open();
    if (e.empty())
      board.write(want);
    return e;
  });
  const bool opened = s.loop.run(15000, [&] { return s.isOpen(); });
  ASSERT_EQ(plugging.get(), "");
  ASSERT_TRUE(opened) << s.state.strSerialLastError;
  expectOpenAgain(s);
  ASSERT_FALSE(s.controls.marks.empty());
  EXPECT_EQ(s.controls.marks.back().second.rfind("COM11 open again ", 0), 0u)
      << s.controls.marks.back().second;
  tickUntilShown(s, want.size(), 20000);
  EXPECT_EQ(whereTheyPart(s.controls.incoming, want), "");
}

} // namespace
} // namespace tervane::guest

int main(int argc, char **argv) {
  tervane::guest::Host::takeConsole();
  std::printf("@@ hello\n");
  std::fflush(stdout);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::printf("@@ exit %d\n", status);
  std::fflush(stdout);
  return status;
}
