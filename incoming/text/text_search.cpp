#include "incoming/text/text_search.h"

#include <QChar>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tervane::incoming {

namespace {

using Clock = std::chrono::steady_clock;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// UTF-16 units of whole characters in UTF-8 bytes: one for each character,
// two for one of four bytes.
std::int64_t unitsOf(std::string_view bytes) {
  std::int64_t units = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: as signed bytes, a continuation is below -64
  // and the lead of four bytes is from -16 to -1.
  const __m128i notContinuation = _mm_set1_epi8(-65);
  const __m128i fourLead = _mm_set1_epi8(-17);
  const __m128i zero = _mm_setzero_si128();
  while (bytes.size() >= 16) {
    __m128i counts = zero; // per lane, at most 2 a round: 127 rounds fit a byte
    std::size_t rounds = std::min<std::size_t>(bytes.size() / 16, 127);
    for (std::size_t r = 0; r < rounds; ++r) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data() + 16 * r));
      counts = _mm_sub_epi8(counts, _mm_cmpgt_epi8(v, notContinuation));
      counts =
          _mm_sub_epi8(counts, _mm_and_si128(_mm_cmpgt_epi8(v, fourLead), _mm_cmplt_epi8(v, zero)));
    }
    const __m128i sums = _mm_sad_epu8(counts, zero);
    units += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    bytes.remove_prefix(16 * rounds);
  }
#endif
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    units += (isContinuation(b) ? 0 : 1) + (b >= 0xF0 ? 1 : 0);
  }
  return units;
}

// Where `want` UTF-16 units of `bytes` (whole characters) have gone by,
// rounded down to a character: the byte, and the units before it. Counted
// a stretch at a time, then a character at a time.
std::size_t byteAtUnits(std::string_view bytes, std::int64_t want, std::int64_t &units) {
  constexpr std::size_t kStretch = 64;
  std::size_t i = 0;
  units = 0;
  for (; i + kStretch <= bytes.size(); i += kStretch) {
    // Every character beginning in the stretch ends at or before `want`.
    const std::int64_t n = unitsOf(bytes.substr(i, kStretch));
    if (units + n > want)
      break;
    units += n;
  }
  while (i < bytes.size() && isContinuation(static_cast<unsigned char>(bytes[i])))
    ++i; // the rest of a character counted in the last stretch
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const std::int64_t w = b >= 0xF0 ? 2 : 1;
    if (units + w > want)
      break;
    units += w;
    i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  }
  return i;
}

// The code point at p (before end), and its length in bytes; 0 when the
// bytes run out first. The store holds no malformed UTF-8.
char32_t decodeAt(const char *p, const char *end, std::size_t &length) {
  const auto b = static_cast<unsigned char>(*p);
  length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (static_cast<std::size_t>(end - p) < length) {
    length = 0;
    return 0;
  }
  if (length == 1)
    return b;
  char32_t cp = b & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
  return cp;
}

char32_t fold(char32_t cp) { return QChar::toCaseFolded(cp); }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

} // namespace

void TextSearch::start(std::u16string_view query, bool matchCase, std::int64_t from, bool forward) {
  const QString q = QString::fromUtf16(query.data(), static_cast<qsizetype>(query.size()));
  const QByteArray utf8 = q.toUtf8();
  needle_.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  matchCase_ = matchCase;
  const bool ascii = std::all_of(needle_.begin(), needle_.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bytewise_ = matchCase || ascii;
  folded_.clear();
  if (bytewise_) {
    if (!matchCase)
      for (char &c : needle_)
        if (c >= 'A' && c <= 'Z')
          c = static_cast<char>(c - 'A' + 'a');
    reach_ = needle_.size();
  } else {
    for (const char32_t cp : q.toUcs4())
      folded_.push_back(fold(cp));
    // A character of the text is at most four bytes, whatever it folds to.
    reach_ = 4 * folded_.size();
  }
  forward_ = forward;
  wrapped_ = false;
  origin_ = snap(std::clamp<std::int64_t>(from, 0, store_->size()));
  cursor_ = origin_;
  done_ = 0;
  state_ = needle_.empty() ? State::Idle : State::Running;
}

double TextSearch::progress() const {
  const std::int64_t size = store_->size();
  if (state_ == State::NotFound || size == 0)
    return 1.0;
  return std::min(1.0, static_cast<double>(done_) / static_cast<double>(size));
}

TextSearch::State TextSearch::step(std::chrono::microseconds budget) {
  if (state_ != State::Running)
    return state_;
  const Clock::time_point until = Clock::now() + budget;
  const std::int64_t size = store_->size();
  cursor_ = std::min(cursor_, size);
  origin_ = std::min(origin_, size);
  for (;;) {
    // The first round runs from the origin to the end (or the start), the
    // second from the other end back to the origin.
    std::int64_t from = 0, to = 0;
    if (forward_) {
      from = cursor_;
      to = wrapped_ ? origin_ : size;
    } else {
      from = wrapped_ ? origin_ : 0;
      to = cursor_;
    }
    if (searchSpan(from, to, until))
      return state_;
    if (forward_ ? cursor_ < to : cursor_ > from)
      return state_; // out of time
    if (wrapped_) {
      state_ = State::NotFound;
      return state_;
    }
    wrapped_ = true;
    cursor_ = forward_ ? 0 : size;
  }
}

bool TextSearch::searchSpan(std::int64_t from, std::int64_t to, Clock::time_point until) {
  bool first = true;
  while (forward_ ? cursor_ < to : cursor_ > from) {
    // At least one chunk a step, so a search always moves on.
    if (!first && Clock::now() >= until)
      return false;
    first = false;
    std::size_t k = 0, fromByte = 0, toByte = 0;
    if (forward_) {
      k = store_->chunkOf(cursor_);
      fromByte = byteIn(k, cursor_);
      toByte = byteIn(k, to);
    } else {
      k = store_->chunkOf(cursor_ - 1);
      fromByte = byteIn(k, from);
      toByte = byteIn(k, cursor_);
    }
    ByteMatch m{};
    const bool found = findInChunk(k, fromByte, toByte, forward_, m);
    const TextStore::ChunkText chunk = store_->scanChunk(k);
    const std::int64_t next =
        forward_ ? std::min(chunk.start + chunk.units, to) : std::max(chunk.start, from);
    if (found) {
      matchStart_ = positionOf(k, m.byte);
      std::string_view rest = store_->scanChunk(k).bytes.substr(m.byte);
      std::int64_t units = unitsOf(rest.substr(0, m.length));
      if (m.length > rest.size())
        units += unitsOf(headAfter(k, m.length - rest.size()));
      matchEnd_ = matchStart_ + units;
      state_ = State::Found;
      return true;
    }
    done_ += forward_ ? next - cursor_ : cursor_ - next;
    cursor_ = next;
  }
  return false;
}

std::size_t TextSearch::byteIn(std::size_t k, std::int64_t pos) const {
  const TextStore::ChunkText chunk = store_->scanChunk(k);
  if (pos <= chunk.start)
    return 0;
  if (pos >= chunk.start + chunk.units)
    return chunk.bytes.size();
  if (static_cast<std::size_t>(chunk.units) == chunk.bytes.size())
    return static_cast<std::size_t>(pos - chunk.start); // ASCII: a unit a byte
  // Counted in the bytes at hand rather than looked up by the store, which
  // would thaw the chunk for it.
  std::int64_t units = 0;
  return byteAtUnits(chunk.bytes, pos - chunk.start, units);
}

std::int64_t TextSearch::snap(std::int64_t pos) const {
  if (pos <= 0 || pos >= store_->size())
    return pos;
  // Counted in the scanned bytes: the store's own lookup would thaw the
  // chunk. In ASCII every position is a character's.
  const TextStore::ChunkText chunk = store_->scanChunk(store_->chunkOf(pos));
  if (static_cast<std::size_t>(chunk.units) == chunk.bytes.size())
    return pos;
  std::int64_t units = 0;
  byteAtUnits(chunk.bytes, pos - chunk.start, units);
  return chunk.start + units;
}

std::int64_t TextSearch::positionOf(std::size_t k, std::size_t byte) const {
  const TextStore::ChunkText chunk = store_->scanChunk(k);
  if (static_cast<std::size_t>(chunk.units) == chunk.bytes.size())
    return chunk.start + static_cast<std::int64_t>(byte);
  return chunk.start + unitsOf(chunk.bytes.substr(0, byte));
}

std::string TextSearch::headAfter(std::size_t k, std::size_t n) const {
  std::string out;
  for (std::size_t j = k + 1; j < store_->chunkCount() && out.size() < n; ++j)
    out += store_->scanChunk(j).bytes.substr(0, n - out.size());
  return out;
}

bool TextSearch::findInChunk(std::size_t k, std::size_t fromByte, std::size_t toByte, bool first,
                             ByteMatch &match) const {
  if (fromByte >= toByte)
    return false;
  // The chunk's bytes, read anew each time: reading the chunks after it
  // (headAfter) may let its unpacked copy go.
  const auto bytes = [&] { return store_->scanChunk(k).bytes; };
  const std::size_t size = bytes().size();
  // Matches beginning before `split` end inside the chunk; those after it
  // may run on into the next ones, and are looked for in the chunk's last
  // bytes joined to the first bytes after it.
  const std::size_t split = size >= reach_ ? size - reach_ + 1 : 0;
  const auto inner = [&](ByteMatch &m) {
    return findIn(bytes(), fromByte, std::min(toByte, split), m);
  };
  const auto outer = [&](std::size_t from, ByteMatch &m) {
    const std::size_t begin = std::max(fromByte, split);
    if (std::max(begin, from) >= toByte)
      return false;
    std::string joined(bytes().substr(split));
    joined += headAfter(k, reach_);
    if (!findIn(joined, std::max(begin, from) - split, toByte - split, m))
      return false;
    m.byte += split;
    return true;
  };
  if (first)
    return inner(match) || outer(0, match);
  // The last one: of those that run on first, then of those inside.
  bool found = false;
  for (ByteMatch m{}; outer(found ? match.byte + 1 : 0, m); found = true)
    match = m;
  if (found)
    return true;
  std::size_t from = fromByte;
  for (ByteMatch m{}; findIn(bytes(), from, std::min(toByte, split), m); found = true) {
    match = m;
    from = m.byte + 1;
  }
  return found;
}

bool TextSearch::findIn(std::string_view hay, std::size_t from, std::size_t limit,
                        ByteMatch &match) const {
  const char *p = hay.data();
  if (!bytewise_) {
    // Character by character, each folded, from every character start.
    const char *end = p + hay.size();
    for (std::size_t s = from; s < std::min(limit, hay.size()); ++s) {
      if (isContinuation(static_cast<unsigned char>(p[s])))
        continue;
      const char *q = p + s;
      std::size_t i = 0;
      for (; i < folded_.size() && q < end; ++i) {
        std::size_t length = 0;
        const char32_t cp = decodeAt(q, end, length);
        if (length == 0 || fold(cp) != folded_[i])
          break;
        q += length;
      }
      if (i == folded_.size()) {
        match = {s, static_cast<std::size_t>(q - (p + s))};
        return true;
      }
    }
    return false;
  }

  const std::size_t m = needle_.size();
  if (hay.size() < m)
    return false;
  limit = std::min(limit, hay.size() - m + 1);
  const char *needle = needle_.data();
  // Caseless, a letter of the query matches either case: the text's byte
  // with 0x20 set is compared (exact for letters; other bytes compared as
  // they are).
  const auto maskOf = [&](char c) {
    return static_cast<char>(!matchCase_ && isAsciiLetter(c) ? 0x20 : 0);
  };
  const auto matchesAt = [&](std::size_t s) {
    if (matchCase_)
      return std::memcmp(p + s, needle, m) == 0;
    for (std::size_t j = 0; j < m; ++j)
      if (static_cast<char>(p[s + j] | maskOf(needle[j])) != needle[j])
        return false;
    return true;
  };
  const char firstMask = maskOf(needle[0]);
  const char lastMask = maskOf(needle[m - 1]);
  std::size_t s = from;
#if defined(__SSE2__)
  // Sixteen places at once: those whose first and last bytes match are
  // checked in full.
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[m - 1]);
  const __m128i fm = _mm_set1_epi8(firstMask);
  const __m128i lm = _mm_set1_epi8(lastMask);
  for (; s + 16 <= limit; s += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + s + m - 1));
    const __m128i eq = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, fm), first),
                                     _mm_cmpeq_epi8(_mm_or_si128(b, lm), last));
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(eq));
    while (bits != 0) {
      const std::size_t at = s + static_cast<std::size_t>(__builtin_ctz(bits));
      if (matchesAt(at)) {
        match = {at, m};
        return true;
      }
      bits &= bits - 1;
    }
  }
#endif
  for (; s < limit; ++s) {
    if (static_cast<char>(p[s] | firstMask) == needle[0] && matchesAt(s)) {
      match = {s, m};
      return true;
    }
  }
  return false;
}

void TextSearch::allInChunk(std::size_t k, std::size_t fromByte, std::size_t toByte,
                            std::vector<ByteMatch> &out) const {
  ByteMatch m{};
  for (std::size_t from = fromByte; from < toByte && findInChunk(k, from, toByte, true, m);
       from = m.byte + 1)
    out.push_back(m);
}

std::vector<std::pair<std::int64_t, std::int64_t>> TextSearch::matchesIn(std::int64_t from,
                                                                         std::int64_t to) const {
  std::vector<std::pair<std::int64_t, std::int64_t>> found;
  to = std::min(to, store_->size());
  if (needle_.empty() || from >= to)
    return found;
  std::vector<ByteMatch> inChunk;
  for (std::int64_t at = std::max<std::int64_t>(from, 0); at < to;) {
    const std::size_t k = store_->chunkOf(at);
    const std::size_t fromByte = byteIn(k, at);
    const std::size_t toByte = byteIn(k, to);
    inChunk.clear();
    allInChunk(k, fromByte, toByte, inChunk);
    for (const ByteMatch &m : inChunk) {
      const std::int64_t start = positionOf(k, m.byte);
      const std::string_view bytes = store_->scanChunk(k).bytes;
      const std::string_view rest = bytes.substr(m.byte);
      std::int64_t units = unitsOf(rest.substr(0, m.length));
      if (m.length > rest.size())
        units += unitsOf(headAfter(k, m.length - rest.size()));
      found.emplace_back(start, start + units);
    }
    const TextStore::ChunkText chunk = store_->scanChunk(k);
    at = chunk.start + chunk.units;
  }
  return found;
}

} // namespace tervane::incoming
