// The COM-PORT-OPTION of RFC 2217 as values: the requests that set a line's
// settings and modem lines, how a server's answer is matched to its request,
// and which line events a NOTIFY-LINESTATE stands for. Pure: nothing here
// reads or writes a socket (rfc2217_exchange.h matches the answers,
// rfc2217_line.h sends and reads).
//
// The server answers every SET request with the same command plus 100 and
// the value it has put in force. SET-CONTROL carries several settings in one
// command (flow control, BREAK, DTR, RTS, inbound flow control), told apart by
// the range of the value, so an answer belongs to the pending request of the
// same command and the same range. Servers work through requests in order, so
// a query of the baud rate sent after the others (closingQuery) is answered
// once all before it have been; what is still unanswered then was refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "port/line_settings.h"
#include "port/modem_line.h"
#include "port/port_error.h"

namespace tervane::port::rfc2217 {

inline constexpr std::uint8_t kSetBaudRate = 1;
inline constexpr std::uint8_t kSetDataSize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopSize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kNotifyLineState = 6;
inline constexpr std::uint8_t kNotifyModemState = 7;
inline constexpr std::uint8_t kSetLineStateMask = 10;
inline constexpr std::uint8_t kSetModemStateMask = 11;
inline constexpr std::uint8_t kServerOffset = 100;

// The line states this program reports: break, framing, parity, overrun.
inline constexpr std::uint8_t kLineStateBreak = 0x10;
inline constexpr std::uint8_t kLineStateFraming = 0x08;
inline constexpr std::uint8_t kLineStateParity = 0x04;
inline constexpr std::uint8_t kLineStateOverrun = 0x02;
inline constexpr std::uint8_t kLineStateMask =
    kLineStateBreak | kLineStateFraming | kLineStateParity | kLineStateOverrun;

struct Request {
  std::uint8_t command = 0;
  std::string value; // the bytes after the command
  // A server may leave this one unanswered and mean that the line has no
  // such thing (DTR and RTS on a line without modem lines).
  bool mayStaySilent = false;

  friend bool operator==(const Request &, const Request &) = default;
};

// The requests for the line settings and flow control, in the order to send
// them. Fails with EINVAL for what RFC 2217 cannot carry (4 data bits) or a
// handshaking code outside 0..3. Both kinds of flow control at once are
// hardware flow control with XON/XOFF for the inbound direction, the one
// combination the protocol can express.
Result<std::vector<Request>> settingsRequests(const LineSettings &settings,
                                              std::int32_t handshaking);

Request modemLineRequest(ModemLine line, bool level);

// SET-CONTROL BREAK on (5) or off (6); the server answers with the state it
// has put in force.
Request breakRequest(bool on);

// SET-LINESTATE-MASK for the line states this program reports. Servers differ
// in what they answer to it (ser2net sends the line state instead), so
// nothing waits for that.
Request lineStateMaskRequest();

// A query of the baud rate (value 0), sent last.
Request closingQuery();

// Whether an answer (command already less the 100) is the one for `request`.
bool answers(const Request &request, std::uint8_t command, std::string_view value);

// "115200 baud", "mark parity", "1.5 stop bits", "DTR on", ...: what a value
// of a command means, for error texts.
std::string describe(std::uint8_t command, std::string_view value);

// The CommEvent codes a NOTIFY-LINESTATE value stands for, in the order
// break, framing error, overrun, parity error.
std::vector<std::int16_t> lineStateEvents(std::uint8_t lineState);

} // namespace tervane::port::rfc2217
