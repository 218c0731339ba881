#include "port/utf8_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/received_bytes.h"

namespace tervane::port {
namespace {

const std::string R = "\xEF\xBF\xBD"; // U+FFFD, as a device may send it

// The escapes of bytes that are not UTF-8, one for each.
std::string E(std::string_view bytes) {
  std::string out;
  for (const char b : bytes)
    received::appendEscape(static_cast<unsigned char>(b), out);
  return out;
}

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
       "0123456789abcdef" + E("\xE2\x82") + "A0123456789"},
      // A broken sequence is refused as one maximal subpart, each of its
      // bytes kept, and the byte that broke it starts afresh.
      {"\xE2\x82"
       "A",
       E("\xE2\x82") + "A"},
      {"\xE2"
       "A",
       E("\xE2") + "A"},
      {"\xF0\x9F\x98"
       "x",
       E("\xF0\x9F\x98") + "x"},
      {"\xE2\x82\xE2\x82\xAC", E("\xE2\x82") + "\xE2\x82\xAC"},
      {"\xC3\xC3\xA9", E("\xC3") + "\xC3\xA9"},
      // Bytes that never start anything: each kept on its own.
      {"\x80"
       "a",
       E("\x80") + "a"},
      {"\xBF\xBF", E("\xBF\xBF")},
      {"\xC0\xAF", E("\xC0\xAF")}, // overlong '/'
      {"\xC1\xBF", E("\xC1\xBF")},
      {"\xE0\x80\xAF", E("\xE0\x80\xAF")}, // overlong, refused at the second byte
      {"\xED\xA0\x80", E("\xED\xA0\x80")}, // surrogate
      // An escape's own bytes, sent by a device, are refused too: nothing
      // received can pass for one.
      {"\xED\xB2\x80", E("\xED\xB2\x80")},
      {"\xF0\x80\x80\x80", E("\xF0\x80\x80\x80")},
      {"\xF4\x90\x80\x80", E("\xF4\x90\x80\x80")}, // above U+10FFFF
      {"\xF5\x80", E("\xF5\x80")},
      {"\xFF"
       "ok",
       E("\xFF") + "ok"},
      // The largest values that are allowed.
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      // The stream ends inside a character.
      {"ab\xE2\x82", "ab" + E("\xE2\x82")},
      {"\xF0", E("\xF0")},
  };
  for (const Decoded &c : cases) {
    SCOPED_TRACE(hex(c.in));
    for (std::size_t a = 0; a <= c.in.size(); ++a)
      for (std::size_t b = a; b <= c.in.size(); ++b)
        ASSERT_EQ(hex(decodeInPieces(c.in, a, b)), hex(c.out)) << "split at " << a << "," << b;
  }
}

// What the decoder holds shows when the stream ends: a copy finished there
// gives its bytes escaped, or nothing once the character has come out whole.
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
  EXPECT_EQ(heldAtTheEnd(d), E("\xE2\x82"));
  d.decode("\xAC", out);
  EXPECT_EQ(out, "x\xE2\x82\xAC");
  EXPECT_EQ(heldAtTheEnd(d), "");
}

// Every byte value alone is itself or its escape; and whatever comes, cut
// anywhere, the escapes put back give exactly the bytes that came.
TEST(Utf8Decoder, KeepsEveryByteOfAnyInputWhereverItIsSplit) {
  for (int b = 0; b < 256; ++b) {
    const std::string in(1, static_cast<char>(b));
    std::string out;
    Utf8Decoder d;
    d.decode(in, out);
    d.finish(out);
    EXPECT_EQ(hex(out), hex(b < 0x80 ? in : E(in))) << b;
  }
  std::mt19937 random(20);
  for (int round = 0; round < 200; ++round) {
    std::string in(1 + random() % 64, '\0');
    for (char &c : in) // mostly bytes that make or break sequences
      c = static_cast<char>(random() % 4 == 0 ? 'a' + random() % 26 : 0x80 + random() % 0x80);
    if (round % 2 == 0)
      in += "\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9";
    for (std::size_t a = 0; a <= in.size(); a += 1 + random() % 5) {
      const std::size_t b = a + random() % (in.size() - a + 1);
      ASSERT_EQ(hex(received::restoreBytes(decodeInPieces(in, a, b))), hex(in))
          << "split at " << a << "," << b;
    }
  }
}

} // namespace
} // namespace tervane::port
