// The time of each read from the line, taken when the component reads, not
// when Input takes the text: on a pseudo-terminal written at known instants,
// and through Input taking part of what waits.
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fakes/pty.h"
#include "port/read_times.h"
#include "port/serial_comm.h"

namespace tervane::port {
namespace {

using test::Pty;
using test::waitFor;

constexpr std::int16_t kPort = 7;
constexpr const char *kPortVariable = "TERVANE_COM7";

class ReadTimesTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    ::setenv(kPortVariable, pty.slavePath().c_str(), 1);
    ASSERT_TRUE(comm.SetCommPort(kPort).ok());
    Status s = comm.SetPortOpen(true);
    ASSERT_TRUE(s.ok()) << s.error().description;
  }
  void TearDown() override { ::unsetenv(kPortVariable); }

  // The device writes `bytes`; the component reads them as the event loop
  // would have it, and nobody takes them yet. The wall clock before the
  // write and after the read.
  std::pair<std::int64_t, std::int64_t> deviceWrites(std::string_view bytes) {
    const std::int64_t before = wallClockMs();
    EXPECT_TRUE(pty.write(bytes));
    while (comm.InBufferCount().value() < static_cast<std::int16_t>(waiting_ + bytes.size()) &&
           waitFor(comm.watch().fd, POLLIN))
      comm.onReadable();
    waiting_ += bytes.size();
    return {before, wallClockMs()};
  }
  std::string input() {
    waiting_ = 0;
    return comm.Input().value();
  }

  Pty pty;
  SerialComm comm;
  std::size_t waiting_ = 0;
};

TEST_F(ReadTimesTest, EachReadKeepsTheTimeItWasReadNotWhenInputTookIt) {
  const auto [before1, after1] = deviceWrites("one\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto [before2, after2] = deviceWrites("two\r\n");
  // Taken later, both at once, as a tick would.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(input(), "one\r\ntwo\r\n");
  const std::vector<ReadTime> times = comm.InputTimes().value();
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[0].offset, 0u);
  EXPECT_EQ(times[1].offset, 5u);
  EXPECT_GE(times[0].ms, before1);
  EXPECT_LE(times[0].ms, after1);
  EXPECT_GE(times[1].ms, before2);
  EXPECT_LE(times[1].ms, after2);
  const std::int64_t apart = times[1].ms - times[0].ms;
  EXPECT_GE(apart, 250);
  EXPECT_LE(apart, 400);

  // What Input takes next carries only its own reads.
  deviceWrites("three");
  EXPECT_EQ(input(), "three");
  ASSERT_EQ(comm.InputTimes().value().size(), 1u);
  EXPECT_EQ(comm.InputTimes().value()[0].offset, 0u);
  EXPECT_GT(comm.InputTimes().value()[0].ms, times[1].ms);
}

TEST_F(ReadTimesTest, InputTakingPartOfAReadLeavesTheRestItsTime) {
  deviceWrites("abc");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  deviceWrites("de");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  deviceWrites("f");
  // "abc" at t0, "de" at t1, "f" at t2, taken 2, then 2, then the rest.
  ASSERT_TRUE(comm.SetInputLen(2).ok());
  EXPECT_EQ(input(), "ab");
  const std::vector<ReadTime> first = comm.InputTimes().value();
  ASSERT_EQ(first.size(), 1u);
  const std::int64_t t0 = first[0].ms;
  EXPECT_EQ(input(), "cd");
  const std::vector<ReadTime> second = comm.InputTimes().value();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0], (ReadTime{0, t0})); // the rest of the first read
  EXPECT_EQ(second[1].offset, 1u);
  EXPECT_GT(second[1].ms, t0);
  ASSERT_TRUE(comm.SetInputLen(0).ok());
  EXPECT_EQ(input(), "ef");
  const std::vector<ReadTime> third = comm.InputTimes().value();
  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(third[0], (ReadTime{0, second[1].ms}));
  EXPECT_EQ(third[1].offset, 1u);
  EXPECT_GT(third[1].ms, second[1].ms);
  // Nothing waits: nothing to time, and what comes next starts afresh.
  EXPECT_EQ(input(), "");
  EXPECT_TRUE(comm.InputTimes().value().empty());
  deviceWrites("g");
  EXPECT_EQ(input(), "g");
  ASSERT_EQ(comm.InputTimes().value().size(), 1u);
  EXPECT_GE(comm.InputTimes().value()[0].ms, third[1].ms);
}

} // namespace
} // namespace tervane::port
