/*
 * Gives risenLineEvents() two snapshots of a serial line's error counters and expects one event
 * code per counter that rose, however far it rose. Codes are compared as a list, so their order
 * counts too; no device is opened.
 */
#include "port/tty/line_counters.h"

#include <gtest/gtest.h>

#include "port/comm_events.h"

namespace tervane::port {
namespace {

struct Step {
  const char *name;
  LineCounters before;
  LineCounters after;
  std::vector<std::int16_t> events;
};

// Going from 0xFFFFFFFF to 0 is a rise of one that wraps at 32 bits and still gives the break,
// while 9 to 3 gives nothing. A plain greater-than would miss the first, a plain not-equal would
// report the second.
TEST(LineCounters, EachCounterThatRoseGivesItsEventOnce) {
  // Fields: brk, frame, overrun, bufOverrun, parity.
  const Step cases[] = {
      {"nothing", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {}},
      {"break", {0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {kEventBreak}},
      {"framing", {0, 7, 0, 0, 0}, {0, 8, 0, 0, 0}, {kEventFrame}},
      {"overrun", {0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, {kEventOverrun}},
      {"buffer overrun", {0, 0, 0, 0, 0}, {0, 0, 0, 1, 0}, {kEventRxOverflow}},
      {"parity", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}, {kEventRxParity}},
      {"several errors of one kind", {0, 0, 0, 0, 10}, {0, 0, 0, 0, 250}, {kEventRxParity}},
      {"all, in a fixed order",
       {0, 0, 0, 0, 0},
       {1, 1, 1, 1, 1},
       {kEventBreak, kEventFrame, kEventOverrun, kEventRxOverflow, kEventRxParity}},
      {"framing and parity together",
       {5, 5, 5, 5, 5},
       {5, 6, 5, 5, 9},
       {kEventFrame, kEventRxParity}},
      {"past the top of the counter", {0xFFFFFFFFu, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {kEventBreak}},
      {"a counter that went back", {9, 0, 0, 0, 0}, {3, 0, 0, 0, 0}, {}},
  };
  for (const Step &c : cases)
    EXPECT_EQ(risenLineEvents(c.before, c.after), c.events) << c.name;
}

} // namespace
} // namespace tervane::port
