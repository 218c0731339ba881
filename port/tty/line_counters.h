// The driver's line error counters (TIOCGICOUNT) and the line events they
// stand for.
//
// 8250 UARTs and most USB adapters count breaks, framing, overrun and parity
// errors since the driver started; a counter that rose between two looks is a
// line event. Drivers without counters (pseudo-terminals, some adapters)
// answer the ioctl with an error, and then there are no such events.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tervane::port {

struct LineCounters {
  std::uint32_t brk = 0;
  std::uint32_t frame = 0;
  std::uint32_t overrun = 0;    // the UART's own receive FIFO
  std::uint32_t bufOverrun = 0; // the driver's buffer
  std::uint32_t parity = 0;

  friend bool operator==(const LineCounters &, const LineCounters &) = default;
};

// The counters of a terminal descriptor; nullopt when the driver keeps none.
std::optional<LineCounters> readLineCounters(int fd);

// The CommEvent codes of the counters that rose from `before` to `after`, one
// per counter, in the order break, framing, overrun, buffer overrun, parity.
// The kernel's counters are plain ints that may wrap, so a rise is a forward
// step of less than half the range.
std::vector<std::int16_t> risenLineEvents(const LineCounters &before, const LineCounters &after);

} // namespace tervane::port
