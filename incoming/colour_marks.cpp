/*
 * Keeps the colour codes as marks sorted by position, each carrying the style that it and the
 * marks before it add up to. Edits shift or drop marks, and styles are worked out again only when
 * some were dropped. Converting between shown and held positions walks the marks from the start,
 * counting each code's full length.
 */
#include "incoming/colour_marks.h"

#include <algorithm>

namespace tervane::incoming {

void ColourMarks::clear() {
  marks_.clear();
  pool_.clear();
}

void ColourMarks::add(std::int64_t pos, std::string_view parameters) {
  Mark mark;
  mark.pos = pos;
  mark.offset = pool_.size();
  mark.length = static_cast<std::uint32_t>(parameters.size());
  // Builds on the last mark's style, which is why marks have to be added in order of position.
  mark.after = marks_.empty() ? Style{} : marks_.back().after;
  applySgr(parameters, mark.after);
  pool_.append(parameters);
  marks_.push_back(mark);
}

std::size_t ColourMarks::firstAfter(std::int64_t pos) const {
  return static_cast<std::size_t>(
      std::upper_bound(marks_.begin(), marks_.end(), pos,
                       [](std::int64_t p, const Mark &m) { return p < m.pos; }) -
      marks_.begin());
}

Style ColourMarks::styleAt(std::int64_t pos) const {
  const std::size_t i = firstAfter(pos);
  return i == 0 ? Style{} : marks_[i - 1].after;
}

void ColourMarks::edited(std::int64_t pos, std::int64_t removed, std::int64_t added, bool toEnd) {
  // Inserting, the marks at pos stay before the new text; removing, they
  // stood before text that went.
  const std::size_t first = removed > 0 ? firstAfter(pos - 1) : firstAfter(pos);
  auto gone = marks_.begin() + static_cast<std::ptrdiff_t>(first);
  // Removing to the end also takes marks at the end position, which the >= test would keep.
  // Otherwise, removing 4 units at 4 and adding 1 drops a mark at 5 and moves one at 8 to 5.
  auto kept = toEnd && removed > 0
                  ? marks_.end()
                  : std::find_if(gone, marks_.end(),
                                 [end = pos + removed](const Mark &m) { return m.pos >= end; });
  // Worked out before erase(), which invalidates both iterators.
  const bool dropped = kept != gone;
  kept = marks_.erase(gone, kept);
  for (auto m = kept; m != marks_.end(); ++m)
    m->pos += added - removed;
  if (dropped)
    restyleFrom(first);
}

void ColourMarks::restyleFrom(std::size_t index) {
  Style style = index == 0 ? Style{} : marks_[index - 1].after;
  for (std::size_t i = index; i < marks_.size(); ++i) {
    applySgr(parameters(marks_[i]), style);
    marks_[i].after = style;
  }
}

std::int64_t ColourMarks::heldPosition(std::int64_t pos, bool atPos) const {
  std::int64_t held = pos;
  for (const Mark &m : marks_) {
    if (m.pos > pos || (m.pos == pos && !atPos))
      break;
    // The 3 are ESC, '[' and 'm', as codeText() puts them around the parameters.
    held += static_cast<std::int64_t>(m.length) + 3;
  }
  return held;
}

std::int64_t ColourMarks::shownPosition(std::int64_t pos) const {
  std::int64_t codes = 0; // units of the codes before
  for (const Mark &m : marks_) {
    const std::int64_t start = m.pos + codes;
    if (pos <= start)
      break;
    const std::int64_t length = static_cast<std::int64_t>(m.length) + 3;
    // With the parameters "31" at 2, the code takes held positions 2 to 6: held 4 gives 2, and
    // held 9 gives 4.
    if (pos < start + length)
      return m.pos;
    codes += length;
  }
  return pos - codes;
}

std::string ColourMarks::codeText(const Mark &mark) const {
  std::string code("\x1b[");
  code += parameters(mark);
  code += 'm';
  return code;
}

} // namespace tervane::incoming
