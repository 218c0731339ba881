/*
 * Keeps the marks sorted by position, with midSplits_ as running totals beside them: its entry i
 * tells how many line splits the first i marks make, and entry 0 is always 0. Mapping between
 * positions and rows is then a binary search over the marks plus one look-up. Whatever moves or
 * drops marks ends in refresh, which reads the store, so the store must already hold the changed
 * text when these methods are called.
 */
#include "incoming/text/connection_marks.h"

#include <algorithm>
#include <limits>

namespace tervane::incoming {

namespace {

bool startsLine(const TextStore &store, std::int64_t pos) {
  return pos <= 0 || store.at(store.previousPosition(pos)) == '\n';
}

} // namespace

void ConnectionMarks::add(const TextStore &store, std::int64_t pos, std::u16string_view text) {
  // A mark's length is kept in 16 bits, so longer text is cut at 65535 units.
  text = text.substr(0, std::numeric_limits<std::uint16_t>::max());
  const bool mid = !startsLine(store, pos);
  const bool newSplit = mid && (marks_.empty() || marks_.back().pos != pos);
  // textStart is the pool's size before the text is appended, so this must precede the append.
  marks_.push_back({pos, static_cast<std::uint32_t>(texts_.size()),
                    static_cast<std::uint16_t>(text.size()), mid});
  texts_ += text;
  midSplits_.push_back(midSplits_.back() + (newSplit ? 1 : 0));
}

void ConnectionMarks::setLastText(std::u16string_view text) {
  if (marks_.empty())
    return;
  text = text.substr(0, std::numeric_limits<std::uint16_t>::max());
  Mark &last = marks_.back();
  // The old text stays in the pool, unused: a gap ends once.
  last.textStart = static_cast<std::uint32_t>(texts_.size());
  last.textLength = static_cast<std::uint16_t>(text.size());
  texts_ += text;
}

void ConnectionMarks::edited(const TextStore &store, std::int64_t from, std::int64_t to,
                             std::int64_t inserted, bool clear) {
  if (marks_.empty())
    return;
  if (clear) {
    marks_.clear();
    texts_.clear();
    midSplits_.assign(1, 0);
    return;
  }
  // With from 10, to 14 and 1 unit inserted, a mark at 10 stays, one at 12 goes and one at 14
  // moves to 11.
  std::erase_if(marks_, [&](const Mark &m) { return m.pos > from && m.pos < to; });
  for (Mark &m : marks_)
    if (m.pos > from)
      m.pos += inserted - (to - from);
  refresh(store);
}

void ConnectionMarks::clampTo(const TextStore &store, std::int64_t end) {
  if (marks_.empty() || marks_.back().pos <= end)
    return;
  // Marks that were apart may now meet at `end`, where they split the line once together; hence
  // the recount.
  for (Mark &m : marks_)
    m.pos = std::min(m.pos, end);
  refresh(store);
}

void ConnectionMarks::refresh(const TextStore &store) {
  midSplits_.assign(1, 0);
  for (std::size_t i = 0; i < marks_.size(); ++i) {
    Mark &m = marks_[i];
    m.midLine = !startsLine(store, m.pos);
    const bool newSplit = m.midLine && (i == 0 || marks_[i - 1].pos != m.pos);
    midSplits_.push_back(midSplits_.back() + (newSplit ? 1 : 0));
  }
}

std::u16string_view ConnectionMarks::text(std::size_t i) const {
  return std::u16string_view(texts_).substr(marks_[i].textStart, marks_[i].textLength);
}

std::size_t ConnectionMarks::lowerBound(std::int64_t pos) const {
  return static_cast<std::size_t>(std::partition_point(marks_.begin(), marks_.end(),
                                                       [&](const Mark &m) { return m.pos < pos; }) -
                                  marks_.begin());
}

std::size_t ConnectionMarks::upperBound(std::int64_t pos) const {
  return static_cast<std::size_t>(
      std::partition_point(marks_.begin(), marks_.end(),
                           [&](const Mark &m) { return m.pos <= pos; }) -
      marks_.begin());
}

std::int64_t ConnectionMarks::rowCount(const TextStore &store) const {
  return store.lineCount() + static_cast<std::int64_t>(marks_.size() + midSplits_.back());
}

std::int64_t ConnectionMarks::rowOf(const TextStore &store, std::int64_t pos) const {
  const std::int64_t line = store.lineOf(pos);
  if (marks_.empty())
    return line;
  const std::size_t upTo = upperBound(pos);
  // Marks at pos itself count, as their rows come before it. In a single line "abcdef" with a mark
  // at 3, position 2 is in row 0 and position 3 in row 0 + 1 + 1 = 2.
  return line + static_cast<std::int64_t>(upTo + midSplits_[upTo]);
}

std::int64_t ConnectionMarks::topRow(const TextStore &store, std::int64_t line) const {
  // Marks at the line's very start are left out: their rows are the line's first ones.
  const std::size_t before = lowerBound(store.lineStart(line));
  return line + static_cast<std::int64_t>(before + midSplits_[before]);
}

ConnectionMarks::Row ConnectionMarks::row(const TextStore &store, std::int64_t index) const {
  if (marks_.empty())
    return {index, store.lineStart(index), store.lineEnd(index), -1};
  // The last line whose first row is at or before the index.
  std::int64_t lo = 0;
  std::int64_t hi = store.lineCount() - 1;
  while (lo < hi) {
    // Rounded up, so that `lo = mid` always advances and the search ends.
    const std::int64_t mid = lo + (hi - lo + 1) / 2;
    if (topRow(store, mid) <= index)
      lo = mid;
    else
      hi = mid - 1;
  }
  const std::int64_t line = lo;
  std::int64_t k = index - topRow(store, line);
  const std::int64_t start = store.lineStart(line);
  const std::int64_t end = store.lineEnd(line);
  std::size_t i = lowerBound(start);
  std::int64_t from = start;
  // Passes the marks at pos, each using up one of the k rows still to skip, and returns the one
  // where k runs out, else -1. It moves i and k for the loop below.
  const auto marksAt = [&](std::int64_t pos) -> std::int64_t {
    for (; i < marks_.size() && marks_[i].pos == pos; ++i, --k)
      if (k == 0)
        return static_cast<std::int64_t>(i);
    return -1;
  };
  if (const std::int64_t m = marksAt(start); m >= 0)
    return {line, start, start, m};
  for (;;) {
    // A mark at `end` splits too, leaving an empty text row after it.
    const bool splits = i < marks_.size() && marks_[i].pos <= end;
    const std::int64_t to = splits ? marks_[i].pos : end;
    if (k == 0 || !splits)
      return {line, from, to, -1};
    --k;
    if (const std::int64_t m = marksAt(to); m >= 0)
      return {line, to, to, m};
    from = to;
  }
}

} // namespace tervane::incoming
