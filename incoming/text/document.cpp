#include "incoming/text/document.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/byte_words.h"
#include "common/received_bytes.h"

namespace tervane::incoming {

namespace {

constexpr char kEscape = 0x1B;

void appendTo(TextStore &store, std::u16string_view text) { store.append(text); }
void appendTo(TextStore &store, std::string_view text) { store.appendUtf8(text); }

bool hasEscape(std::u16string_view text) {
  return std::find(text.begin(), text.end(), char16_t{kEscape}) != text.end();
}
bool hasEscape(std::string_view text) {
  return std::memchr(text.data(), kEscape, text.size()) != nullptr;
}

// The bytes a break of this kind stands for, beyond its one "\n".
std::int64_t extraBytes(received::LineEnd end) { return end == received::LineEnd::CrLf ? 1 : 0; }

// The raw bytes of text as the store will hold it: UTF-8, but an escaped
// byte as itself.
std::int64_t rawLength(std::u16string_view text) {
  std::int64_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80 || received::isEscapedByte(c))
      n += 1;
    else if (c < 0x800)
      n += 2;
    else if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
             text[i + 1] < 0xE000)
      n += 4, ++i;
    else
      n += 3;
  }
  return n;
}

} // namespace

Document::Document(WidthTable widths, std::size_t chunkBytes, TextStore::Cold cold)
    : chunkBytes_(chunkBytes), cold_(cold), store_(std::move(widths), chunkBytes, cold) {}

Document::Received Document::receive(std::u16string_view text) {
  notePlace();
  const std::int64_t breaks = store_.lineCount();
  const received::LineEnd end = lineEnds_.at(breaks - 1);
  rawSize_ += rawLength(text);
  timeLines(text);
  const Received received = take(text);
  rawSize_ += (store_.lineCount() - breaks) * extraBytes(end);
  return received;
}

Document::Received Document::receiveUtf8(std::string_view text) {
  Received received{length(), true};
  // The times go by the whole text's offsets (the line-end notes hold no
  // break), before it is cut.
  timeLines(text);
  // A long text goes in in stretches of about the raw index's stride, each
  // cut after a line break where there is one near, else between two
  // characters, so that the index has a place in each.
  while (!text.empty()) {
    std::size_t n = text.size();
    if (n > 2 * static_cast<std::size_t>(kRawStride)) {
      const std::size_t stride = static_cast<std::size_t>(kRawStride);
      const void *lf = std::memchr(text.data() + stride, '\n', stride);
      n = lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - text.data()) + 1 : stride;
      while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        ++n;
    }
    takeNoted(text.substr(0, n), received);
    text.remove_prefix(n);
  }
  return received;
}

void Document::takeNoted(std::string_view text, Received &received) {
  using received::LineEnd;
  const auto noted = [&](LineEnd end) {
    // The note belongs to the last break, and to those after it. It is
    // not text: the rest still went in as it came.
    const std::int64_t last = store_.lineCount() - 2;
    if (last < 0)
      return;
    rawSize_ += extraBytes(end) - extraBytes(lineEnds_.at(last));
    lineEnds_.from(last, end);
  };
  std::size_t at = 0;
  for (int end; (end = received::lineEndNote(text, at)) != 0; at += 3)
    noted(static_cast<LineEnd>(end));
  notePlace();
  while (at < text.size()) {
    // Up to the next note, counting the escaped bytes on the way.
    std::size_t stop = at;
    std::int64_t escapes = 0;
    int end = 0;
    for (;;) {
      const void *lead = std::memchr(text.data() + stop, received::kLead, text.size() - stop);
      if (!lead) {
        stop = text.size();
        break;
      }
      stop = static_cast<std::size_t>(static_cast<const char *>(lead) - text.data());
      if ((end = received::lineEndNote(text, stop)) != 0)
        break;
      if (received::escapedByte(text, stop) >= 0) {
        ++escapes;
        stop += 3;
      } else {
        ++stop;
      }
    }
    const std::string_view piece = text.substr(at, stop - at);
    const std::int64_t breaks = store_.lineCount();
    const LineEnd kind = lineEnds_.at(breaks - 1);
    const Received took = take(piece);
    received.from = std::min(received.from, took.from);
    received.asItCame = received.asItCame && took.asItCame;
    rawSize_ += static_cast<std::int64_t>(piece.size()) - 2 * escapes +
                (store_.lineCount() - breaks) * extraBytes(kind);
    at = stop;
    if (end != 0) {
      noted(static_cast<LineEnd>(end));
      at += 3;
    }
  }
}

namespace {

std::int64_t countBreaks(std::u16string_view text) {
  return static_cast<std::int64_t>(std::count(text.begin(), text.end(), u'\n'));
}
// Sixteen bytes at a time where the CPU has SSE2 (every x86-64): each
// byte's comparison with LF, 0 or -1, taken from a byte counter, the
// counters summed before any can wrap. Then eight at a time: a byte of x
// is zero exactly where the text holds an LF, and the top bit of each byte
// of `zero` says which.
std::int64_t countBreaks(std::string_view text) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  std::int64_t n = 0;
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n');
  while (i + 16 <= text.size()) {
    __m128i counts = _mm_setzero_si128();
    for (int k = 0; k < 255 && i + 16 <= text.size(); ++k, i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + i));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, lf));
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    n += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
  }
#endif
  for (; i + 8 <= text.size(); i += 8) {
    const std::uint64_t x = bytes::loadWord(text.data() + i) ^ (bytes::kOnes * '\n');
    const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x) & bytes::kHighBits;
    // The flags summed by a multiply: without the CPU's popcount, std::popcount
    // is a call.
    n += static_cast<std::int64_t>(((zero >> 7) * bytes::kOnes) >> 56);
  }
  for (; i < text.size(); ++i)
    n += text[i] == '\n';
  return n;
}

} // namespace

template <typename Char> void Document::timeLines(std::basic_string_view<Char> text) {
  if (!timesLines_)
    return;
  // Every line before the last has its time, also after an edit that made
  // lines of its own; the last has one once its first character came.
  const std::int64_t lines = store_.lineCount();
  if (times_.size() > lines)
    times_.splice(lines, times_.size() - lines, 0, 0);
  if (times_.size() < lines - 1)
    times_.append(lastTime_, lines - 1 - times_.size());
  std::size_t next = 0;
  std::int64_t now = lastTime_;
  while (next < nextTimes_.size() && nextTimes_[next].offset == 0)
    now = nextTimes_[next++].ms;
  if (!text.empty() && times_.size() < lines)
    times_.append(now);
  // Each line that begins in the text begins after a break; those that
  // begin within one read take its time, counted a read at a time (a read
  // brings many short lines). A colour code holds no line break, so the
  // text's breaks are the store's.
  for (std::size_t begin = 1; begin < text.size();) {
    const std::size_t end =
        next < nextTimes_.size() ? std::min(nextTimes_[next].offset, text.size()) : text.size();
    if (end > begin)
      times_.append(now, countBreaks(text.substr(begin - 1, end - begin)));
    if (next == nextTimes_.size())
      break;
    now = nextTimes_[next++].ms;
    begin = std::max(begin, end);
  }
  while (next < nextTimes_.size())
    now = nextTimes_[next++].ms;
  lastTime_ = now;
  nextTimes_.clear();
}

template <typename Char> Document::Received Document::take(std::basic_string_view<Char> text) {
  Received received{length(), true};
  if (showCodes_ || (scanner_.pending() == 0 && !hasEscape(text))) {
    appendTo(store_, text); // no code in it, nor one begun before
    return received;
  }
  scanner_.feed(
      text,
      [&](std::size_t from, std::size_t to) { appendTo(store_, text.substr(from, to - from)); },
      [&](std::size_t earlier, std::size_t, std::size_t, std::string_view parameters) {
        // Its first `earlier` units came in an earlier read and were shown
        // as text until now.
        received.asItCame = false;
        if (earlier > 0) {
          retract(static_cast<std::int64_t>(earlier));
          received.from = std::min(received.from, length());
        }
        marks_.add(length(), parameters);
      });
  return received;
}

void Document::retract(std::int64_t n) {
  const std::int64_t from = length() - n;
  const std::u16string removed = retracted_ ? store_.text(from, length()) : std::u16string();
  store_.remove(from, length());
  connections_.clampTo(store_, from);
  dropPlacesAfter(from, false);
  if (retracted_)
    retracted_(from, removed);
}

void Document::replace(std::int64_t from, std::int64_t to, std::u16string_view text) {
  const bool toEnd = to == length();
  const bool clear = from == 0 && toEnd && to > 0;
  // Lines the edit adds or takes away take or give up their times; a line
  // edited keeps its own, and lines the user typed take the time of the
  // line they were typed into.
  const std::int64_t line = store_.lineOf(from);
  const std::int64_t removedBreaks = store_.lineOf(to) - line;
  const auto addedBreaks = static_cast<std::int64_t>(std::count(text.begin(), text.end(), u'\n'));
  if (removedBreaks != addedBreaks && line + 1 <= times_.size())
    times_.splice(line + 1, std::min(removedBreaks, times_.size() - line - 1), addedBreaks,
                  lineTime(line) == kNoTime ? lastTime_ : lineTime(line));
  lineEnds_.edited(line, removedBreaks, addedBreaks);
  store_.remove(from, to);
  store_.insert(from, text);
  connections_.edited(store_, from, to, static_cast<std::int64_t>(text.size()), clear);
  marks_.edited(from, to - from, static_cast<std::int64_t>(text.size()), toEnd);
  scanner_.reset(); // a code begun before stays text
  dropPlacesAfter(from, true);
  recountRaw();
}

void Document::clear() {
  // The kind of line end in effect stays: the link notes only a change.
  lineEnds_.clear(lineEnds_.at(store_.lineCount() - 1));
  TextStore cleared(store_.widths(), chunkBytes_, cold_);
  if (const WidthTable *next = store_.pendingWidths())
    cleared.beginWidths(*next);
  store_ = std::move(cleared);
  marks_ = ColourMarks();
  connections_ = ConnectionMarks();
  scanner_.reset();
  times_.clear();
  nextTimes_.clear();
  dropPlacesAfter(0, true);
  rawSize_ = 0;
}

void Document::setShowColourCodes(bool show, std::span<std::int64_t> positions) {
  if (show == showCodes_)
    return;
  // The text goes anew, a slice at a time, into a document of its own that
  // shows or hides the codes as asked.
  constexpr std::int64_t kSlice = 1 << 16;
  Document rebuilt(store_.widths(), chunkBytes_, cold_);
  rebuilt.showCodes_ = show;
  rebuilt.timesLines_ = false;
  const auto copySlices = [&](std::int64_t from, std::int64_t to) {
    std::u16string slice;
    for (std::int64_t at = from; at < to; at += kSlice) {
      slice.resize(static_cast<std::size_t>(std::min(kSlice, to - at)));
      store_.copy(at, at + static_cast<std::int64_t>(slice.size()), slice.data());
      rebuilt.receive(slice);
    }
  };
  // The marks go to the same places in the text, as the caret does.
  std::vector<std::int64_t> at;
  for (std::size_t i = 0; i < connections_.size(); ++i)
    at.push_back(connections_.position(i));
  if (show) {
    // Before the codes at its place: they belong to the text after it.
    for (std::int64_t &pos : at)
      pos = marks_.heldPosition(pos, false);
    for (std::int64_t &pos : positions)
      pos = marks_.heldPosition(pos, true);
    marks_.forEachHeld(length(), copySlices, [&](const std::string &code) {
      rebuilt.receive(std::u16string(code.begin(), code.end()));
    });
  } else {
    copySlices(0, length());
    for (std::int64_t &pos : at)
      pos = rebuilt.marks_.shownPosition(pos);
    for (std::int64_t &pos : positions)
      pos = rebuilt.marks_.shownPosition(pos);
  }
  if (const WidthTable *next = store_.pendingWidths())
    rebuilt.store_.beginWidths(*next);
  store_ = std::move(rebuilt.store_);
  marks_ = std::move(rebuilt.marks_);
  scanner_ = rebuilt.scanner_;
  showCodes_ = show;
  std::size_t next = 0;
  connections_.remap(store_, [&](std::int64_t) { return at[next++]; });
  // The same bytes, at other places of the text.
  dropPlacesAfter(0, true);
  recountRaw();
}

std::u16string Document::copyText(std::int64_t from, std::int64_t to) const {
  from = std::clamp<std::int64_t>(from, 0, length());
  to = std::clamp<std::int64_t>(to, from, length());
  std::u16string out;
  std::int64_t at = from;
  for (std::size_t i = connections_.lowerBound(from);
       i < connections_.size() && connections_.position(i) <= to; ++i) {
    const std::int64_t pos = connections_.position(i);
    out += store_.text(at, pos);
    at = pos;
    if (!out.empty() && out.back() != u'\n')
      out += u'\n';
    out += connections_.text(i);
    out += u'\n';
  }
  out += store_.text(at, to);
  // The clipboard takes text: a byte that was not UTF-8 is U+FFFD there.
  received::replaceEscapedBytes(out.data(), out.size());
  return out;
}

std::pair<std::int64_t, std::int64_t> Document::styleRun(std::int64_t pos) const {
  pos = std::clamp<std::int64_t>(pos, 0, length());
  const ColourMarks::Cursor at = marks_.cursor(pos);
  return {std::max<std::int64_t>(0, at.previous()), std::min<std::int64_t>(at.next(), length())};
}

std::u16string Document::heldText() const {
  if (showCodes_)
    return store_.text();
  std::u16string held;
  marks_.forEachHeld(
      length(), [&](std::int64_t from, std::int64_t to) { held += store_.text(from, to); },
      [&](const std::string &code) { held.append(code.begin(), code.end()); });
  return held;
}

} // namespace tervane::incoming
