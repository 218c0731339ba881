#include "port/net/telnet_codec.h"

#include <algorithm>
#include <cstring>

namespace tervane::port::telnet {

namespace {

// Where the run of bytes from `from` without an IAC (nor a CR, when
// `stopAtCr`) ends. Where commands are dense the runs are short, so a few
// bytes are looked at one by one before the rest goes to memchr.
std::size_t runEnd(std::string_view bytes, std::size_t from, bool stopAtCr) {
  const std::size_t quick = std::min(bytes.size(), from + 16);
  for (; from < quick; ++from) {
    const auto b = static_cast<std::uint8_t>(bytes[from]);
    if (b == kIac || (stopAtCr && b == '\r'))
      return from;
  }
  if (stopAtCr) {
    while (from < bytes.size() && static_cast<std::uint8_t>(bytes[from]) != kIac &&
           bytes[from] != '\r')
      ++from;
    return from;
  }
  const void *iac = std::memchr(bytes.data() + from, kIac, bytes.size() - from);
  return iac ? static_cast<std::size_t>(static_cast<const char *>(iac) - bytes.data())
             : bytes.size();
}

} // namespace

void TelnetDecoder::feed(std::string_view bytes, std::string &data,
                         std::vector<Command> &commands) {
  while (!bytes.empty())
    bytes.remove_prefix(feedSome(bytes, data, commands));
}

std::size_t TelnetDecoder::feedSome(std::string_view bytes, std::string &data,
                                    std::vector<Command> &commands) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char ch = bytes[i];
    const auto b = static_cast<std::uint8_t>(ch);
    switch (state_) {
    case State::Cr:
      state_ = State::Data;
      // CR NUL is a bare CR; anything else after a CR is itself.
      if (b == 0)
        break;
      [[fallthrough]];
    case State::Data:
      if (b == kIac) {
        state_ = State::Iac;
      } else if (b == '\r' && !peerBinary_) {
        data.push_back(ch);
        state_ = State::Cr;
      } else {
        // The bulk of any stream: a run of plain bytes goes in whole, and
        // the loop goes on at the byte that ends it.
        const std::size_t end = runEnd(bytes, i + 1, !peerBinary_);
        data.append(bytes.data() + i, end - i);
        i = end - 1;
      }
      break;
    case State::Iac:
      if (b == kIac) {
        data.push_back(ch);
        state_ = State::Data;
      } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
        verb_ = b;
        state_ = State::Negotiation;
      } else if (b == kSb) {
        state_ = State::SbOption;
      } else {
        state_ = State::Data; // NOP, GA, AYT, a stray SE ...: nothing to do
      }
      break;
    case State::Negotiation:
      commands.push_back(Command{verb_, b, {}});
      state_ = State::Data;
      return i + 1;
    case State::SbOption:
      sub_ = Command{kSb, b, {}};
      subTooLong_ = false;
      state_ = State::SbData;
      break;
    case State::SbData:
      if (b == kIac) {
        state_ = State::SbIac;
      } else if (sub_.payload.size() < kMaxSubnegotiation) {
        sub_.payload.push_back(ch);
      } else {
        subTooLong_ = true;
      }
      break;
    case State::SbIac:
      if (b == kIac) {
        if (sub_.payload.size() < kMaxSubnegotiation)
          sub_.payload.push_back(ch);
        else
          subTooLong_ = true;
        state_ = State::SbData;
      } else {
        // IAC SE ends it; any other command inside a subnegotiation is a
        // broken one, which ends it just the same (RFC 855 leaves it open).
        if (b == kSe && !subTooLong_)
          commands.push_back(std::move(sub_));
        sub_ = Command{};
        state_ = State::Data;
      }
      break;
    }
  }
  return bytes.size();
}

std::string telnetEscape(std::string_view bytes, bool binary) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16);
  for (const char ch : bytes) {
    out.push_back(ch);
    if (static_cast<std::uint8_t>(ch) == kIac)
      out.push_back(ch);
    else if (ch == '\r' && !binary)
      out.push_back('\0');
  }
  return out;
}

std::string negotiation(std::uint8_t verb, std::uint8_t option) {
  return std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string subnegotiation(std::uint8_t option, std::string_view payload) {
  std::string out{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(option)};
  out += telnetEscape(payload, true);
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(kSe));
  return out;
}

} // namespace tervane::port::telnet
