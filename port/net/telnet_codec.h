// The Telnet layer of a network serial port (RFC 854, 855, 856): line bytes
// out of the byte stream a server sends, and line bytes made safe to send.
//
// TelnetDecoder keeps its state across calls to feed(), so a command or a
// subnegotiation split over any number of reads comes out whole. Data bytes
// are appended to the caller's string; IAC IAC is one 0xFF; option
// negotiation (WILL, WONT, DO, DONT with their option) and subnegotiations
// (IAC SB option ... IAC SE) are handed back as commands for the session to
// answer; every other Telnet command (NOP, GA, AYT, ...) is dropped, as it
// means nothing on a serial line. While the peer does not send in binary
// mode, CR NUL is a bare CR, as RFC 854 stuffs it.
//
// A subnegotiation longer than kMaxSubnegotiation is dropped whole, so a
// server cannot make the decoder keep an unbounded amount.
//
// telnetEscape doubles every 0xFF and, when not sending in binary mode,
// turns a CR into CR NUL (a CR LF then arrives as CR NUL LF, which the other
// end reads as CR LF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tervane::port::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kOptionBinary = 0;
inline constexpr std::uint8_t kOptionEcho = 1;
inline constexpr std::uint8_t kOptionSuppressGoAhead = 3;
inline constexpr std::uint8_t kOptionComPort = 44; // RFC 2217

inline constexpr std::size_t kMaxSubnegotiation = 256;

struct Command {
  // kWill, kWont, kDo, kDont, or kSb for a subnegotiation.
  std::uint8_t verb = 0;
  std::uint8_t option = 0;
  std::string payload; // subnegotiation only, unescaped

  friend bool operator==(const Command &, const Command &) = default;
};

class TelnetDecoder {
public:
  // Whether the peer sends in binary mode (no CR NUL stuffing to undo).
  void setPeerBinary(bool binary) { peerBinary_ = binary; }

  // All of `bytes` at once, for a reader that sets the peer's mode itself:
  // the tests' server and the benchmark's, and the reference that feedSome is
  // checked against. The session uses feedSome.
  void feed(std::string_view bytes, std::string &data, std::vector<Command> &commands);
  // As feed, but stops right after an option negotiation (which may change
  // the peer's mode for the bytes after it); returns how many bytes it took.
  std::size_t feedSome(std::string_view bytes, std::string &data, std::vector<Command> &commands);

private:
  enum class State { Data, Cr, Iac, Negotiation, SbOption, SbData, SbIac };

  State state_ = State::Data;
  bool peerBinary_ = false;
  std::uint8_t verb_ = 0;
  Command sub_;
  bool subTooLong_ = false;
};

std::string telnetEscape(std::string_view bytes, bool binary);

// The bytes of IAC verb option.
std::string negotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB option payload IAC SE, with 0xFF in the payload doubled.
std::string subnegotiation(std::uint8_t option, std::string_view payload);

} // namespace tervane::port::telnet
