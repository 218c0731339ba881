#include "link/line_break_folder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/byte_words.h"

namespace tervane::link {

void LineBreakFolder::noteIfChanged(LineEnd end, std::size_t at) {
  if (end == kind_)
    return;
  kind_ = end;
  notes_.emplace_back(at, end);
}

std::size_t LineBreakFolder::foldDown(char *data, std::size_t &from, std::size_t end,
                                      std::size_t size, std::size_t out) {
  std::size_t in = from; // a local, which the writes through data cannot change
  // The folded text is never longer, so it is written over the text itself,
  // each byte moved down by the LFs dropped before it; the few notes go in
  // afterwards.
  if (afterCr_ && in < end) {
    afterCr_ = false;
    if (data[in] == '\n') {
      ++in; // the LF of a CR LF pair: the CR already made the break
      noteIfChanged(LineEnd::CrLf, out);
    }
  }
  // One break, the CR or LF at data[in]: written as its "\n", noted where
  // its kind differs from the one before.
  const auto breakHere = [&]() __attribute__((always_inline)) {
    const char c = data[in++];
    data[out++] = '\n';
    if (c == '\n') {
      noteIfChanged(LineEnd::Lf, out);
    } else if (in == size) {
      afterCr_ = true; // a lone CR until an LF starts the next piece
      noteIfChanged(LineEnd::Cr, out);
    } else if (data[in] == '\n') {
      ++in;
      noteIfChanged(LineEnd::CrLf, out);
    } else {
      noteIfChanged(LineEnd::Cr, out);
    }
  };
#ifdef __SSE2__
  // One pass, sixteen bytes at a time where the CPU has SSE2 (every x86-64):
  // a block with no CR (nor an LF, when a lone LF would be a change of kind)
  // is copied down whole; in one that holds some, the bytes up to the first
  // are, and the pass goes on after that break. Lines may be a few bytes
  // long, too short for a search per line to pay.
  const __m128i cr = _mm_set1_epi8('\r');
  // Compared with CR twice where an LF does not stop the copy; made anew
  // only after a break, the one place the kind changes.
  const auto stopsFor = [this] { return _mm_set1_epi8(kind_ != LineEnd::Lf ? '\n' : '\r'); };
  __m128i stops = stopsFor();
  while (in + 16 <= end) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + in));
    const int hits =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, stops)));
    if (hits == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(data + out), block);
      in += 16;
      out += 16;
      continue;
    }
    // The bytes before the break are moved down: the whole block where it
    // lands clear of the bytes not read yet, else only those bytes (none
    // when nothing was dropped yet).
    const auto first = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    if (in - out >= 16)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(data + out), block);
    else if (in != out)
      std::memmove(data + out, data + in, first);
    in += first;
    out += first;
    breakHere();
    stops = stopsFor();
  }
#endif
  // The rest (all of it without SSE2) eight bytes at a time while they hold
  // no break that stops the copy, then a byte at a time up to one.
  while (in < end) {
    const bool lfStops = kind_ != LineEnd::Lf;
    for (; in + 8 <= end; in += 8, out += 8) {
      const std::uint64_t word = bytes::loadWord(data + in);
      if (bytes::hasByte(word, '\r') || (lfStops && bytes::hasByte(word, '\n')))
        break;
      std::memcpy(data + out, &word, 8);
    }
    for (const std::size_t stop = std::min(end, in + 8); in < stop;) {
      const char c = data[in];
      if (c == '\r' || (c == '\n' && lfStops)) {
        breakHere();
        break;
      }
      data[out++] = c;
      ++in;
    }
  }
  from = in;
  return out;
}

std::string LineBreakFolder::fold(std::string text) {
  std::vector<port::ReadTime> none;
  return foldTimed(std::move(text), {}, none);
}

std::string LineBreakFolder::foldTimed(std::string text, std::span<const port::ReadTime> reads,
                                       std::vector<port::ReadTime> &shown) {
  // Folded a read at a time, each read's bytes down onto the end of the
  // folded text before it (the state carries from one piece to the next, so
  // the text is the same), which tells where each read's bytes start in the
  // folded text: after the notes of the reads before. A read that folds to
  // nothing (the LF of a CR LF, or only its line-end note) has no byte of
  // its own to time.
  notes_.clear();
  shown.clear();
  shown.reserve(reads.size());
  char *data = text.data();
  std::size_t out = 0;
  std::size_t next = 0; // the first time not yet used
  for (std::size_t from = 0; from < text.size();) {
    // The last read starting at or before `from` brought this piece.
    bool timed = false;
    std::int64_t ms = 0;
    for (; next < reads.size() && reads[next].offset <= from; ++next) {
      timed = true;
      ms = reads[next].ms;
    }
    const std::size_t to =
        next < reads.size() ? std::min(reads[next].offset, text.size()) : text.size();
    const std::size_t at = out;
    const std::size_t notesBefore = notes_.size();
    // A CR that ends the read takes the LF that starts the next one, as
    // one CR LF: the LF is not shown, so the next read starts after it.
    out = foldDown(data, from, to, text.size(), out);
    if (timed && out > at)
      shown.push_back({at + 3 * notesBefore, ms});
  }
  text.resize(out);
  if (notes_.empty())
    return text;
  std::string noted;
  noted.reserve(out + 3 * notes_.size());
  std::size_t put = 0;
  for (const auto &[at, end] : notes_) {
    noted.append(text, put, at - put);
    received::appendLineEndNote(end, noted);
    put = at;
  }
  noted.append(text, put, std::string::npos);
  return noted;
}

} // namespace tervane::link
