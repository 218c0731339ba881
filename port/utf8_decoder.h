// Turns a stream of bytes, arriving in pieces, into valid UTF-8.
//
// A character whose bytes are split between two pieces is held back until it
// is complete, then comes out whole. Anything that is not UTF-8 is kept:
// each of its bytes becomes its escape (common/received_bytes.h), a lone
// surrogate no valid input can give, so that it can be shown apart and given
// back exactly. A sequence is refused as one "maximal subpart" (the longest
// start of a valid sequence, or a single byte): E2 82 41 gives the escapes of
// E2 and 82, then 'A', so a broken sequence never swallows the valid text
// after it. Overlong forms, surrogates and values above U+10FFFF are refused
// at the first byte that rules them out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tervane::port {

class Utf8Decoder {
public:
  // Appends the decoded text of `bytes` to `out`; an incomplete sequence at
  // the end is kept for the next call.
  void decode(std::string_view bytes, std::string &out);

  // Ends the stream: an incomplete sequence still held comes out escaped.
  void finish(std::string &out);

  void reset() { held_ = 0; }

private:
  void refuseHeld(std::string &out);

  char bytes_[4] = {};
  int held_ = 0;   // bytes of the current sequence seen so far
  int needed_ = 0; // its total length
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF; // range allowed for the next byte
};

} // namespace tervane::port
