// A line's time as the incoming area shows it: the local time of day,
// HH:MM:SS.mmm, from the wall-clock milliseconds it was read at.
#pragma once

#include <cstdint>
#include <string>

#include "incoming/text/line_times.h"

namespace tervane::incoming {

inline constexpr int kClockLength = 12; // "HH:MM:SS.mmm"

class LineClock {
public:
  // Writes the time of day of `ms` to out (kClockLength characters); a
  // line with no time (kNoTime) as spaces.
  void format(std::int64_t ms, char *out) const;
  std::string text(std::int64_t ms) const;

private:
  // The local time changes by the second at most (zones move by minutes):
  // the broken-down second is kept for the lines that follow in it.
  mutable std::int64_t second_ = INT64_MIN;
  mutable char hms_[8] = {};
};

} // namespace tervane::incoming
