/*
 * Keeps the kinds of line breaks as runs in ascending order, each differing in kind from the one
 * before, with CR LF implied ahead of the first. Notes go in through from, which edited also uses
 * to rebuild the runs; at and Cursor find the run in effect by binary search.
 */
#include "incoming/text/line_ends.h"

#include <algorithm>

namespace tervane::incoming {

namespace {
constexpr received::LineEnd kFirst = received::LineEnd::CrLf;
}

void LineEnds::from(std::int64_t index, LineEnd end) {
  while (!runs_.empty() && runs_.back().first >= index)
    runs_.pop_back(); // a note for the same break again
  const LineEnd before = runs_.empty() ? kFirst : runs_.back().end;
  if (before != end)
    runs_.push_back({index, end});
}

LineEnds::LineEnd LineEnds::at(std::int64_t index) const {
  const auto after = std::upper_bound(runs_.begin(), runs_.end(), index,
                                      [](std::int64_t i, const Run &run) { return i < run.first; });
  return after == runs_.begin() ? kFirst : std::prev(after)->end;
}

void LineEnds::edited(std::int64_t first, std::int64_t removed, std::int64_t added) {
  if (removed == 0 && added == 0)
    return;
  // Read before the rebuild, as the run that set this kind may be among those removed. With CR
  // from break 3, replacing breaks 2 and 3 by one typed break gives LF at 2 and CR from 3 on.
  const LineEnd after = at(first + removed);
  std::vector<Run> edited;
  for (const Run &run : runs_)
    if (run.first < first)
      edited.push_back(run);
  LineEnds rebuilt;
  rebuilt.runs_ = std::move(edited);
  if (added > 0)
    rebuilt.from(first, LineEnd::Lf);
  rebuilt.from(first + added, after);
  // A run starting right at first + removed is already covered by `after`.
  for (const Run &run : runs_)
    if (run.first > first + removed)
      rebuilt.from(run.first - removed + added, run.end);
  runs_ = std::move(rebuilt.runs_);
}

LineEnds::Cursor::Cursor(const LineEnds &ends, std::int64_t index) : ends_(&ends), index_(index) {
  const auto &runs = ends.runs_;
  run_ = static_cast<std::size_t>(
      std::upper_bound(runs.begin(), runs.end(), index,
                       [](std::int64_t i, const Run &run) { return i < run.first; }) -
      runs.begin());
  end_ = run_ == 0 ? kFirst : runs[run_ - 1].end;
}

LineEnds::LineEnd LineEnds::Cursor::next() {
  const auto &runs = ends_->runs_;
  // No two runs start at the same break, so one step is enough.
  if (run_ < runs.size() && runs[run_].first == index_)
    end_ = runs[run_++].end;
  ++index_;
  return end_;
}

} // namespace tervane::incoming
