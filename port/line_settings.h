// The line settings of a serial port as one value, and their text form
// "baud,parity,data bits,stop bits" (e.g. "115200,E,7,1.5").
//
// Parsing only checks that the text is well formed: any positive baud rate,
// parity N/E/O/M/S, 4 to 8 data bits, 1, 1.5 or 2 stop bits. Whether a device
// can run that combination is found out when it is applied (tty/termios2_linux.h),
// so a port that is closed takes the text and a later open reports the
// problem at the step that has it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "port/port_error.h"

namespace tervane::port {

enum class Parity : char { None = 'N', Even = 'E', Odd = 'O', Mark = 'M', Space = 'S' };

enum class StopBits { One, OneAndHalf, Two };

struct LineSettings {
  std::uint32_t baud = 9600;
  Parity parity = Parity::None;
  int dataBits = 8;
  StopBits stopBits = StopBits::One;

  friend bool operator==(const LineSettings &, const LineSettings &) = default;
};

// Parses a settings text; a malformed one gives an EINVAL error saying which
// part is wrong. The parity letter may be in either case.
Result<LineSettings> parseLineSettings(std::string_view text);

// The normalized text: decimal baud without leading zeros, upper-case parity
// letter, e.g. "9600,N,8,1".
std::string formatLineSettings(const LineSettings &settings);

// Handshaking codes: 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both.
inline constexpr std::int32_t kHandshakeNone = 0;
inline constexpr std::int32_t kHandshakeXonXoff = 1;
inline constexpr std::int32_t kHandshakeRtsCts = 2;
inline constexpr std::int32_t kHandshakeBoth = 3;

// Fails with EINVAL for a code outside 0..3.
Status checkHandshaking(std::int32_t handshaking);

} // namespace tervane::port
