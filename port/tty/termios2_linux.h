// The kernel's line configuration (struct termios2) in neutral types, and the
// calls that build, decode, read and write it.
//
// termios2 with BOTHER lets any baud rate through (14400, 56000, 256000, ...),
// which the classic termios speed constants cannot; it is used only for
// those. The kernel header that
// declares it clashes with <termios.h>, so only termios2_linux.cpp includes it
// and everything else sees LineConfig, which has the same layout.
//
// buildLineConfig and decodeLineConfig are pure, so the flags asked of the
// driver can be checked without a device; applyLineConfig then reads the
// configuration back, because drivers clamp or round rates they cannot run.
#pragma once

#include <array>
#include <cstdint>

#include "port/line_settings.h"
#include "port/port_error.h"

namespace tervane::port {

struct LineConfig {
  std::uint32_t iflag = 0;
  std::uint32_t oflag = 0;
  std::uint32_t cflag = 0;
  std::uint32_t lflag = 0;
  std::uint8_t line = 0;
  std::array<std::uint8_t, 19> cc{};
  std::uint32_t ispeed = 0;
  std::uint32_t ospeed = 0;

  friend bool operator==(const LineConfig &, const LineConfig &) = default;
};

// The configuration for the given settings, starting from the device's own
// (so flags this program does not manage keep their value): raw mode, receiver
// on, modem control lines ignored. A rate with a classic termios code (B9600)
// is set with that code, so every program that reads the line with the
// classic calls (stty, tcgetattr) sees it; only the others (14400, 56000,
// 256000, ...) are set as a custom (BOTHER) rate. Fails
// with EINVAL for what the kernel cannot express: 4 data bits, 1.5 stop bits
// with other than 5 data bits, a handshaking code outside 0..3.
Result<LineConfig> buildLineConfig(const LineConfig &original, const LineSettings &settings,
                                   std::int32_t handshaking);

struct DecodedLine {
  LineSettings settings;
  std::int32_t handshaking = kHandshakeNone;
};

// What a configuration means for the line. With 5 data bits CSTOPB reads as
// 1.5 stop bits, which is what UARTs send then. The program never needs it
// (it applies settings and checks the rate); the tests, the guest's among
// them, read with it what a driver holds. It stays here, beside
// buildLineConfig, because the two are one mapping read both ways, and a
// change to one has to be made to the other.
DecodedLine decodeLineConfig(const LineConfig &config);

// TCGETS2 / TCSETS2 on a terminal descriptor; errors name the device path.
Result<LineConfig> readLineConfig(int fd, const std::string &path);
Status writeLineConfig(int fd, const LineConfig &config, const std::string &path);

// Whether the driver runs the rate asked for: the rate it reports back is
// within 1% of it. Drivers that round to what their clock divides to are
// within that; one that clamped or replaced the rate is not.
bool driverTookRate(const LineConfig &asked, const LineConfig &reported);

// Writes the configuration and reads it back; if the driver did not take the
// rate, writes `fallback` again and fails with EINVAL naming both rates.
Status applyLineConfig(int fd, const LineConfig &config, const LineConfig &fallback,
                       const std::string &path);

// Discards output the driver has not sent yet (TCOFLUSH).
Status flushOutput(int fd);

// Discards input the driver received and nobody read yet (TCIFLUSH).
Status flushInput(int fd);

} // namespace tervane::port
