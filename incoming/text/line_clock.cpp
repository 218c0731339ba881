/*
 * Writes wall-clock milliseconds as a fixed-width local time of day. The local time conversion is
 * redone only when the second differs from the one kept from the call before; the milliseconds are
 * written each time. These const methods change the kept second, so calls on one object must not
 * overlap.
 */
#include "incoming/text/line_clock.h"

#include <cstring>
#include <ctime>

namespace tervane::incoming {

namespace {

void twoDigits(int v, char *out) {
  out[0] = static_cast<char>('0' + v / 10);
  out[1] = static_cast<char>('0' + v % 10);
}

// Rounds down below zero too: -1 ms is second -1 and 999 ms, so the milliseconds stay within 0 to
// 999.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

} // namespace

void LineClock::format(std::int64_t ms, char *out) const {
  if (ms == kNoTime) {
    std::memset(out, ' ', kClockLength);
    return;
  }
  const std::int64_t second = floorDiv(ms, 1000);
  if (second != second_) {
    const auto t = static_cast<std::time_t>(second);
    std::tm local{};
    localtime_r(&t, &local);
    twoDigits(local.tm_hour, hms_);
    hms_[2] = ':';
    twoDigits(local.tm_min, hms_ + 3);
    hms_[5] = ':';
    twoDigits(local.tm_sec, hms_ + 6);
    second_ = second;
  }
  std::memcpy(out, hms_, 8);
  const auto milli = static_cast<int>(ms - second * 1000);
  out[8] = '.';
  out[9] = static_cast<char>('0' + milli / 100);
  out[10] = static_cast<char>('0' + milli / 10 % 10);
  out[11] = static_cast<char>('0' + milli % 10);
}

std::string LineClock::text(std::int64_t ms) const {
  std::string out(kClockLength, ' ');
  format(ms, out.data());
  return out;
}

} // namespace tervane::incoming
