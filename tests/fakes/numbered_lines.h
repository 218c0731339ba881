// Numbered lines for the streams that must arrive whole and in order: every
// line starts with its number, so a piece that is lost, doubled or put out of
// place shows where it happened.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace tervane::test {

// A line's text after its number: characters of every UTF-8 length (two,
// three and four bytes) and a CR LF, for text that goes through the decoder
// and the line-break folding on its way to the screen.
inline constexpr std::string_view kEveryUtf8Length =
    " caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\r\n";

// Lines `first` to `first + count - 1`: the number in eight digits, then `rest`.
inline std::string numberedLines(std::size_t first, std::size_t count, std::string_view rest) {
  std::string lines;
  lines.reserve(count * (8 + rest.size()));
  for (std::size_t n = first; n < first + count; ++n) {
    char number[24];
    std::snprintf(number, sizeof number, "%08zu", n);
    lines += number;
    lines += rest;
  }
  return lines;
}

// The first `size` bytes of the numbered lines from 0, cut wherever `size`
// falls.
inline std::string numberedBytes(std::size_t size, std::string_view rest) {
  std::string bytes;
  bytes.reserve(size + 1024 * (8 + rest.size()));
  for (std::size_t first = 0; bytes.size() < size; first += 1024)
    bytes += numberedLines(first, 1024, rest);
  bytes.resize(size);
  return bytes;
}

} // namespace tervane::test
