/*
 * Converts between the settings text and LineSettings, and range-checks the handshaking code.
 * Parsing splits the text at its commas, then checks the fields from left to right and stops at
 * the first bad one, so an error names that field alone. What formatLineSettings writes for a
 * parsed value parses back to the same value.
 */
#include "port/line_settings.h"

#include <cerrno>
#include <charconv>
#include <optional>
#include <vector>

namespace tervane::port {

namespace {

// The views point into `text` and must not outlive it. Empty fields are kept: "9600,N,8," gives
// four, so it fails on its stop bits and not on the count.
std::vector<std::string_view> splitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

// Digits only: from_chars alone would also take a sign or stop early.
std::optional<std::uint32_t> parseUnsigned(std::string_view field) {
  if (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // With digits alone let through, what fails here is overflow: 4294967295 is accepted, 4294967296
  // is not.
  if (ec != std::errc{} || end != field.data() + field.size())
    return std::nullopt;
  return value;
}

std::optional<Parity> parseParity(std::string_view field) {
  if (field.size() != 1)
    return std::nullopt;
  switch (field[0]) {
  case 'N':
  case 'n':
    return Parity::None;
  case 'E':
  case 'e':
    return Parity::Even;
  case 'O':
  case 'o':
    return Parity::Odd;
  case 'M':
  case 'm':
    return Parity::Mark;
  case 'S':
  case 's':
    return Parity::Space;
  default:
    return std::nullopt;
  }
}

// The spelling must match exactly, so "1.0" or a "2" with a space before it is refused.
std::optional<StopBits> parseStopBits(std::string_view field) {
  if (field == "1")
    return StopBits::One;
  if (field == "1.5")
    return StopBits::OneAndHalf;
  if (field == "2")
    return StopBits::Two;
  return std::nullopt;
}

PortError malformed(std::string_view text, const std::string &what) {
  return PortError{EINVAL, "Invalid port settings \"" + std::string(text) + "\": " + what +
                               " (expected baud,parity,data bits,stop bits, e.g. 9600,N,8,1)"};
}

} // namespace

Result<LineSettings> parseLineSettings(std::string_view text) {
  const std::vector<std::string_view> fields = splitFields(text);
  if (fields.size() != 4)
    return malformed(text, "it needs four fields separated by commas");

  LineSettings settings;
  const std::optional<std::uint32_t> baud = parseUnsigned(fields[0]);
  // The test for a missing value comes first, as reading an empty optional is undefined.
  if (!baud || *baud == 0)
    return malformed(text, "the baud rate must be a positive whole number");
  settings.baud = *baud;

  const std::optional<Parity> parity = parseParity(fields[1]);
  if (!parity)
    return malformed(text, "the parity must be one of N, E, O, M, S");
  settings.parity = *parity;

  const std::optional<std::uint32_t> dataBits = parseUnsigned(fields[2]);
  // Leading zeros pass, so "08" is 8. The range check also keeps the cast to int below from
  // changing the value.
  if (!dataBits || *dataBits < 4 || *dataBits > 8)
    return malformed(text, "the data bits must be 4 to 8");
  settings.dataBits = static_cast<int>(*dataBits);

  const std::optional<StopBits> stopBits = parseStopBits(fields[3]);
  if (!stopBits)
    return malformed(text, "the stop bits must be 1, 1.5 or 2");
  settings.stopBits = *stopBits;

  return settings;
}

std::string formatLineSettings(const LineSettings &settings) {
  std::string text = std::to_string(settings.baud);
  text += ',';
  // Each enumerator's value is its own letter, so the cast gives the text; renumbering Parity
  // would change what is written here.
  text += static_cast<char>(settings.parity);
  text += ',';
  text += std::to_string(settings.dataBits);
  switch (settings.stopBits) {
  case StopBits::One:
    text += ",1";
    break;
  case StopBits::OneAndHalf:
    text += ",1.5";
    break;
  case StopBits::Two:
    text += ",2";
    break;
  }
  return text;
}

Status checkHandshaking(std::int32_t handshaking) {
  // One range check is enough because the codes run from 0 to 3 without a gap; negative codes fail
  // it too.
  if (handshaking < kHandshakeNone || handshaking > kHandshakeBoth)
    return PortError{EINVAL, "Handshaking " + std::to_string(handshaking) +
                                 " does not exist; use 0 (none), 1 (XON/XOFF), 2 (RTS/CTS) or 3 "
                                 "(both)"};
  return Ok{};
}

} // namespace tervane::port
