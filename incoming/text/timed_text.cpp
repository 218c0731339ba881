/*
 * Builds a UTF-16 copy of a text range with times before its lines: the range is cut at the
 * connection marks, and the stretches between them are added line by line.
 */
#include "incoming/text/timed_text.h"

#include <algorithm>

namespace tervane::incoming {

std::string linePrefix(const Document &document, std::int64_t line, const LineClock &clock) {
  const std::int64_t ms = document.lineTime(line);
  if (ms == kNoTime)
    return {};
  std::string prefix = clock.text(ms);
  prefix += ' ';
  return prefix;
}

namespace {

// [from, to) of the text, no mark in it, each line that begins in it (and
// the range's own start, `start`) after its time.
void appendTimed(std::u16string &out, const Document &document, std::int64_t from, std::int64_t to,
                 std::int64_t start, const LineClock &clock) {
  const TextStore &store = document.store();
  for (std::int64_t line = store.lineOf(from); from < to; ++line) {
    // The + 1 takes the line break along; the last line has none, so `to` caps it.
    const std::int64_t end = std::min(store.lineEnd(line) + 1, to);
    // A range beginning mid-line still gets that line's time, but the rest of a line cut by a
    // later mark does not.
    if (from == start || from == store.lineStart(line)) {
      const std::string prefix = linePrefix(document, line, clock);
      out.append(prefix.begin(), prefix.end());
    }
    out += store.text(from, end);
    from = end;
  }
}

} // namespace

std::u16string timedCopyText(const Document &document, std::int64_t from, std::int64_t to) {
  from = std::clamp<std::int64_t>(from, 0, document.length());
  // Uses the clamped `from`, so a reversed range such as 10 to 4 becomes the empty 10 to 10.
  to = std::clamp<std::int64_t>(to, from, document.length());
  const ConnectionMarks &marks = document.connectionMarks();
  const LineClock clock;
  std::u16string out;
  std::int64_t at = from;
  // A mark exactly at `to` is included, even when the range is empty.
  for (std::size_t i = marks.lowerBound(from); i < marks.size() && marks.position(i) <= to; ++i) {
    const std::int64_t pos = marks.position(i);
    appendTimed(out, document, at, pos, from, clock);
    at = pos;
    if (!out.empty() && out.back() != u'\n')
      out += u'\n';
    out += marks.text(i);
    out += u'\n';
  }
  appendTimed(out, document, at, to, from, clock);
  return out;
}

} // namespace tervane::incoming
