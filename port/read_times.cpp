#include "port/read_times.h"

#include <ctime>

namespace tervane::port {

std::int64_t wallClockMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

void ReadTimes::note(std::size_t offset, std::int64_t ms) {
  if (!times_.empty() && times_.back().offset >= offset)
    return;
  times_.push_back({offset, ms});
}

std::vector<ReadTime> ReadTimes::take(std::size_t bytes, std::size_t left) {
  std::vector<ReadTime> taken;
  while (!times_.empty() && times_.front().offset < bytes) {
    taken.push_back(times_.front());
    times_.pop_front();
  }
  if (left == 0) {
    // A read that brought only the start of a character stays, at 0.
    for (ReadTime &t : times_)
      t.offset = 0;
    while (times_.size() > 1)
      times_.pop_back();
    return taken;
  }
  for (ReadTime &t : times_)
    t.offset -= bytes;
  // The last read taken from goes on into what is left, unless the next
  // read starts exactly where the take ended.
  if (!taken.empty() && (times_.empty() || times_.front().offset > 0))
    times_.push_front({0, taken.back().ms});
  return taken;
}

} // namespace tervane::port
