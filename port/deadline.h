// A point in time that a wait must not pass, and what is left of it for a
// call that takes a timeout in milliseconds (poll).
#pragma once

#include <chrono>

namespace tervane::port {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// The milliseconds left until `deadline`, rounded up, 0 once it has passed.
// Rounded up, a wait that ends on its timeout ends at the deadline, not in
// the millisecond before it, where a loop that looks at the clock would only
// go round again with a timeout of 0.
inline int millisecondsUntil(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace tervane::port
