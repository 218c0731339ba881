// Checks the configuration asked of the driver flag by flag, so this test, like
// termios2_linux.cpp, needs the kernel's own constants.
#include "port/tty/termios2_linux.h"

#include <asm/termbits.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

namespace tervane::port {
namespace {

// A device as a getty or a shell would leave it: cooked, echoing, mapping
// CR/NL, 7E1 at 38400 with a classic speed code.
LineConfig cookedConfig() {
  LineConfig c;
  // IXON starts set, so a case without software handshaking passes only if the build clears it;
  // the other input flags here must be gone in each case.
  c.iflag = BRKINT | ICRNL | IXON | IXANY | IMAXBEL | IUTF8 | IGNBRK | INPCK | ISTRIP | INLCR;
  c.oflag = OPOST | ONLCR;
  // Size, parity, stop bits and hardware handshaking all start set, so a build that only adds
  // flags fails. CREAD and CLOCAL are left out because the build has to add them; HUPCL has to
  // survive.
  c.cflag = B38400 | CS7 | PARENB | HUPCL | CSTOPB | CRTSCTS;
  c.lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  c.line = 0;
  c.cc[VINTR] = 3;
  c.cc[VEOF] = 4;
  // The opposite of what the build must leave: VMIN 0 has to become 1 and VTIME 5 has to become 0,
  // while VINTR and VEOF above stay.
  c.cc[VMIN] = 0;
  c.cc[VTIME] = 5;
  c.ispeed = 38400;
  c.ospeed = 38400;
  return c;
}

struct Built {
  LineSettings settings;
  // As the cases have it, 0 is no handshaking, 1 software, 2 hardware and 3 both.
  std::int32_t handshaking;
  std::uint32_t size;       // CSIZE bits
  // Mark and space both set CMSPAR with PARENB; PARODD tells them apart, set for mark and clear
  // for space.
  std::uint32_t parityBits; // of PARENB | PARODD | CMSPAR
  // One flag serves two settings: with 5 data bits it means 1.5 stop bits, with 6 to 8 it means 2.
  bool cstopb;
  bool software; // IXON | IXOFF
  bool hardware; // CRTSCTS
};

TEST(Termios2, BuildsTheFlagsForEachLineSetting) {
  const Built cases[] = {
      {{9600, Parity::None, 8, StopBits::One}, 0, CS8, 0, false, false, false},
      {{14400, Parity::Even, 7, StopBits::One}, 0, CS7, PARENB, false, false, false},
      {{28800, Parity::Odd, 6, StopBits::Two}, 0, CS6, PARENB | PARODD, true, false, false},
      {{56000, Parity::Mark, 8, StopBits::One},
       1,
       CS8,
       PARENB | CMSPAR | PARODD,
       false,
       true,
       false},
      {{128000, Parity::Space, 8, StopBits::Two}, 2, CS8, PARENB | CMSPAR, true, false, true},
      {{256000, Parity::None, 5, StopBits::OneAndHalf}, 3, CS5, 0, true, true, true},
      {{110, Parity::None, 5, StopBits::One}, 0, CS5, 0, false, false, false},
      {{115200, Parity::Even, 6, StopBits::Two}, 1, CS6, PARENB, true, true, false},
  };
  const LineConfig original = cookedConfig();
  for (const Built &c : cases) {
    SCOPED_TRACE(formatLineSettings(c.settings) + " handshaking " + std::to_string(c.handshaking));
    Result<LineConfig> built = buildLineConfig(original, c.settings, c.handshaking);
    ASSERT_TRUE(built.ok()) << built.error().description;
    const LineConfig &t = built.value();

    EXPECT_EQ(t.cflag & CSIZE, c.size);
    EXPECT_EQ(t.cflag & (PARENB | PARODD | CMSPAR), c.parityBits);
    EXPECT_EQ((t.cflag & CSTOPB) != 0, c.cstopb);
    // Both directions go together: one of the two flags alone fails the case.
    EXPECT_EQ(t.iflag & (IXON | IXOFF), c.software ? (IXON | IXOFF) : 0u);
    EXPECT_EQ((t.cflag & CRTSCTS) != 0, c.hardware);
    EXPECT_EQ(t.ospeed, c.settings.baud);
    EXPECT_EQ(t.ispeed, c.settings.baud);

    // Raw mode: nothing added, removed or interpreted on the way.
    EXPECT_EQ(t.iflag & ~static_cast<std::uint32_t>(IXON | IXOFF), 0u);
    EXPECT_EQ(t.oflag & OPOST, 0u);
    // ONLCR may stay set because it does nothing once OPOST is off.
    EXPECT_EQ(t.oflag & ~static_cast<std::uint32_t>(ONLCR), 0u); // the rest as it was
    EXPECT_EQ(t.lflag, 0u);
    // A blocking read returns as soon as one byte is there, with no timer running.
    EXPECT_EQ(t.cc[VMIN], 1);
    EXPECT_EQ(t.cc[VTIME], 0);
    EXPECT_NE(t.cflag & CREAD, 0u);
    // Without CLOCAL the modem's carrier line would count, and a cable that does not wire it could
    // block an open or hang up the port.
    EXPECT_NE(t.cflag & CLOCAL, 0u);

    // What this program does not manage keeps the device's value.
    EXPECT_NE(t.cflag & HUPCL, 0u);
    EXPECT_EQ(t.cc[VINTR], 3);
    EXPECT_EQ(t.cc[VEOF], 4);
    EXPECT_EQ(t.line, original.line);
  }
}

// Every rate of the baud list: those with a classic code are asked with it (and
// the input rate follows the output rate), the rest as BOTHER with the rate.
TEST(Termios2, StandardRatesUseTheirOwnCodesAndOnlyTheOthersBother) {
  struct Rate {
    std::uint32_t baud;
    std::uint32_t code;
  };
  const Rate rates[] = {
      {110, B110},     {300, B300},       {600, B600},      {1200, B1200},
      {2400, B2400},   {4800, B4800},     {9600, B9600},    {14400, BOTHER},
      {19200, B19200}, {28800, BOTHER},   {38400, B38400},  {56000, BOTHER},
      {57600, B57600}, {115200, B115200}, {128000, BOTHER}, {256000, BOTHER},
  };
  for (const Rate &r : rates) {
    SCOPED_TRACE(r.baud);
    Result<LineConfig> built =
        buildLineConfig(cookedConfig(), {r.baud, Parity::None, 8, StopBits::One}, 0);
    ASSERT_TRUE(built.ok()) << built.error().description;
    const LineConfig &t = built.value();
    EXPECT_EQ(t.cflag & CBAUD, r.code);
    // The input rate has its own code, the CBAUD bits shifted up by IBSHIFT. Zero there means the
    // same as the output, so 9600 leaves it 0 while 14400 needs BOTHER in both places.
    EXPECT_EQ((t.cflag >> IBSHIFT) & CBAUD, r.code == BOTHER ? BOTHER : 0u);
    EXPECT_EQ(t.ospeed, r.baud);
    EXPECT_EQ(decodeLineConfig(t).settings.baud, r.baud);
  }
}

struct Refused {
  LineSettings settings;
  std::int32_t handshaking;
  // A piece of the error text that names the refused value, so the user can see which setting was
  // wrong.
  const char *mentions;
};

TEST(Termios2, RefusesWhatTheKernelCannotExpress) {
  const Refused cases[] = {
      {{9600, Parity::None, 4, StopBits::One}, 0, "4 data bits"},
      {{9600, Parity::None, 6, StopBits::OneAndHalf}, 0, "1.5 stop bits"},
      {{9600, Parity::Even, 7, StopBits::OneAndHalf}, 0, "1.5 stop bits"},
      {{9600, Parity::None, 8, StopBits::OneAndHalf}, 0, "1.5 stop bits"},
      {{9600, Parity::None, 5, StopBits::Two}, 0, "2 stop bits cannot be used with 5 data bits"},
      {{9600, Parity::None, 8, StopBits::One}, 4, "Handshaking 4"},
      {{9600, Parity::None, 8, StopBits::One}, -1, "Handshaking -1"},
  };
  for (const Refused &c : cases) {
    SCOPED_TRACE(c.mentions);
    Result<LineConfig> built = buildLineConfig(cookedConfig(), c.settings, c.handshaking);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().number, EINVAL);
    EXPECT_NE(built.error().description.find(c.mentions), std::string::npos)
        << built.error().description;
  }
}

// Goes through 16 rates, 5 parities, 4 sizes, 3 stop settings and 4 handshakings, 3840
// combinations. Of the 12 pairs of size and stop bits 8 can be built, so 2560 are decoded and 1280
// must be refused.
TEST(Termios2, DecodesEveryBuiltConfigurationBackToItsSettings) {
  const std::uint32_t rates[] = {110,   300,   600,   1200,  2400,  4800,   9600,   14400,
                                 19200, 28800, 38400, 56000, 57600, 115200, 128000, 256000};
  const Parity parities[] = {Parity::None, Parity::Even, Parity::Odd, Parity::Mark, Parity::Space};
  const StopBits stops[] = {StopBits::One, StopBits::OneAndHalf, StopBits::Two};
  for (std::uint32_t rate : rates)
    for (Parity parity : parities)
      for (int bits = 5; bits <= 8; ++bits)
        for (StopBits stop : stops)
          for (std::int32_t hs = 0; hs <= 3; ++hs) {
            const LineSettings s{rate, parity, bits, stop};
            Result<LineConfig> built = buildLineConfig(cookedConfig(), s, hs);
            // 1.5 stop bits go only with 5 data bits, and 2 only with more.
            const bool refused =
                (stop == StopBits::OneAndHalf && bits != 5) || (stop == StopBits::Two && bits == 5);
            if (refused) {
              EXPECT_FALSE(built.ok()) << formatLineSettings(s);
              continue;
            }
            ASSERT_TRUE(built.ok()) << formatLineSettings(s);
            // The decoder has to look at the data bits to read CSTOPB: the same flag comes back as
            // 1.5 with 5 bits and as 2 with 8.
            const DecodedLine d = decodeLineConfig(built.value());
            EXPECT_EQ(d.settings, s) << formatLineSettings(s) << " " << hs;
            EXPECT_EQ(d.handshaking, hs) << formatLineSettings(s);
          }
}

TEST(Termios2, DecodesAClassicSpeedCode) {
  LineConfig c = cookedConfig();
  // The old code has to be cleared first, since speed codes are numbers and not single flags: on
  // x86 B38400 (octal 17) or-ed with B115200 (octal 10002) gives octal 10017, which is B4000000.
  c.cflag = (c.cflag & ~static_cast<std::uint32_t>(CBAUD)) | B115200;
  c.ospeed = 0; // a driver that left the numeric rate out
  EXPECT_EQ(decodeLineConfig(c).settings.baud, 115200u);
}

// A configuration as a driver might report it back, with code and numeric rate set separately. The
// rest stays cooked, ispeed at 38400 and 7 data bits included, so the cases expected to be taken
// also show that the verdict rests on the output rate alone.
LineConfig reporting(std::uint32_t code, std::uint32_t rate) {
  LineConfig c = cookedConfig();
  c.cflag = (c.cflag & ~static_cast<std::uint32_t>(CBAUD)) | code;
  c.ospeed = rate;
  return c;
}

// The limit is 1% of the asked rate, itself included: for 9600 that is 96, so 9696 is taken and
// 9697 is not. For 56000 it is 560: 55944 is 56 off and passes, 57600 is 1600 off and does not.
TEST(Termios2, TellsWhetherTheDriverTookTheRate) {
  struct Case {
    std::uint32_t asked;
    LineConfig reported;
    bool taken;
  };
  const Case cases[] = {
      {256000, reporting(BOTHER, 256000), true},
      {115200, reporting(B115200, 115200), true}, // reported with its classic code
      {56000, reporting(BOTHER, 55944), true},    // what the clock divides to
      {9600, reporting(BOTHER, 9696), true},      // 1% off
      {9600, reporting(BOTHER, 9697), false},
      {256000, reporting(B230400, 230400), false}, // clamped to the UART's top rate
      {56000, reporting(B57600, 57600), false},
      {14400, reporting(B9600, 9600), false}, // replaced by a default
      {14400, reporting(B0, 0), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.asked) + " reported as " + std::to_string(c.reported.ospeed));
    // Built the same way as a real request, so the asked side carries BOTHER or a classic code as
    // the rate requires, while the reported side may use the other form.
    Result<LineConfig> asked =
        buildLineConfig(cookedConfig(), LineSettings{c.asked, Parity::None, 8, StopBits::One}, 0);
    ASSERT_TRUE(asked.ok());
    EXPECT_EQ(driverTookRate(asked.value(), c.reported), c.taken);
  }
}

} // namespace
} // namespace tervane::port
