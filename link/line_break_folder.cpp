#include "link/line_break_folder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/byte_words.h"

namespace tervane::link {

std::string LineBreakFolder::fold(std::string text) {
  // The folded text is never longer, so it is written over the text itself,
  // each byte moved down by the LFs dropped before it.
  const std::size_t size = text.size();
  char *data = text.data();
  std::size_t in = 0;
  std::size_t out = 0;
  if (afterCr_ && size > 0) {
    afterCr_ = false;
    if (data[0] == '\n')
      in = 1; // the LF of a CR LF pair: the CR already made the break
  }
  // One pass: eight bytes at a time while they hold no CR, then a byte at a
  // time up to the CR. Lines may be a few bytes long, too short for a search
  // per line to pay.
  while (in < size) {
    for (; in + 8 <= size; in += 8, out += 8) {
      const std::uint64_t word = bytes::loadWord(data + in);
      if (bytes::hasByte(word, '\r'))
        break;
      std::memcpy(data + out, &word, 8);
    }
    for (const std::size_t stop = std::min(size, in + 8); in < stop;) {
      const char c = data[in++];
      if (c != '\r') {
        data[out++] = c;
        continue;
      }
      data[out++] = '\n';
      if (in == size)
        afterCr_ = true;
      else if (data[in] == '\n')
        ++in;
      break;
    }
  }
  text.resize(out);
  return text;
}

} // namespace tervane::link
