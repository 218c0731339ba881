// How received bytes that the text cannot show travel inside it, from the
// decoder through the link to the incoming area, so that every byte the
// device sent can be given back.
//
// A byte b (0x80..0xFF) that is not part of valid UTF-8 becomes the code
// point U+DC00 + b, a lone low surrogate, written as the three bytes UTF-8
// would give it (ED B2 80 .. ED B3 BF). Valid UTF-8 never encodes a
// surrogate, so no byte a device sends can be mistaken for one, and a real
// U+FFFD stays EF BF BD.
//
// The line breaks are folded for the area into one "\n" each; which bytes
// ended the line goes with the text as a line-end note, U+DC01 (LF),
// U+DC02 (CR) or U+DC03 (CR LF), right after the "\n" it belongs to. It
// holds for that break and every one after it until the next note, so a
// device that always ends its lines the same way costs one note.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tervane::received {

inline constexpr unsigned char kLead = 0xED;

// The escape of byte b (0x80..0xFF).
inline void appendEscape(unsigned char b, std::string &out) {
  const char escape[3] = {static_cast<char>(kLead), static_cast<char>(0xB2 + (b >> 6 & 1)),
                          static_cast<char>(0x80 | (b & 0x3F))};
  out.append(escape, 3);
}

// The byte an escape at text[i] (three bytes from i) stands for, or -1.
inline int escapedByte(std::string_view text, std::size_t i) {
  if (i + 3 > text.size() || static_cast<unsigned char>(text[i]) != kLead)
    return -1;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  if (second != 0xB2 && second != 0xB3)
    return -1;
  return 0x80 | (second & 1) << 6 | (static_cast<unsigned char>(text[i + 2]) & 0x3F);
}

// The code point an escape stands for as UTF-16, and back.
constexpr bool isEscapedByte(char32_t cp) { return cp >= 0xDC80 && cp <= 0xDCFF; }
constexpr unsigned char byteOfEscape(char32_t cp) {
  return static_cast<unsigned char>(cp - 0xDC00);
}

// Text as UTF-16 with each escaped byte (a lone low surrogate, not the
// second half of a pair) as U+FFFD: for whatever takes only text.
inline void replaceEscapedBytes(char16_t *text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (isEscapedByte(text[i]) && (i == 0 || text[i - 1] < 0xD800 || text[i - 1] >= 0xDC00))
      text[i] = u'\uFFFD';
}

// The line ends, as their notes give them.
enum class LineEnd : unsigned char { Lf = 1, Cr = 2, CrLf = 3 };

inline void appendLineEndNote(LineEnd end, std::string &out) {
  const char note[3] = {static_cast<char>(kLead), static_cast<char>(0xB0),
                        static_cast<char>(0x80 | static_cast<unsigned char>(end))};
  out.append(note, 3);
}

// The line end a note at text[i] gives, or 0 when there is none.
inline int lineEndNote(std::string_view text, std::size_t i) {
  if (i + 3 > text.size() || static_cast<unsigned char>(text[i]) != kLead ||
      static_cast<unsigned char>(text[i + 1]) != 0xB0)
    return 0;
  const int end = static_cast<unsigned char>(text[i + 2]) - 0x80;
  return end >= 1 && end <= 3 ? end : 0;
}
constexpr bool isLineEndNote(char32_t cp) { return cp >= 0xDC01 && cp <= 0xDC03; }

// The text with every escape put back as the byte it stands for: what
// came, for a log of it.
inline std::string restoreBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t lead = text.find(static_cast<char>(kLead), i);
    if (lead == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, lead - i));
    if (const int b = escapedByte(text, lead); b >= 0) {
      out += static_cast<char>(b);
      i = lead + 3;
    } else {
      out += text[lead];
      i = lead + 1;
    }
  }
  return out;
}

} // namespace tervane::received
