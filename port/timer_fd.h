// A timerfd as the one-shot alarm of a wait that the event loop watches
// through an epoll set (the wait for a device that comes back, the wait for
// a server): armed for one pause at a time, disarmed with any expiry not
// read yet taken, so the set is not left readable for nothing.
#pragma once

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace tervane::port {

inline void armTimerFd(int fd, std::chrono::nanoseconds after) {
  // A pause already over still fires: a zero would disarm the timer.
  const long long ns = std::max<long long>(after.count(), 1);
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  (void)::timerfd_settime(fd, 0, &when, nullptr);
}

inline void disarmTimerFd(int fd) {
  const itimerspec off{};
  (void)::timerfd_settime(fd, 0, &off, nullptr);
  std::uint64_t expirations = 0;
  (void)!::read(fd, &expirations, sizeof expirations);
}

} // namespace tervane::port
