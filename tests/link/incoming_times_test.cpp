// The read times the link takes with the received text reach the incoming
// area at the same bytes after the line breaks are folded: whatever the
// reads and the ticks cut, each byte shown has the time of the read that
// brought it (a CR LF split across reads or ticks included).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_fixture.h"

using namespace tervane;
using port::ReadTime;

namespace {

using IncomingTimes = link::test::LinkFixture;

// A link of its own for each case.
struct Link {
  link::SerialState state;
  fakes::FakeComm comm;
  fakes::FakeControls controls;
  link::SerialLink serial{state, comm, controls};
};

// The time of each byte of `shown` by the times given with it: that of the
// last time at or before it.
std::vector<std::int64_t> timeOfEachByte(std::size_t size, const std::vector<ReadTime> &times) {
  std::vector<std::int64_t> out(size, -1);
  std::size_t next = 0;
  std::int64_t now = -1;
  for (std::size_t i = 0; i < size; ++i) {
    while (next < times.size() && times[next].offset <= i)
      now = times[next++].ms;
    out[i] = now;
  }
  return out;
}

const char *const kTexts[] = {
    "one\r\ntwo\r\n",
    "a\rb\nc\r\n\r\nd",
    "\r\n\r\n",
    "x\r\r\ny\n\rz",
    "\n\r\nlast",
    // Longer than a few words, pairs at every place in a word.
    "ab\r\ncdefghij\r\n\r\nklmnopq\r\r\nrs\n\ntuvwxyz0123\r\nyes\r\nyes\r\n",
};

} // namespace

// Three reads, cut at every pair of places; each taken in its own tick, or
// the first two, or the last two, in one.
TEST(IncomingTimesAcrossReads, EachShownByteKeepsTheTimeOfItsReadAcrossFolding) {
  for (const std::string text : kTexts) {
    for (std::size_t i = 0; i <= text.size(); ++i) {
      for (std::size_t j = i; j <= text.size(); ++j) {
        for (const int together : {-1, 0, 1}) {
          Link link;
          auto &comm = link.comm;
          const auto &controls = link.controls;
          const std::string reads[] = {text.substr(0, i), text.substr(i, j - i), text.substr(j)};
          // The byte times the device gave, and which survive the folding.
          std::vector<std::int64_t> expected;
          bool afterCr = false;
          for (int r = 0; r < 3; ++r) {
            if (reads[r].empty())
              continue;
            comm.receivedTimes.push_back({comm.received.size(), 1000 + 100 * r});
            comm.received += reads[r];
            if (r != together)
              link.serial.CheckForSerialCommand();
          }
          link.serial.CheckForSerialCommand(); // what the first tick left
          for (int r = 0; r < 3; ++r)
            for (char c : reads[r]) {
              const bool dropped = c == '\n' && afterCr;
              afterCr = c == '\r';
              if (!dropped)
                expected.push_back(1000 + 100 * r);
            }
          ASSERT_EQ(controls.incoming.size(), expected.size());
          EXPECT_EQ(timeOfEachByte(controls.incoming.size(), controls.times), expected)
              << testing::PrintToString(text) << " read as " << i << ", " << j << ", read "
              << together << " taken with the next";
          // No two times at one byte, none past the end, and in order.
          for (std::size_t k = 0; k < controls.times.size(); ++k) {
            EXPECT_LT(controls.times[k].offset, controls.incoming.size());
            if (k > 0) {
              EXPECT_LT(controls.times[k - 1].offset, controls.times[k].offset);
            }
          }
        }
      }
    }
  }
}

// A component that keeps no times gives the text alone, as before.
TEST_F(IncomingTimes, TextWithoutTimesIsAppendedAsBefore) {
  comm.received = "a\r\nb";
  serial.CheckForSerialCommand();
  EXPECT_EQ(controls.incoming, "a\nb");
  EXPECT_TRUE(controls.times.empty());
}
