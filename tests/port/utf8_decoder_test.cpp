#include "port/utf8_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace tervane::port {
namespace {

const std::string R = "\xEF\xBF\xBD"; // U+FFFD

struct Decoded {
  std::string in;
  std::string out; // after the end of the stream
};

std::string decodeInPieces(const std::string &in, std::size_t split1, std::size_t split2) {
  Utf8Decoder d;
  std::string out;
  d.decode(std::string_view(in).substr(0, split1), out);
  d.decode(std::string_view(in).substr(split1, split2 - split1), out);
  d.decode(std::string_view(in).substr(split2), out);
  d.finish(out);
  return out;
}

std::string hex(const std::string &s) {
  std::string h;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    static const char digits[] = "0123456789ABCDEF";
    h += digits[c >> 4];
    h += digits[c & 15];
    h += ' ';
  }
  return h;
}

// Every input is cut in up to three pieces at every pair of offsets: the
// result never depends on where the reads ended.
TEST(Utf8Decoder, GivesTheSameTextWhereverTheInputIsSplit) {
  const Decoded cases[] = {
      {"plain ASCII\r\n", "plain ASCII\r\n"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
      {"\xEF\xBF\xBD", R},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      // Runs of ASCII longer than a word around other characters.
      {"a line of ASCII\xC3\xA9then more of it\xE2\x82\xAC",
       "a line of ASCII\xC3\xA9then more of it\xE2\x82\xAC"},
      {"0123456789abcdef\xE2\x82"
       "A0123456789",
       "0123456789abcdef" + R + "A0123456789"},
      // A broken sequence is replaced as one maximal subpart and the byte
      // that broke it starts afresh.
      {"\xE2\x82"
       "A",
       R + "A"},
      {"\xE2"
       "A",
       R + "A"},
      {"\xF0\x9F\x98"
       "x",
       R + "x"},
      {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},
      {"\xC3\xC3\xA9", R + "\xC3\xA9"},
      // Bytes that never start anything: one replacement each.
      {"\x80"
       "a",
       R + "a"},
      {"\xBF\xBF", R + R},
      {"\xC0\xAF", R + R}, // overlong '/'
      {"\xC1\xBF", R + R},
      {"\xE0\x80\xAF", R + R + R}, // overlong, refused at the second byte
      {"\xED\xA0\x80", R + R + R}, // surrogate
      {"\xF0\x80\x80\x80", R + R + R + R},
      {"\xF4\x90\x80\x80", R + R + R + R}, // above U+10FFFF
      {"\xF5\x80", R + R},
      {"\xFF"
       "ok",
       R + "ok"},
      // The largest values that are allowed.
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      // The stream ends inside a character.
      {"ab\xE2\x82", "ab" + R},
      {"\xF0", R},
  };
  for (const Decoded &c : cases) {
    SCOPED_TRACE(hex(c.in));
    for (std::size_t a = 0; a <= c.in.size(); ++a)
      for (std::size_t b = a; b <= c.in.size(); ++b)
        ASSERT_EQ(hex(decodeInPieces(c.in, a, b)), hex(c.out)) << "split at " << a << "," << b;
  }
}

// What the decoder holds shows when the stream ends: a copy finished there
// gives U+FFFD for it, or nothing once the character has come out whole.
std::string heldAtTheEnd(Utf8Decoder d) {
  std::string tail;
  d.finish(tail);
  return tail;
}

TEST(Utf8Decoder, HoldsAnIncompleteCharacterUntilItsLastByte) {
  Utf8Decoder d;
  std::string out;
  d.decode("x\xE2\x82", out);
  EXPECT_EQ(out, "x");
  EXPECT_EQ(heldAtTheEnd(d), "\xEF\xBF\xBD");
  d.decode("\xAC", out);
  EXPECT_EQ(out, "x\xE2\x82\xAC");
  EXPECT_EQ(heldAtTheEnd(d), "");
}

} // namespace
} // namespace tervane::port
