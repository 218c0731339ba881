#include "link/folded_times.h"

#include <cstring>

namespace tervane::link {

std::vector<port::ReadTime> foldTimes(std::string_view text, bool afterCr,
                                      std::span<const port::ReadTime> times,
                                      std::size_t foldedSize) {
  std::vector<port::ReadTime> folded;
  folded.reserve(times.size());
  // The LFs the folding drops: one at the start after a CR that ended the
  // piece before, and the LF of each CR LF pair.
  const auto findDrop = [&](std::size_t from) -> std::size_t {
    if (from == 0 && afterCr && !text.empty() && text[0] == '\n')
      return 0;
    // A CR just before `from` may pair with the LF at it.
    std::size_t at = from == 0 ? 0 : from - 1;
    while (at + 1 < text.size()) {
      const void *cr = std::memchr(text.data() + at, '\r', text.size() - 1 - at);
      if (!cr)
        break;
      at = static_cast<std::size_t>(static_cast<const char *>(cr) - text.data());
      if (text[at + 1] == '\n')
        return at + 1;
      ++at;
    }
    return text.size();
  };
  std::size_t dropped = 0; // before nextDrop
  std::size_t nextDrop = findDrop(0);
  for (const port::ReadTime &t : times) {
    while (nextDrop < t.offset) {
      ++dropped;
      nextDrop = findDrop(nextDrop + 1);
    }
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
