// The pauses between attempts at something that is not there yet but may be
// soon, growing from a first pause to a longest one.
//
// The defaults are for a device node that is there but does not open yet:
// udev is still setting its owner and mode, or the driver is still binding.
// Those settle within tens of milliseconds, so the first retries come
// quickly; a node that stays shut (held by another program, a user outside
// the dialout group) is then tried a few times a second, which costs nothing
// worth measuring and still opens it soon after it frees. A network server
// that went away is tried with longer pauses (net/server_return.h).
//
// The pause starts at `first` and doubles up to `longest`: with the defaults
// 10, 20, 40, 80, 160 ms, then 250 ms for good, seven tries in the first
// second and four a second after it. There is no last try: the caller stops
// by dropping the schedule (the port opened, the user closed it).
#pragma once

#include <chrono>

namespace tervane::port {

class RetrySchedule {
public:
  using Pause = std::chrono::milliseconds;
  static constexpr Pause kFirstPause{10};
  static constexpr Pause kLongestPause{250};

  // A `longest` shorter than `first` is taken as `first`; a `first` below
  // one millisecond as one millisecond, so no pause is ever zero.
  explicit RetrySchedule(Pause first = kFirstPause, Pause longest = kLongestPause);

  // The pause before retry number `n` (0 is the first retry after a failed
  // open), without taking it.
  Pause pause(int n) const;

  // The pause before the next retry, counting that retry as taken.
  Pause next();

  // Back to the shortest pause: the node changed, so it may open soon.
  void restart() { taken_ = 0; }

  int taken() const { return taken_; }

private:
  Pause first_;
  Pause longest_;
  int taken_ = 0;
};

} // namespace tervane::port
