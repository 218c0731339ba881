/*
 * Builds the requests, decides which request an answer belongs to, and puts values into words for
 * error texts. A request keeps its command and its value bytes apart until the caller joins them
 * to send. Nothing is remembered between calls: which requests still wait is the caller's to
 * track, and matching looks only at the one request it is given. SET-CONTROL is the special case,
 * since its value also decides which setting is meant.
 */
#include "port/net/rfc2217.h"

#include <cerrno>

#include "port/comm_events.h"

namespace tervane::port::rfc2217 {

namespace {

// SET-CONTROL values.
constexpr std::uint8_t kFlowNone = 1;
constexpr std::uint8_t kFlowXonXoff = 2;
constexpr std::uint8_t kFlowHardware = 3;
constexpr std::uint8_t kBreakOn = 5;
constexpr std::uint8_t kBreakOff = 6;
constexpr std::uint8_t kDtrOn = 8;
constexpr std::uint8_t kDtrOff = 9;
constexpr std::uint8_t kRtsOn = 11;
constexpr std::uint8_t kRtsOff = 12;
constexpr std::uint8_t kInboundXonXoff = 15;

Request byteRequest(std::uint8_t command, std::uint8_t value, bool mayStaySilent = false) {
  return Request{command, std::string(1, static_cast<char>(value)), mayStaySilent};
}

// The settings that share SET-CONTROL, by value.
int controlGroup(std::uint8_t value) {
  // Each range starts with the value that asks for a state and goes on to those that set it. So 8
  // (DTR on) and 9 (DTR off) both give 2, and an answer of 9 to a request for 8 still finds that
  // request.
  if (value <= 3)
    return 0; // outbound (or both directions) flow control
  if (value <= 6)
    return 1; // BREAK
  if (value <= 9)
    return 2; // DTR
  if (value <= 12)
    return 3; // RTS
  if (value <= 16)
    return 4; // inbound flow control
  return 5;
}

// Highest byte first: 00 01 C2 00 gives 115200. The cast to unsigned keeps a byte of 0x80 or more
// from being sign-extended over the higher bits.
std::uint32_t baudOf(std::string_view value) {
  std::uint32_t baud = 0;
  for (const char c : value.substr(0, 4))
    baud = (baud << 8) | static_cast<std::uint8_t>(c);
  return baud;
}

// Values that only ask are covered too, since the value may come from the server rather than from
// a request built here.
std::string controlText(std::uint8_t value) {
  switch (value) {
  case 0:
    return "asking the flow control";
  case 1:
    return "no flow control";
  case 2:
    return "XON/XOFF flow control";
  case 3:
    return "hardware flow control";
  case 4:
    return "asking the break state";
  case kBreakOn:
    return "break on";
  case kBreakOff:
    return "break off";
  case 7:
    return "asking DTR";
  case 8:
    return "DTR on";
  case 9:
    return "DTR off";
  case 10:
    return "asking RTS";
  case 11:
    return "RTS on";
  case 12:
    return "RTS off";
  case 13:
    return "asking the inbound flow control";
  case 14:
    return "no inbound flow control";
  case 15:
    return "inbound XON/XOFF flow control";
  case 16:
    return "inbound hardware flow control";
  default:
    return "control value " + std::to_string(value);
  }
}

} // namespace

Result<std::vector<Request>> settingsRequests(const LineSettings &settings,
                                              std::int32_t handshaking) {
  // The range also makes the cast to a single byte below lossless.
  if (settings.dataBits < 5 || settings.dataBits > 8)
    return PortError{EINVAL, std::to_string(settings.dataBits) +
                                 " data bits cannot be set on a network port (5 to 8 can)"};
  std::vector<Request> requests;
  std::string baud(4, '\0');
  // Shifts of 24, 16, 8 and 0 put the highest byte first, so 9600 becomes 00 00 25 80.
  for (int i = 0; i < 4; ++i)
    baud[static_cast<std::size_t>(i)] = static_cast<char>((settings.baud >> (24 - 8 * i)) & 0xFF);
  requests.push_back(Request{kSetBaudRate, baud, false});
  requests.push_back(byteRequest(kSetDataSize, static_cast<std::uint8_t>(settings.dataBits)));
  // The codes start at 1 because 0 asks for the parity in force. They are spelled out so that they
  // do not depend on how the enum is numbered.
  std::uint8_t parity = 1;
  switch (settings.parity) {
  case Parity::None:
    parity = 1;
    break;
  case Parity::Odd:
    parity = 2;
    break;
  case Parity::Even:
    parity = 3;
    break;
  case Parity::Mark:
    parity = 4;
    break;
  case Parity::Space:
    parity = 5;
    break;
  }
  requests.push_back(byteRequest(kSetParity, parity));
  // The codes do not follow the length: 2 is two stop bits and 3 is one and a half.
  const std::uint8_t stop = settings.stopBits == StopBits::One   ? 1
                            : settings.stopBits == StopBits::Two ? 2
                                                                 : 3;
  requests.push_back(byteRequest(kSetStopSize, stop));
  switch (handshaking) {
  case kHandshakeNone:
    requests.push_back(byteRequest(kSetControl, kFlowNone));
    break;
  case kHandshakeXonXoff:
    requests.push_back(byteRequest(kSetControl, kFlowXonXoff));
    break;
  case kHandshakeRtsCts:
    requests.push_back(byteRequest(kSetControl, kFlowHardware));
    break;
  case kHandshakeBoth:
    // Two requests of the same command can wait side by side because their values, 3 and 15, lie
    // in different ranges, so each finds its own answer.
    requests.push_back(byteRequest(kSetControl, kFlowHardware));
    requests.push_back(byteRequest(kSetControl, kInboundXonXoff));
    break;
  default:
    // The requests gathered so far are dropped with the error, so the caller has no partial set to
    // send.
    return PortError{EINVAL, "Handshaking " + std::to_string(handshaking) + " does not exist"};
  }
  return requests;
}

Request modemLineRequest(ModemLine line, bool level) {
  const std::uint8_t value =
      line == ModemLine::Dtr ? (level ? kDtrOn : kDtrOff) : (level ? kRtsOn : kRtsOff);
  return byteRequest(kSetControl, value, true);
}

Request breakRequest(bool on) { return byteRequest(kSetControl, on ? kBreakOn : kBreakOff); }

Request lineStateMaskRequest() { return byteRequest(kSetLineStateMask, kLineStateMask); }

// Only the zero value sets this apart from a request to set the rate. The answer carries the rate
// in force, so its content does not tell which of the two it belongs to; the order of arrival has
// to.
Request closingQuery() { return Request{kSetBaudRate, std::string(4, '\0'), false}; }

bool answers(const Request &request, std::uint8_t command, std::string_view value) {
  // An answer without a value matches nothing, which also guarantees the first byte read below.
  if (command != request.command || value.empty())
    return false;
  // The value is not compared: 9600 in answer to a request for 115200 is a match, and the
  // difference is for the caller to judge.
  if (command != kSetControl)
    return true;
  return controlGroup(static_cast<std::uint8_t>(value[0])) ==
         controlGroup(static_cast<std::uint8_t>(request.value[0]));
}

std::string describe(std::uint8_t command, std::string_view value) {
  if (command == kSetBaudRate)
    return value.size() == 4 ? std::to_string(baudOf(value)) + " baud" : "a malformed baud rate";
  // The size is checked because the value may be whatever the server sent; the bounds on the name
  // tables below are there for the same reason.
  if (value.size() != 1)
    return "a malformed value";
  const auto v = static_cast<std::uint8_t>(value[0]);
  switch (command) {
  case kSetDataSize:
    return std::to_string(v) + " data bits";
  case kSetParity: {
    static const char *const names[] = {"no parity asked", "no parity",   "odd parity",
                                        "even parity",     "mark parity", "space parity"};
    return v < 6 ? names[v] : "parity value " + std::to_string(v);
  }
  case kSetStopSize: {
    static const char *const names[] = {"no stop bits asked", "1 stop bit", "2 stop bits",
                                        "1.5 stop bits"};
    return v < 4 ? names[v] : "stop bits value " + std::to_string(v);
  }
  case kSetControl:
    return controlText(v);
  default:
    return "value " + std::to_string(v) + " of command " + std::to_string(command);
  }
}

// The bits are independent: 0x14 gives a break and then a parity error. Bits other than these four
// add nothing.
std::vector<std::int16_t> lineStateEvents(std::uint8_t lineState) {
  std::vector<std::int16_t> events;
  if (lineState & kLineStateBreak)
    events.push_back(kEventBreak);
  if (lineState & kLineStateFraming)
    events.push_back(kEventFrame);
  if (lineState & kLineStateOverrun)
    events.push_back(kEventOverrun);
  if (lineState & kLineStateParity)
    events.push_back(kEventRxParity);
  return events;
}

} // namespace tervane::port::rfc2217
