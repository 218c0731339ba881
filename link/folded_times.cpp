#include "link/folded_times.h"

#include <cstdint>

#include "common/byte_words.h"

namespace tervane::link {

namespace {

constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;

// The top bit of each byte of the word that equals `byte`.
std::uint64_t bytesEqual(std::uint64_t word, unsigned char byte) {
  const std::uint64_t x = word ^ (bytes::kOnes * byte);
  return ~(((x & kLow7) + kLow7) | x) & bytes::kHighBits;
}

// How many bytes have their top bit set in a word of bytesEqual's: summed
// by a multiply, as std::popcount is a call without the CPU's own.
std::size_t flagged(std::uint64_t bits) {
  return static_cast<std::size_t>(((bits >> 7) * bytes::kOnes) >> 56);
}

// The LFs in [from, to) that the folding drops: each one right after a CR,
// and one at 0 after a CR that ended the piece before. Eight bytes at a
// time: short lines make a CR LF pair every few bytes.
std::size_t countDropped(std::string_view text, bool afterCr, std::size_t from, std::size_t to) {
  std::size_t n = 0;
  if (from == 0 && to > 0) {
    n += afterCr && text[0] == '\n';
    from = 1;
  }
  std::size_t i = from;
  for (; i + 8 <= to; i += 8) {
    // The word at i, and the word one byte before it: an LF in the first
    // with a CR at the same place in the second ends a pair.
    const std::uint64_t here = bytes::loadWord(text.data() + i);
    const std::uint64_t before = bytes::loadWord(text.data() + i - 1);
    n += flagged(bytesEqual(here, '\n') & bytesEqual(before, '\r'));
  }
  for (; i < to; ++i)
    n += text[i] == '\n' && text[i - 1] == '\r';
  return n;
}

} // namespace

std::vector<port::ReadTime> foldTimes(std::string_view text, bool afterCr,
                                      std::span<const port::ReadTime> times,
                                      std::size_t foldedSize) {
  std::vector<port::ReadTime> folded;
  folded.reserve(times.size());
  std::size_t dropped = 0; // before `counted`
  std::size_t counted = 0;
  for (const port::ReadTime &t : times) {
    dropped += countDropped(text, afterCr, counted, t.offset);
    counted = t.offset;
    const std::size_t offset = t.offset - dropped;
    if (offset >= foldedSize)
      break;
    if (!folded.empty() && folded.back().offset == offset)
      folded.back().ms = t.ms; // the earlier read brought only a dropped LF
    else
      folded.push_back({offset, t.ms});
  }
  return folded;
}

} // namespace tervane::link
