#include "incoming/text/text_store.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "common/byte_words.h"
#include "common/received_bytes.h"

namespace tervane::incoming {

namespace {

bool isHigh(char32_t u) { return u >= 0xD800 && u < 0xDC00; }
bool isLow(char32_t u) { return u >= 0xDC00 && u < 0xE000; }
bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

int sequenceLength(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

// Only this file writes the bytes, so they are always well formed and the
// decoder need not check them.
int encode(char32_t cp, char *out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

char32_t decode(const char *p, int length) {
  const auto b = [p](int i) { return static_cast<char32_t>(static_cast<unsigned char>(p[i])); };
  switch (length) {
  case 1:
    return b(0);
  case 2:
    return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  case 3:
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  default:
    return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// The code point of the UTF-8 sequence at text[i], which must not be ASCII,
// moving i past it; a malformed or overlong sequence, or an encoded
// surrogate, is one U+FFFD for its first byte. The escape of a received
// byte that was not UTF-8 (common/received_bytes.h) is the lone surrogate
// it encodes.
char32_t takeUtf8(std::string_view text, std::size_t &i) {
  const auto at = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = at(i);
  const int length = lead >= 0xC2 && lead < 0xE0   ? 2
                     : lead >= 0xE0 && lead < 0xF0 ? 3
                     : lead >= 0xF0 && lead < 0xF5 ? 4
                                                   : 0;
  if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < length; ++k)
    if (!isContinuation(text[i + static_cast<std::size_t>(k)])) {
      ++i;
      return 0xFFFD;
    }
  const char32_t cp = decode(text.data() + i, length);
  const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (cp < least || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp < 0xE000 && !received::isEscapedByte(cp))) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(length);
  return cp;
}

// ASCII bytes as UTF-16 units.
void widen(const char *p, std::size_t n, char16_t *out) {
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(p[i]));
}

// UTF-16 units of the character a UTF-8 sequence of that length holds.
int unitsOf(int length) { return length == 4 ? 2 : 1; }

// Takes the code point at text[i], combining a well-formed pair.
char32_t takeCodePoint(std::u16string_view text, std::size_t &i) {
  char32_t u = text[i++];
  if (isHigh(u) && i < text.size() && isLow(text[i]))
    u = 0x10000 + ((u - 0xD800) << 10) + (text[i++] - 0xDC00);
  return u;
}

std::string encode(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  char buf[4];
  for (std::size_t i = 0; i < text.size();)
    out.append(buf, static_cast<std::size_t>(encode(takeCodePoint(text, i), buf)));
  return out;
}

} // namespace

// ---- Step and Chunk ----

std::int64_t TextStore::Step::apply(std::int64_t x, const WidthTable &widths) const {
  return tab ? widths.tabStop(x + a) + b : x + a;
}

void TextStore::Step::add(char32_t cp, const WidthTable &widths) {
  if (cp == '\t') {
    // After a tab x is a tab stop, and a tab stop plus b reaches the next
    // stop at that stop plus tabStop(b), stops being evenly spaced.
    b = tab ? widths.tabStop(b) : 0;
    tab = true;
    return;
  }
  (tab ? b : a) += widths.width(cp);
}

void TextStore::Chunk::account(char32_t cp, std::size_t at, const WidthTable &widths) {
  units += cp >= 0x10000 ? 2 : 1;
  if (cp == '\n') {
    if (!breaks.empty())
      innerWidest = std::max(innerWidest, tail);
    breaks.push_back(static_cast<std::uint16_t>(at));
    tail = 0;
    return;
  }
  if (cp < 0x20 || cp >= 0x7F)
    plain = false;
  if (breaks.empty())
    head.add(cp, widths);
  else
    tail = cp == '\t' ? widths.tabStop(tail) : tail + widths.width(cp);
}

void TextStore::Chunk::accountAscii(const char *p, std::size_t n, std::size_t at,
                                    const WidthTable &widths) {
  std::size_t i = 0;
  for (; i < n && breaks.empty(); ++i)
    account(static_cast<unsigned char>(p[i]), at + i, widths);
  // Past the chunk's first break only the x on the current line moves: the
  // same sums as account(), a line at a time, and a line with no control
  // character in it (most lines) is a plain sum of widths.
  units += static_cast<std::int32_t>(n - i);
  std::int64_t x = tail;
  bool controls = false;
  while (i < n) {
    // The widths up to the line's end: eight bytes at a time while they hold
    // no break, so that a long line costs a few operations a byte.
    std::int64_t sum = 0;
    std::int64_t sum2 = 0;
    bool flags = false;
    std::size_t end = i;
    for (; end + 8 <= n; end += 8) {
      const std::uint64_t word = bytes::loadWord(p + end);
      if (bytes::hasByte(word, '\n'))
        break;
      flags = flags || bytes::hasByteBelow(word, 0x20) || bytes::hasByte(word, 0x7F);
      const auto w = [&](int shift) {
        return widths.asciiWidth(static_cast<unsigned char>(word >> shift));
      };
      sum += w(0) + w(16) + w(32) + w(48); // two sums, so the adds overlap
      sum2 += w(8) + w(24) + w(40) + w(56);
    }
    bool control = flags;
    for (; end < n && p[end] != '\n'; ++end) {
      const auto c = static_cast<unsigned char>(p[end]);
      sum += widths.asciiWidth(c);
      control |= isC0Control(c);
    }
    if (!control) {
      x += sum + sum2;
    } else {
      controls = true;
      for (std::size_t k = i; k < end; ++k) {
        const auto c = static_cast<unsigned char>(p[k]);
        x = c == '\t' ? widths.tabStop(x) : x + widths.asciiWidth(c);
      }
    }
    if (end == n)
      break;
    innerWidest = std::max(innerWidest, x);
    breaks.push_back(static_cast<std::uint16_t>(at + end));
    x = 0;
    i = end + 1;
  }
  tail = x;
  if (controls)
    plain = false;
}

void TextStore::Chunk::clearSummary() {
  breaks.clear();
  units = 0;
  plain = true;
  head = {};
  tail = innerWidest = 0;
}

std::int64_t TextStore::Chunk::widest(const WidthTable &widths) const {
  // A line still open at the chunk's end is only partly counted here; the
  // rest is counted in the chunks that carry on with it.
  std::int64_t w = std::max(head.apply(startX, widths), innerWidest);
  return breaks.empty() ? w : std::max(w, tail);
}

// ---- building ----

TextStore::TextStore(WidthTable widths, std::size_t chunkBytes)
    : TextStore(std::move(widths), chunkBytes, Cold{}) {}

TextStore::TextStore(WidthTable widths, std::size_t chunkBytes, Cold cold)
    : widths_(std::move(widths)), chunkBytes_(std::clamp<std::size_t>(chunkBytes, 4, 65535)),
      markStride_(std::max<std::size_t>(chunkBytes_ / 64, 4)), cold_{cold.blockChunks,
                                                                     std::max<std::size_t>(
                                                                         cold.thawedBlocks, 2)} {}

void TextStore::measure(Chunk &chunk, const WidthTable &widths) const {
  const char *p = chunk.bytes.data();
  const std::size_t n = chunk.bytes.size();
  for (std::size_t i = 0; i < n;) {
    if (static_cast<unsigned char>(p[i]) < 0x80) { // a run of ASCII, as appendUtf8 takes it
      const std::size_t run = bytes::asciiRun(p + i, n - i);
      chunk.accountAscii(p + i, run, i, widths);
      i += run;
      continue;
    }
    const int length = sequenceLength(p[i]);
    chunk.account(decode(p + i, length), i, widths);
    i += static_cast<std::size_t>(length);
  }
  chunk.breaks.shrink_to_fit();
}

void TextStore::setWidths(WidthTable widths) {
  next_.reset();
  widths_ = std::move(widths);
  for (std::size_t k = 0; k < chunks_.size(); ++k) {
    thaw(k);
    Chunk &c = chunks_[k];
    c.clearSummary();
    measure(c);
  }
  reindexFrom(0);
}

TextStore::Chunk &TextStore::newChunk() {
  Chunk next;
  if (!chunks_.empty()) {
    Chunk &last = chunks_.back();
    last.breaks.shrink_to_fit();
    next.unitsBefore = last.unitsBefore + last.units;
    next.breaksBefore = last.breaksBefore + static_cast<std::int64_t>(last.breaks.size());
    next.startX = last.endX(widths_);
  }
  next.bytes.reserve(chunkBytes_);
  Chunk &added = chunks_.emplace_back(std::move(next));
  freezeTail();
  return added;
}

TextStore::Chunk &TextStore::openTail() {
  changedFrom(chunks_.size() - 1);
  if (chunks_.back().block != kLoose)
    loosen(chunks_.back().block);
  return chunks_.back();
}

void TextStore::appendOne(Chunk *&c, char32_t cp) {
  char buf[4];
  const int length = encode(cp, buf);
  if (c->bytes.size() + static_cast<std::size_t>(length) > chunkBytes_) {
    maxWidth_ = std::max(maxWidth_, c->widest(widths_));
    c = &newChunk();
  }
  const std::size_t at = c->bytes.size();
  c->bytes.insert(c->bytes.end(), buf, buf + length);
  c->account(cp, at, widths_);
}

void TextStore::append(std::u16string_view text) {
  if (text.empty())
    return;
  Chunk *c = chunks_.empty() ? &newChunk() : &openTail();
  if (c->bytes.capacity() < chunkBytes_)
    c->bytes.reserve(chunkBytes_);
  for (std::size_t i = 0; i < text.size();)
    appendOne(c, takeCodePoint(text, i));
  maxWidth_ = std::max(maxWidth_, c->widest(widths_));
  size_ = c->unitsBefore + c->units;
  lineCount_ = c->breaksBefore + static_cast<std::int64_t>(c->breaks.size()) + 1;
}

void TextStore::appendUtf8(std::string_view text) {
  if (text.empty())
    return;
  Chunk *c = chunks_.empty() ? &newChunk() : &openTail();
  if (c->bytes.capacity() < chunkBytes_)
    c->bytes.reserve(chunkBytes_);
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      appendOne(c, takeUtf8(text, i));
      continue;
    }
    // A run of ASCII goes in as it is, as far as the chunk has room.
    if (c->bytes.size() >= chunkBytes_) {
      maxWidth_ = std::max(maxWidth_, c->widest(widths_));
      c = &newChunk();
    }
    const std::size_t room = std::min(text.size() - i, chunkBytes_ - c->bytes.size());
    const std::size_t run = bytes::asciiRun(text.data() + i, room);
    const std::size_t at = c->bytes.size();
    c->bytes.insert(c->bytes.end(), text.data() + i, text.data() + i + run);
    c->accountAscii(text.data() + i, run, at, widths_);
    i += run;
  }
  maxWidth_ = std::max(maxWidth_, c->widest(widths_));
  size_ = c->unitsBefore + c->units;
  lineCount_ = c->breaksBefore + static_cast<std::int64_t>(c->breaks.size()) + 1;
}

void TextStore::insert(std::int64_t pos, std::u16string_view text) {
  if (text.empty())
    return;
  const Place p = locate(pos);
  if (p.pos >= size_) {
    append(text);
    return;
  }
  const Chunk &c = chunks_[p.chunk];
  std::string merged;
  const std::string added = encode(text);
  merged.reserve(c.bytes.size() + added.size());
  merged.append(c.bytes.data(), p.byte);
  merged += added;
  merged.append(c.bytes.data() + p.byte, c.bytes.size() - p.byte);
  replaceChunks(p.chunk, p.chunk + 1, merged);
}

void TextStore::remove(std::int64_t from, std::int64_t to) {
  Place a = locate(from);
  Place b = locateUp(to);
  if (a.pos >= b.pos)
    return;
  if (b.byte == 0 && b.chunk > a.chunk) { // ends where a chunk begins: leave that one be
    --b.chunk;
    b.byte = chunks_[b.chunk].bytes.size();
    thaw(b.chunk);
    thaw(a.chunk); // the two most recent stay thawed
  }
  const Chunk &ca = chunks_[a.chunk];
  const Chunk &cb = chunks_[b.chunk];
  std::string merged(ca.bytes.data(), a.byte);
  merged.append(cb.bytes.data() + b.byte, cb.bytes.size() - b.byte);
  replaceChunks(a.chunk, b.chunk + 1, merged);
}

void TextStore::replaceChunks(std::size_t first, std::size_t last, const std::string &bytes) {
  changedFrom(first);
  std::vector<Chunk> pieces;
  const std::size_t total = bytes.size();
  if (total > 0) {
    // Even pieces, so that a chunk overflowing by one character splits in
    // two halves with room to grow rather than a full one and a crumb.
    const std::size_t count = (total + chunkBytes_ - 1) / chunkBytes_;
    const std::size_t target = (total + count - 1) / count;
    for (std::size_t at = 0; at < total;) {
      std::size_t end = std::min(total, at + target);
      while (end < total && end > at && isContinuation(bytes[end]))
        --end;
      if (end == at)
        end = at + static_cast<std::size_t>(sequenceLength(bytes[at]));
      Chunk piece;
      piece.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(end));
      measure(piece);
      pieces.push_back(std::move(piece));
      at = end;
    }
  }
  releaseBlocks(first, last);
  const auto firstIt = chunks_.begin() + static_cast<std::ptrdiff_t>(first);
  const std::size_t replaced = last - first;
  const std::size_t common = std::min(replaced, pieces.size());
  std::move(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(common), firstIt);
  if (pieces.size() > replaced)
    chunks_.insert(firstIt + static_cast<std::ptrdiff_t>(common),
                   std::make_move_iterator(pieces.begin() + static_cast<std::ptrdiff_t>(common)),
                   std::make_move_iterator(pieces.end()));
  else
    chunks_.erase(firstIt + static_cast<std::ptrdiff_t>(common),
                  chunks_.begin() + static_cast<std::ptrdiff_t>(last));
  reindexFrom(first);
  reindexBlocks(first);
  refreezeAround(first, first + pieces.size());
}

void TextStore::reindexFrom(std::size_t first) {
  // The front chunk's totals are zero, and every other chunk's are built on
  // them, so they are set first: after an edit that erased the chunks at the
  // front, the new front chunk still carries the totals of its old place.
  if (!chunks_.empty()) {
    Chunk &front = chunks_.front();
    front.unitsBefore = front.breaksBefore = front.startX = 0;
  }
  for (std::size_t k = std::max<std::size_t>(first, 1); k < chunks_.size(); ++k) {
    const Chunk &prev = chunks_[k - 1];
    Chunk &c = chunks_[k];
    c.unitsBefore = prev.unitsBefore + prev.units;
    c.breaksBefore = prev.breaksBefore + static_cast<std::int64_t>(prev.breaks.size());
    c.startX = prev.endX(widths_);
  }
  // Widths may have shrunk as well as grown, so recount them: one pass over
  // the chunk records, as the running totals above.
  maxWidth_ = 0;
  for (const Chunk &c : chunks_)
    maxWidth_ = std::max(maxWidth_, c.widest(widths_));
  if (chunks_.empty()) {
    size_ = 0;
    lineCount_ = 1;
  } else {
    const Chunk &c = chunks_.back();
    size_ = c.unitsBefore + c.units;
    lineCount_ = c.breaksBefore + static_cast<std::int64_t>(c.breaks.size()) + 1;
  }
}

// ---- finding places ----

TextStore::Place TextStore::locate(std::int64_t pos) const {
  if (chunks_.empty())
    return {0, 0, 0};
  pos = std::clamp<std::int64_t>(pos, 0, size_);
  const auto it =
      std::upper_bound(chunks_.begin(), chunks_.end(), pos,
                       [](std::int64_t p, const Chunk &c) { return p < c.unitsBefore; });
  const auto k = static_cast<std::size_t>(it - chunks_.begin()) - 1;
  thaw(k);
  const Chunk &c = chunks_[k];
  const std::int64_t want = pos - c.unitsBefore;
  if (c.ascii())
    return {k, static_cast<std::size_t>(want), pos};
  extendMarks(c);
  const auto i = static_cast<std::size_t>(std::upper_bound(c.marks.begin(), c.marks.end(), want) -
                                          c.marks.begin() - 1);
  std::size_t b = markByte(c, i);
  std::int64_t u = c.marks[i];
  while (b < c.bytes.size()) {
    const int length = sequenceLength(c.bytes[b]);
    if (u + unitsOf(length) > want)
      break;
    u += unitsOf(length);
    b += static_cast<std::size_t>(length);
  }
  return {k, b, c.unitsBefore + u};
}

TextStore::ChunkText TextStore::chunkText(std::size_t chunk) const {
  thaw(chunk);
  const Chunk &c = chunks_[chunk];
  return {std::string_view(c.bytes.data(), c.bytes.size()), c.unitsBefore, c.units};
}

std::size_t TextStore::chunkOf(std::int64_t pos) const {
  if (chunks_.empty())
    return 0;
  pos = std::clamp<std::int64_t>(pos, 0, size_);
  const auto it =
      std::upper_bound(chunks_.begin(), chunks_.end(), pos,
                       [](std::int64_t p, const Chunk &c) { return p < c.unitsBefore; });
  return static_cast<std::size_t>(it - chunks_.begin()) - 1;
}

TextStore::ChunkPlace TextStore::chunkPlace(std::int64_t pos) const {
  const Place p = locate(pos);
  return {p.chunk, p.byte};
}

TextStore::Place TextStore::locateUp(std::int64_t pos) const {
  Place p = locate(pos);
  if (p.pos < std::clamp<std::int64_t>(pos, 0, size_)) { // inside a pair: step over it
    p.byte += 4;
    p.pos += 2;
  }
  return p;
}

std::int64_t TextStore::snap(std::int64_t pos) const { return locate(pos).pos; }

char32_t TextStore::at(std::int64_t pos) const {
  Reader r(*this, pos);
  return r.atEnd() ? 0 : r.next();
}

std::int64_t TextStore::nextPosition(std::int64_t pos) const {
  Reader r(*this, pos);
  if (!r.atEnd())
    r.next();
  return r.position();
}

std::int64_t TextStore::previousPosition(std::int64_t pos) const {
  Place p = locate(pos);
  if (p.pos == 0)
    return 0;
  if (p.byte == 0) {
    --p.chunk;
    p.byte = chunks_[p.chunk].bytes.size();
    thaw(p.chunk);
  }
  const DroppableVector<char> &bytes = chunks_[p.chunk].bytes;
  std::size_t b = p.byte - 1;
  while (b > 0 && isContinuation(bytes[b]))
    --b;
  return p.pos - unitsOf(static_cast<int>(p.byte - b));
}

std::size_t TextStore::chunkOfBreak(std::int64_t index) const {
  // Chunks with no break share their running total with the next chunk, so
  // the last chunk whose total is at most index holds that break.
  const auto it =
      std::upper_bound(chunks_.begin(), chunks_.end(), index,
                       [](std::int64_t i, const Chunk &c) { return i < c.breaksBefore; });
  return static_cast<std::size_t>(it - chunks_.begin()) - 1;
}

std::size_t TextStore::markByte(const Chunk &c, std::size_t i) const {
  std::size_t b = std::min(i * markStride_, c.bytes.size());
  while (b < c.bytes.size() && isContinuation(c.bytes[b]))
    ++b;
  return b;
}

void TextStore::extendMarks(const Chunk &c) const {
  const std::size_t size = c.bytes.size();
  if (c.marks.size() == size / markStride_ + 1)
    return; // up to date: bytes are only ever added at a chunk's end
  if (c.marks.empty())
    c.marks.push_back(0);
  std::size_t i = c.marks.size();
  std::size_t b = markByte(c, i - 1);
  std::int64_t u = c.marks[i - 1];
  while (b < size) {
    if (b >= i * markStride_) {
      c.marks.push_back(static_cast<std::uint16_t>(u));
      ++i;
      continue;
    }
    const int length = sequenceLength(c.bytes[b]);
    u += unitsOf(length);
    b += static_cast<std::size_t>(length);
  }
  for (; i * markStride_ <= size; ++i)
    c.marks.push_back(static_cast<std::uint16_t>(u));
}

std::int64_t TextStore::unitsTo(const Chunk &c, std::size_t byte) const {
  if (c.ascii())
    return static_cast<std::int64_t>(byte);
  extendMarks(c);
  const std::size_t i = byte / markStride_;
  std::int64_t u = c.marks[i];
  for (std::size_t b = markByte(c, i); b < byte;) {
    const int length = sequenceLength(c.bytes[b]);
    u += unitsOf(length);
    b += static_cast<std::size_t>(length);
  }
  return u;
}

std::int64_t TextStore::lineStart(std::int64_t line) const {
  line = std::clamp<std::int64_t>(line, 0, lineCount_ - 1);
  if (line == 0)
    return 0;
  const std::size_t k = chunkOfBreak(line - 1);
  thaw(k);
  const Chunk &c = chunks_[k];
  const std::size_t after = c.breaks[static_cast<std::size_t>(line - 1 - c.breaksBefore)] + 1u;
  return c.unitsBefore + unitsTo(c, after);
}

std::int64_t TextStore::lineEnd(std::int64_t line) const {
  return line + 1 < lineCount_ ? lineStart(line + 1) - 1 : size_;
}

std::int64_t TextStore::lineOf(std::int64_t pos) const {
  if (chunks_.empty())
    return 0;
  const Place p = locate(pos);
  const Chunk &c = chunks_[p.chunk];
  const auto before = std::lower_bound(c.breaks.begin(), c.breaks.end(), p.byte) - c.breaks.begin();
  return c.breaksBefore + before;
}

std::int64_t TextStore::scanX(const Chunk &c, std::size_t fromByte, std::size_t toByte,
                              std::int64_t x) const {
  if (c.plain) {
    for (std::size_t b = fromByte; b < toByte; ++b)
      x += widths_.asciiWidth(static_cast<unsigned char>(c.bytes[b]));
    return x;
  }
  for (std::size_t b = fromByte; b < toByte;) {
    const int length = sequenceLength(c.bytes[b]);
    const char32_t cp = decode(c.bytes.data() + b, length);
    x = cp == '\t' ? widths_.tabStop(x) : x + widths_.width(cp);
    b += static_cast<std::size_t>(length);
  }
  return x;
}

std::int64_t TextStore::xOf(std::int64_t pos) const {
  if (chunks_.empty())
    return 0;
  const Place p = locate(pos);
  const Chunk &c = chunks_[p.chunk];
  const auto it = std::lower_bound(c.breaks.begin(), c.breaks.end(), p.byte);
  if (it == c.breaks.begin())
    return scanX(c, 0, p.byte, c.startX);
  return scanX(c, *(it - 1) + 1u, p.byte, 0);
}

TextStore::Hit TextStore::hitX(std::int64_t line, std::int64_t x) const {
  if (chunks_.empty())
    return {0, 0, 0};
  const std::int64_t start = lineStart(line);
  const Place ps = locate(start);
  const Place pe = locate(lineEnd(line));
  // Chunks that begin inside the line know the x they begin at, and x only
  // grows along a line: start from the last that begins at or before the x
  // asked for.
  const auto lo = chunks_.begin() + static_cast<std::ptrdiff_t>(ps.chunk + 1);
  const auto hi = chunks_.begin() + static_cast<std::ptrdiff_t>(pe.chunk + 1);
  const auto it =
      lo < hi ? std::upper_bound(lo, hi, x,
                                 [](std::int64_t want, const Chunk &c) { return want < c.startX; })
              : lo;
  Reader r(*this, ps);
  std::int64_t at = 0;
  if (it > lo) {
    const auto k = static_cast<std::size_t>(it - chunks_.begin()) - 1;
    r = Reader(*this, Place{k, 0, chunks_[k].unitsBefore});
    at = chunks_[k].startX;
  }
  while (!r.atEnd()) {
    const std::int64_t pos = r.position();
    const char32_t cp = r.next();
    if (cp == '\n')
      return {pos, at, 0};
    const int w = cp == '\t' ? static_cast<int>(widths_.tabStop(at) - at) : widths_.width(cp);
    if (x < at + w)
      return {pos, at, w};
    at += w;
  }
  return {r.position(), at, 0};
}

// ---- reading ----

void TextStore::copy(std::int64_t from, std::int64_t to, char16_t *out) const {
  from = std::clamp<std::int64_t>(from, 0, size_);
  to = std::clamp<std::int64_t>(to, from, size_);
  if (from == to)
    return;
  const Place p = locate(from);
  std::size_t k = p.chunk;
  std::size_t b = p.byte;
  std::int64_t pos = p.pos;
  while (pos < to) {
    const Chunk &c = chunks_[k];
    if (b == c.bytes.size()) {
      ++k;
      b = 0;
      thaw(k);
      continue;
    }
    const char *src = c.bytes.data();
    const std::size_t size = c.bytes.size();
    // Most of the text is ASCII, also in a chunk that is not: each run of
    // it goes across as it is, and only the longer sequences are decoded.
    while (b < size && pos < to) {
      const std::size_t limit = std::min<std::size_t>(size - b, static_cast<std::size_t>(to - pos));
      const std::size_t run = c.ascii() ? limit : bytes::asciiRun(src + b, limit);
      if (run > 0) {
        widen(src + b, run, out);
        out += run;
        b += run;
        pos += static_cast<std::int64_t>(run);
        continue;
      }
      const int length = sequenceLength(src[b]);
      const char32_t cp = decode(src + b, length);
      b += static_cast<std::size_t>(length);
      if (cp < 0x10000) {
        *out++ = static_cast<char16_t>(cp);
        ++pos;
        continue;
      }
      // A range may begin or end between the two halves of a pair.
      if (pos >= from)
        *out++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      if (pos + 1 < to)
        *out++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      pos += 2;
    }
  }
}

std::string_view TextStore::utf8Piece(std::int64_t from, std::int64_t to,
                                      std::int64_t *next) const {
  to = std::clamp<std::int64_t>(to, 0, size_);
  from = std::clamp<std::int64_t>(from, 0, to);
  if (from == to) {
    *next = to;
    return {};
  }
  // A whole chunk, as a save of everything reads them: its bytes as they
  // are, with no walk over its characters to find where `from` falls.
  if (const std::size_t k = chunkOf(from); chunks_[k].unitsBefore == from) {
    const Chunk &whole = chunks_[k];
    if (whole.units > 0 && whole.unitsBefore + whole.units <= to) {
      // Read once and written out: scanned, not thawed.
      *next = whole.unitsBefore + whole.units;
      return scanChunk(k).bytes;
    }
  }
  // The end first: reading the start last leaves its chunk thawed.
  const Place end = locateUp(to);
  Place p = locate(from);
  while (p.byte == chunks_[p.chunk].bytes.size() && p.chunk + 1 < chunks_.size()) {
    // The end of a chunk: the next one's start.
    ++p.chunk;
    p.byte = 0;
    thaw(p.chunk);
  }
  const Chunk &c = chunks_[p.chunk];
  const bool last = end.chunk == p.chunk;
  const std::size_t stop = last ? end.byte : c.bytes.size();
  *next = last ? end.pos : c.unitsBefore + c.units;
  return {c.bytes.data() + p.byte, stop - p.byte};
}

std::size_t TextStore::decodeUtf8(std::string_view text, char16_t *out) {
  char16_t *const start = out;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t run = bytes::asciiRun(text.data() + i, text.size() - i); run > 0) {
      widen(text.data() + i, run, out);
      out += run;
      i += run;
      continue;
    }
    const char32_t cp = takeUtf8(text, i);
    if (cp < 0x10000) {
      *out++ = static_cast<char16_t>(cp);
    } else {
      *out++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return static_cast<std::size_t>(out - start);
}

std::u16string TextStore::text(std::int64_t from, std::int64_t to) const {
  from = std::clamp<std::int64_t>(from, 0, size_);
  to = std::clamp<std::int64_t>(to, from, size_);
  std::u16string out(static_cast<std::size_t>(to - from), u'\0');
  copy(from, to, out.data());
  return out;
}

std::size_t TextStore::memoryUsed() const {
  std::size_t total = chunks_.capacity() * sizeof(Chunk);
  for (const Chunk &c : chunks_)
    total +=
        c.bytes.capacity() + (c.breaks.capacity() + c.marks.capacity()) * sizeof(std::uint16_t);
  total += blocks_.capacity() * sizeof(Block) + freeBlocks_.capacity() * sizeof(std::uint32_t) +
           thawed_.capacity() * sizeof(std::uint32_t) + scratch_.capacity() +
           scans_[0].bytes.capacity() + scans_[1].bytes.capacity();
  for (const Block &b : blocks_)
    total += b.packed.capacity();
  return total;
}

std::vector<std::int64_t> TextStore::chunkStarts() const {
  std::vector<std::int64_t> starts;
  starts.reserve(chunks_.size());
  for (const Chunk &c : chunks_)
    starts.push_back(c.unitsBefore);
  return starts;
}

// ---- Reader ----

TextStore::Reader::Reader(const TextStore &store, std::int64_t pos)
    : Reader(store, store.locate(pos)) {}

TextStore::Reader::Reader(const TextStore &store, Place place)
    : store_(&store), chunk_(place.chunk), byte_(place.byte), pos_(place.pos) {}

bool TextStore::Reader::atEnd() const { return pos_ >= store_->size_; }

char32_t TextStore::Reader::peek() const {
  Reader copy = *this;
  return copy.next();
}

char32_t TextStore::Reader::next() {
  assert(!atEnd());
  if (byte_ == store_->chunks_[chunk_].bytes.size()) {
    ++chunk_;
    byte_ = 0;
  }
  store_->thaw(chunk_);
  const char *p = store_->chunks_[chunk_].bytes.data() + byte_;
  const int length = sequenceLength(*p);
  byte_ += static_cast<std::size_t>(length);
  pos_ += unitsOf(length);
  return decode(p, length);
}

} // namespace tervane::incoming
