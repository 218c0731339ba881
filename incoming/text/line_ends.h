// Which bytes ended each line of the received text (LF, CR, or CR LF), which
// the text itself keeps as one "\n" each: the line-end notes of received
// text (common/received_bytes.h) as runs, each from the break where that
// kind began, so that a device that ends every line the same way costs one
// run however long the history. Breaks are counted from 0, the first "\n"
// of the text; before any note every break is CR LF.
#pragma once

#include <cstdint>
#include <vector>

#include "common/received_bytes.h"

namespace tervane::incoming {

class LineEnds {
public:
  using LineEnd = received::LineEnd;

  // Break `index` and every one after it ended as `end`. A second note for
  // the same break replaces the first, so a lone CR that turns out to be
  // the start of a CR LF pair leaves nothing behind.
  void from(std::int64_t index, LineEnd end);
  // The kind of break `index`.
  LineEnd at(std::int64_t index) const;
  // The user's edit: `removed` breaks from `first` went and `added` typed
  // ones (LF) came in their place.
  void edited(std::int64_t first, std::int64_t removed, std::int64_t added);
  // No breaks are left; those that come next end as `next`.
  void clear(LineEnd next) {
    runs_.clear();
    from(0, next);
  }
  std::size_t runs() const { return runs_.size(); }

  // Reads the kinds of the breaks forward from one.
  class Cursor {
  public:
    Cursor(const LineEnds &ends, std::int64_t index);
    // The kind of the break at the cursor, which then moves past it.
    LineEnd next();

  private:
    const LineEnds *ends_;
    std::size_t run_; // the run after the one in effect
    std::int64_t index_;
    LineEnd end_;
  };

private:
  struct Run {
    std::int64_t first;
    LineEnd end;
  };
  // The runs after the first CR LF stretch, by their first break.
  std::vector<Run> runs_;
};

} // namespace tervane::incoming
