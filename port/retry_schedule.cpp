#include "port/retry_schedule.h"

#include <algorithm>
#include <limits>

namespace tervane::port {

RetrySchedule::RetrySchedule(Pause first, Pause longest)
    : first_(std::max(first, Pause{1})), longest_(std::max(longest, first_)) {}

RetrySchedule::Pause RetrySchedule::pause(int n) const {
  Pause p = first_;
  // Doubling stops at the cap, so a large n cannot overflow.
  for (int i = 0; i < n && p < longest_; ++i)
    p *= 2;
  return std::min(p, longest_);
}

RetrySchedule::Pause RetrySchedule::next() {
  const Pause p = pause(taken_);
  if (taken_ < std::numeric_limits<int>::max())
    ++taken_;
  return p;
}

} // namespace tervane::port
