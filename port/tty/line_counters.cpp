/*
 * Reads the driver's counters into a snapshot and compares two snapshots field by field; nothing
 * is kept here, so the caller holds the earlier one.
 */
#include "port/tty/line_counters.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include "port/comm_events.h"

namespace tervane::port {

namespace {

bool rose(std::uint32_t before, std::uint32_t after) {
  // Unsigned subtraction wraps: from 0xFFFFFFFF to 1 the step is 2, a rise; from 5 to 3 it is
  // 0xFFFFFFFE, none.
  const std::uint32_t step = after - before;
  return step != 0 && step < 0x80000000u;
}

} // namespace

std::optional<LineCounters> readLineCounters(int fd) {
  serial_icounter_struct icount{};
  // Any ioctl failure ends up here, a bad descriptor too, not just a driver without counters.
  if (::ioctl(fd, TIOCGICOUNT, &icount) != 0)
    return std::nullopt;
  LineCounters c;
  c.brk = static_cast<std::uint32_t>(icount.brk);
  c.frame = static_cast<std::uint32_t>(icount.frame);
  c.overrun = static_cast<std::uint32_t>(icount.overrun);
  c.bufOverrun = static_cast<std::uint32_t>(icount.buf_overrun);
  c.parity = static_cast<std::uint32_t>(icount.parity);
  return c;
}

std::vector<std::int16_t> risenLineEvents(const LineCounters &before, const LineCounters &after) {
  std::vector<std::int16_t> events;
  // Three breaks between the looks still give one event.
  if (rose(before.brk, after.brk))
    events.push_back(kEventBreak);
  if (rose(before.frame, after.frame))
    events.push_back(kEventFrame);
  if (rose(before.overrun, after.overrun))
    events.push_back(kEventOverrun);
  if (rose(before.bufOverrun, after.bufOverrun))
    events.push_back(kEventRxOverflow);
  if (rose(before.parity, after.parity))
    events.push_back(kEventRxParity);
  return events;
}

} // namespace tervane::port
