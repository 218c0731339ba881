/*
 * Runs hand-built Telnet streams through TelnetDecoder and checks the data and commands that come
 * out, then checks the bytes that telnetEscape, subnegotiation and negotiation build. The decoder
 * carries its state from one call to the next, so a sequence cut at any byte must be finished by a
 * later feed. Whether the peer sends binary is set from outside with setPeerBinary, and it decides
 * if a NUL after a CR is dropped. The escaper's output is also decoded again, so both sides must
 * agree in either mode.
 */
#include "port/net/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tervane::port::telnet {
namespace {

// Takes ints so that 255 can stand in a braced list, which would be a narrowing error for a signed
// char. Zeros are kept as well, where a plain string literal would end at the first one.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (const int v : values)
    s.push_back(static_cast<char>(v));
  return s;
}

struct Decoded {
  std::string data;
  std::vector<Command> commands;
};

// One decoder takes all the pieces, since a fresh one for each would lose what the last piece left
// unfinished. The cuts are ascending offsets: {2} gives the bytes before offset 2 and then the
// rest, and an empty list feeds the stream in one go.
Decoded decodeInPieces(std::string_view stream, const std::vector<std::size_t> &cuts,
                       bool peerBinary) {
  TelnetDecoder decoder;
  decoder.setPeerBinary(peerBinary);
  Decoded out;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    decoder.feed(stream.substr(from, cut - from), out.data, out.commands);
    from = cut;
  }
  decoder.feed(stream.substr(from), out.data, out.commands);
  return out;
}

// Every case is decoded whole, split at every offset, and byte by byte; all
// must give the same data and commands.
TEST(TelnetDecoder, GivesTheSameWhereverTheStreamIsSplit) {
  struct Case {
    const char *name;
    std::string stream;
    bool peerBinary;
    std::string data;
    std::vector<Command> commands;
  };
  std::string everyByte;
  for (int b = 0; b < 256; ++b)
    everyByte.push_back(static_cast<char>(b));
  std::string everyByteEscaped;
  for (int b = 0; b < 256; ++b) {
    everyByteEscaped.push_back(static_cast<char>(b));
    if (b == 255)
      everyByteEscaped.push_back(static_cast<char>(b));
  }
  const std::string longPayload(kMaxSubnegotiation + 1, 'x');
  const Case cases[] = {
      {"plain text", "hello\r\n", true, "hello\r\n", {}},
      {"doubled IAC is one 0xFF", bytes({'a', 255, 255, 'b'}), true, bytes({'a', 255, 'b'}), {}},
      {"every byte value", everyByteEscaped, true, everyByte, {}},
      {"negotiation between data",
       "x" + bytes({255, kWill, 3, 255, kDo, 0}) + "y",
       true,
       "xy",
       {{kWill, 3, {}}, {kDo, 0, {}}}},
      {"subnegotiation with a doubled IAC in it",
       bytes({'a', 255, kSb, 44, 101, 0, 255, 255, 0, 0, 255, kSe, 'b'}),
       true,
       "ab",
       {{kSb, 44, bytes({101, 0, 255, 0, 0})}}},
      {"other commands are dropped",
       bytes({'a', 255, 241, 'b', 255, 249, 255, kSe, 'c'}),
       true,
       "abc",
       {}},
      {"a subnegotiation too long is dropped whole",
       bytes({255, kSb, 44}) + longPayload + bytes({255, kSe}) + "z" +
           bytes({255, kSb, 44, 106, 8, 255, kSe}),
       true,
       "z",
       {{kSb, 44, bytes({106, 8})}}},
      {"CR NUL is a bare CR unless the peer sends binary",
       bytes({'a', '\r', 0, 'b', '\r', '\n'}),
       false,
       "a\rb\r\n",
       {}},
      {"in binary mode CR NUL stays",
       bytes({'a', '\r', 0, 'b'}),
       true,
       bytes({'a', '\r', 0, 'b'}),
       {}},
      {"CR then IAC in text mode",
       bytes({'\r', 255, 255, '\r', '\r', 0}),
       false,
       bytes({'\r', 255, '\r', '\r'}),
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The one empty list is the uncut run. A stream of 7 bytes, such as "hello\r\n", gets that
    // run, 6 runs with a single cut and one run with all 6 cuts.
    std::vector<std::vector<std::size_t>> splits = {{}};
    for (std::size_t at = 1; at < c.stream.size(); ++at)
      splits.push_back({at});
    std::vector<std::size_t> each;
    for (std::size_t at = 1; at < c.stream.size(); ++at)
      each.push_back(at);
    splits.push_back(each);
    for (const auto &cuts : splits) {
      SCOPED_TRACE(cuts.size() == 1 ? "split at " + std::to_string(cuts[0])
                                    : std::to_string(cuts.size()) + " cuts");
      const Decoded got = decodeInPieces(c.stream, cuts, c.peerBinary);
      EXPECT_EQ(got.data, c.data);
      EXPECT_EQ(got.commands, c.commands);
    }
  }
}

// The bytes after WILL BINARY are read in binary mode, even in the same read.
TEST(TelnetDecoder, StopsAfterANegotiationSoTheModeCanChangeForTheBytesAfterIt) {
  const std::string stream = bytes({'a', '\r', 0, 255, kWill, 0, 'b', '\r', 0, 'c'});
  TelnetDecoder decoder;
  std::string data;
  std::vector<Command> commands;
  // Six bytes are used: a, CR, NUL and the three of IAC WILL 0. The NUL is gone from the data
  // because text mode still held when it was read.
  EXPECT_EQ(decoder.feedSome(stream, data, commands), 6u);
  EXPECT_EQ(data, "a\r");
  EXPECT_EQ(commands, (std::vector<Command>{{kWill, 0, {}}}));
  decoder.setPeerBinary(true);
  // Both outputs are appended to, so data now holds the two halves: the first NUL dropped, the
  // second kept.
  EXPECT_EQ(decoder.feedSome(std::string_view(stream).substr(6), data, commands), 4u);
  EXPECT_EQ(data, bytes({'a', '\r', 'b', '\r', 0, 'c'}));
}

TEST(TelnetEscape, DoublesIacAndStuffsCrOutsideBinaryMode) {
  EXPECT_EQ(telnetEscape(bytes({'a', 255, 'b'}), true), bytes({'a', 255, 255, 'b'}));
  EXPECT_EQ(telnetEscape("a\r\nb\r", true), "a\r\nb\r");
  // Outside binary mode a CR gets its NUL even before a LF; the decoder drops that NUL, which
  // gives CR LF again.
  EXPECT_EQ(telnetEscape("a\r\nb\r", false), bytes({'a', '\r', 0, '\n', 'b', '\r', 0}));
  EXPECT_EQ(subnegotiation(44, bytes({1, 0, 0, 255, 0})),
            bytes({255, kSb, 44, 1, 0, 0, 255, 255, 0, 255, kSe}));
  EXPECT_EQ(negotiation(kWill, 44), bytes({255, kWill, 44}));

  // What one side escapes the other decodes back, every byte value, in either mode.
  std::string all;
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  for (const bool binary : {true, false}) {
    TelnetDecoder decoder;
    decoder.setPeerBinary(binary);
    std::string data;
    std::vector<Command> commands;
    // The text goes in twice so that the 255 ending the first copy is followed by more data, here
    // a 0, and not just by the end of the stream.
    decoder.feed(telnetEscape(all + all, binary), data, commands);
    EXPECT_EQ(data, all + all) << "binary " << binary;
    EXPECT_TRUE(commands.empty());
  }
}

} // namespace
} // namespace tervane::port::telnet
