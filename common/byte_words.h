// Byte scanning eight bytes at a time, for the hot loops that move received
// text: the port's receive buffer and UTF-8 decoder, the line-break folding
// and the incoming area's store. Plain C++, no Qt, so every layer can use it.
//
// A word is eight bytes loaded with memcpy (no alignment needed); the tests
// on it are the usual SWAR tricks: a byte with its top bit set is not ASCII,
// and (x - 0x01..01) & ~x & 0x80..80 is non-zero exactly when some byte of x
// is zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tervane::bytes {

inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080u;

inline std::uint64_t loadWord(const char *p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// Whether all eight bytes are ASCII (below 0x80).
inline bool allAscii(std::uint64_t word) { return (word & kHighBits) == 0; }

// Whether any of the eight bytes is `byte`.
inline bool hasByte(std::uint64_t word, unsigned char byte) {
  const std::uint64_t x = word ^ (kOnes * byte);
  return ((x - kOnes) & ~x & kHighBits) != 0;
}

// Whether any of the eight bytes is below `limit`; exact for limit at most
// 0x80 and words of ASCII bytes.
inline bool hasByteBelow(std::uint64_t word, unsigned char limit) {
  return ((word - kOnes * limit) & ~word & kHighBits) != 0;
}

// How many of the first n bytes at p are ASCII before the first that is not.
inline std::size_t asciiRun(const char *p, std::size_t n) {
  std::size_t i = 0;
  while (i + 8 <= n && allAscii(loadWord(p + i)))
    i += 8;
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80)
    ++i;
  return i;
}

} // namespace tervane::bytes
