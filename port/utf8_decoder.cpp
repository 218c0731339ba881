#include "port/utf8_decoder.h"

#include "common/byte_words.h"
#include "common/received_bytes.h"

namespace tervane::port {

void Utf8Decoder::refuseHeld(std::string &out) {
  for (int k = 0; k < held_; ++k)
    received::appendEscape(static_cast<unsigned char>(bytes_[k]), out);
  held_ = 0;
}

void Utf8Decoder::decode(std::string_view bytes, std::string &out) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (held_ == 0) {
      if (b < 0x80) {
        // Most text is ASCII: a run of it goes across whole.
        const std::size_t run = tervane::bytes::asciiRun(bytes.data() + i, bytes.size() - i);
        out.append(bytes.data() + i, run);
        i += run;
        continue;
      }
      ++i;
      // Lead byte: the sequence length and the range of the second byte,
      // which is where overlongs, surrogates and too-large values show.
      low_ = 0x80;
      high_ = 0xBF;
      if (b >= 0xC2 && b <= 0xDF) {
        needed_ = 2;
      } else if (b >= 0xE0 && b <= 0xEF) {
        needed_ = 3;
        if (b == 0xE0)
          low_ = 0xA0;
        else if (b == 0xED)
          high_ = 0x9F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        needed_ = 4;
        if (b == 0xF0)
          low_ = 0x90;
        else if (b == 0xF4)
          high_ = 0x8F;
      } else {
        received::appendEscape(b, out); // stray continuation byte, C0, C1, F5..FF
        continue;
      }
      bytes_[0] = static_cast<char>(b);
      held_ = 1;
      continue;
    }

    if (b < low_ || b > high_) {
      // The sequence so far is a maximal subpart: keep its bytes as they
      // were, and look at this byte again as the start of something new.
      refuseHeld(out);
      continue;
    }
    ++i;
    bytes_[held_++] = static_cast<char>(b);
    low_ = 0x80;
    high_ = 0xBF;
    if (held_ == needed_) {
      out.append(bytes_, static_cast<std::size_t>(held_));
      held_ = 0;
    }
  }
}

void Utf8Decoder::finish(std::string &out) { refuseHeld(out); }

} // namespace tervane::port
