#include "link/line_break_folder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/byte_words.h"

namespace tervane::link {

void LineBreakFolder::noteIfChanged(LineEnd end, std::size_t at) {
  if (end == kind_)
    return;
  kind_ = end;
  notes_.emplace_back(at, end);
}

std::string LineBreakFolder::fold(std::string text) {
  // The folded text is never longer, so it is written over the text itself,
  // each byte moved down by the LFs dropped before it; the few notes go in
  // afterwards.
  notes_.clear();
  const std::size_t size = text.size();
  char *data = text.data();
  std::size_t in = 0;
  std::size_t out = 0;
  if (afterCr_ && size > 0) {
    afterCr_ = false;
    if (data[0] == '\n') {
      in = 1; // the LF of a CR LF pair: the CR already made the break
      noteIfChanged(LineEnd::CrLf, 0);
    }
  }
  // One pass: eight bytes at a time while they hold no CR (nor an LF, when
  // a lone LF would be a change of kind), then a byte at a time up to the
  // break. Lines may be a few bytes long, too short for a search per line
  // to pay.
  while (in < size) {
    const bool lfStops = kind_ != LineEnd::Lf;
    for (; in + 8 <= size; in += 8, out += 8) {
      const std::uint64_t word = bytes::loadWord(data + in);
      if (bytes::hasByte(word, '\r') || (lfStops && bytes::hasByte(word, '\n')))
        break;
      std::memcpy(data + out, &word, 8);
    }
    for (const std::size_t stop = std::min(size, in + 8); in < stop;) {
      const char c = data[in++];
      if (c == '\n') {
        data[out++] = c;
        if (lfStops) {
          noteIfChanged(LineEnd::Lf, out);
          break;
        }
        continue;
      }
      if (c != '\r') {
        data[out++] = c;
        continue;
      }
      data[out++] = '\n';
      if (in == size) {
        afterCr_ = true; // a lone CR until an LF starts the next piece
        noteIfChanged(LineEnd::Cr, out);
      } else if (data[in] == '\n') {
        ++in;
        noteIfChanged(LineEnd::CrLf, out);
      } else {
        noteIfChanged(LineEnd::Cr, out);
      }
      break;
    }
  }
  text.resize(out);
  if (notes_.empty())
    return text;
  std::string noted;
  noted.reserve(out + 3 * notes_.size());
  std::size_t from = 0;
  for (const auto &[at, end] : notes_) {
    noted.append(text, from, at - from);
    received::appendLineEndNote(end, noted);
    from = at;
  }
  noted.append(text, from, std::string::npos);
  return noted;
}

} // namespace tervane::link
