// The marks the link leaves in the incoming area: one at each Open
// Connection (the port, the settings read back, or the failure) and each
// Close Connection of an open port, stamped with the local time to the
// millisecond; and the gap of a device that went away, one mark that gains
// the time it was open again.
#include <cerrno>
#include <chrono>
#include <ctime>

#include <gtest/gtest.h>

#include "link_fixture.h"
#include "port/comm_events.h"

using namespace tervane;
using port::PortError;
using Clock = std::chrono::system_clock;

namespace {

// 12:03:04.123 today, local time.
Clock::time_point at(int h, int m, int s, int ms) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = h;
  local.tm_min = m;
  local.tm_sec = s;
  local.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(ms);
}

struct Marks : link::test::LinkFixture {
  Clock::time_point now = at(12, 3, 4, 123);
  void SetUp() override {
    serial.setClock([this] { return now; });
    serial.Load();
    controls.select(link::List::Port, "COM3");
    controls.select(link::List::BaudRate, "115200");
    controls.select(link::List::Parity, "None");
    controls.select(link::List::DataBits, "8");
    controls.select(link::List::StopBits, "1");
    controls.select(link::List::FlowControl, "None");
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto &[where, text] : controls.marks)
      out.push_back(text);
    return out;
  }
};

} // namespace

TEST(ClockText, HoursMinutesSecondsMilliseconds) {
  EXPECT_EQ(link::clockText(at(12, 3, 4, 123)), "12:03:04.123");
  EXPECT_EQ(link::clockText(at(0, 0, 0, 0)), "00:00:00.000");
  EXPECT_EQ(link::clockText(at(23, 59, 59, 999)), "23:59:59.999");
}

TEST_F(Marks, OpenAndCloseEachLeaveAMark) {
  serial.OpenConnection();
  ASSERT_TRUE(comm.open);
  now = at(12, 3, 9, 1);
  serial.CloseConnection();
  // A Close with the port closed already marks nothing.
  serial.CloseConnection();
  EXPECT_EQ(texts(), (std::vector<std::string>{"COM3 opened 115200,N,8,1 at 12:03:04.123",
                                               "COM3 closed at 12:03:09.001"}));
}

TEST_F(Marks, AMarkGoesAfterTheTextReceivedBeforeIt) {
  serial.OpenConnection();
  comm.received = "hello\r\n";
  serial.Tick();
  serial.CloseConnection();
  ASSERT_EQ(controls.marks.size(), 2u);
  EXPECT_EQ(controls.marks[0].first, 0u);
  EXPECT_EQ(controls.marks[1].first, controls.incoming.size());
  EXPECT_EQ(controls.incoming, "hello\n");
}

TEST_F(Marks, AFailedOpenSaysSoWithItsError) {
  comm.failNth("SetPortOpen(true)", 0, PortError{8002, "Invalid port number"});
  serial.OpenConnection();
  EXPECT_EQ(texts(), std::vector<std::string>{
                         "COM3 open failed at 12:03:04.123: 8002 - Invalid port number"});
}

// The component's events mark the gap: the loss where it happened, and the
// same mark gains the time the device was open again by itself.
TEST_F(Marks, AGapIsOneMarkThatGainsTheReopenTime) {
  comm.OnComm = [this] { serial.OnComm(); };
  serial.OpenConnection();
  comm.open = false;
  now = at(12, 3, 4, 500);
  comm.raise(port::kEventDeviceLost);
  EXPECT_EQ(texts().back(), "COM3 disconnected 12:03:04.500");

  // A return that does not open yet leaves the mark as it is.
  now = at(12, 3, 5, 0);
  comm.failNth("SetPortOpen(true)", 2, PortError{EBUSY, "Device or resource busy"});
  comm.failNth("SetPortOpen(true)", 3, PortError{EBUSY, "Device or resource busy"});
  comm.failNth("SetPortOpen(true)", 4, PortError{EBUSY, "Device or resource busy"});
  comm.failNth("SetPortOpen(true)", 5, PortError{EBUSY, "Device or resource busy"});
  comm.raise(port::kEventDeviceReturned);
  EXPECT_EQ(texts().back(), "COM3 disconnected 12:03:04.500");

  now = at(12, 3, 5, 456);
  comm.raise(port::kEventDeviceReturned);
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"COM3 opened 115200,N,8,1 at 12:03:04.123",
                                      "COM3 disconnected 12:03:04.500, open again 12:03:05.456"}));
}

// What the device sent before it went away and no tick took yet is put in
// before the mark, not after it.
TEST_F(Marks, TheGapMarkGoesAfterWhatCameBeforeTheLoss) {
  comm.OnComm = [this] { serial.OnComm(); };
  serial.OpenConnection();
  comm.received = "last words\r\n";
  comm.open = false;
  comm.raise(port::kEventDeviceLost);
  EXPECT_EQ(controls.incoming, "last words\n");
  ASSERT_EQ(controls.marks.size(), 2u);
  EXPECT_EQ(controls.marks[1].first, controls.incoming.size());
}
