// The back-off between attempts to open a node that is there but shut.
#include "port/retry_schedule.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace tervane::port {
namespace {

using std::chrono::milliseconds;

// The pause before retry n is 10 ms doubled n times until the cap cuts it: n = 4 gives 160 ms, and
// n = 5 would give 320 ms, so it gets 250.
TEST(RetrySchedule, PausesDoubleFromTenMillisecondsToAQuarterSecond) {
  struct Case {
    int n;
    milliseconds pause;
  };
  // The last two rows ask for retry numbers far past the cap, where doubling n times would
  // overflow; the answer must still be the cap.
  const Case cases[] = {
      {0, milliseconds{10}},  {1, milliseconds{20}},    {2, milliseconds{40}},
      {3, milliseconds{80}},  {4, milliseconds{160}},   {5, milliseconds{250}},
      {6, milliseconds{250}}, {100, milliseconds{250}}, {INT_MAX, milliseconds{250}}};
  const RetrySchedule schedule;
  for (const Case &c : cases)
    EXPECT_EQ(schedule.pause(c.n), c.pause) << "retry " << c.n;
}

TEST(RetrySchedule, OddLimitsAreMadeSane) {
  struct Case {
    milliseconds first;
    milliseconds longest;
    std::vector<milliseconds> pauses;
  };
  // A zero pause becomes 1 ms, and a longest pause below the first is raised to it, so 50 and 20
  // give a steady 50. In the last row 96 would double to 192 and is cut to 100.
  const Case cases[] = {
      {milliseconds{0}, milliseconds{0}, {milliseconds{1}, milliseconds{1}}},
      {milliseconds{50}, milliseconds{20}, {milliseconds{50}, milliseconds{50}}},
      {milliseconds{3},
       milliseconds{100},
       {milliseconds{3}, milliseconds{6}, milliseconds{12}, milliseconds{24}, milliseconds{48},
        milliseconds{96}, milliseconds{100}, milliseconds{100}}},
  };
  for (const Case &c : cases) {
    RetrySchedule schedule(c.first, c.longest);
    for (std::size_t i = 0; i < c.pauses.size(); ++i)
      EXPECT_EQ(schedule.next(), c.pauses[i]) << "first " << c.first.count() << " ms, longest "
                                              << c.longest.count() << " ms, retry " << i;
  }
}

TEST(RetrySchedule, NextTakesThePausesInTurnAndRestartGoesBackToTheShortest) {
  RetrySchedule schedule;
  // Eight takes run past the cap, reached at n = 5, and taken() is read before next() because
  // next() advances it.
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(schedule.taken(), n);
    EXPECT_EQ(schedule.next(), schedule.pause(n));
  }
  schedule.restart();
  EXPECT_EQ(schedule.taken(), 0);
  EXPECT_EQ(schedule.next(), milliseconds{10});
}

// After the first second a node that stays shut is tried a few times a
// second, and never less than once a second: the schedule has no end.
TEST(RetrySchedule, AfterTheFirstSecondAFewTriesASecondAndNoEnd) {
  RetrySchedule schedule;
  std::vector<milliseconds> tries;
  // Time is only added up here, nothing sleeps; the loop ends because the pauses keep adding to
  // the sum.
  milliseconds at{0};
  while (at < milliseconds{60'000}) {
    const milliseconds pause = schedule.next();
    EXPECT_LE(pause, milliseconds{1000});
    at += pause;
    tries.push_back(at);
  }
  EXPECT_EQ(tries.front(), milliseconds{10});
  for (std::size_t i = 0; i < tries.size(); ++i) {
    // The tries fall at 10, 30, 70, 150, 310, 560, 810 and 1060 ms, so 1060 is the first one
    // checked.
    if (tries[i] < milliseconds{1000})
      continue;
    std::size_t inOneSecond = 0;
    // The window leaves out its end: from 1060 ms it counts 1060, 1310, 1560 and 1810 but not
    // 2060, which makes exactly four.
    for (std::size_t j = i; j < tries.size() && tries[j] < tries[i] + milliseconds{1000}; ++j)
      ++inOneSecond;
    EXPECT_LE(inOneSecond, 4u) << "from " << tries[i].count() << " ms";
  }
}

} // namespace
} // namespace tervane::port
