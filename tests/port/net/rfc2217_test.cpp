/*
 * Checks the pure translation between port settings and RFC 2217 requests, with no socket or
 * server involved. Settings and modem-line changes go in and come out as Request values, which are
 * compared byte for byte. The other direction is covered by matching a server's answer to a
 * pending request, wording an answer as text, and turning line-state bits into comm events.
 */
#include "port/net/rfc2217.h"

#include <gtest/gtest.h>

#include "port/comm_events.h"

namespace tervane::port::rfc2217 {
namespace {

std::string byte(int v) { return std::string(1, static_cast<char>(v)); }

TEST(Rfc2217, SettingsBecomeTheRequestsOfTheProtocol) {
  const LineSettings settings{256000, Parity::Mark, 7, StopBits::OneAndHalf};
  const Result<std::vector<Request>> r = settingsRequests(settings, kHandshakeXonXoff);
  ASSERT_TRUE(r.ok());
  // The order matters, since the cases below index into it: baud, data size, parity, stop size,
  // then control. The baud rate is four bytes, high byte first: 256000 is 0x0003E800. The explicit
  // length 4 keeps the zero bytes, which would otherwise end the string at once.
  const std::vector<Request> expected = {
      {kSetBaudRate, std::string("\x00\x03\xe8\x00", 4), false},
      {kSetDataSize, byte(7), false},
      {kSetParity, byte(4), false},
      {kSetStopSize, byte(3), false},
      {kSetControl, byte(2), false},
  };
  EXPECT_EQ(r.value(), expected);

  struct Case {
    Parity parity;
    StopBits stop;
    std::int32_t handshaking;
    int parityValue, stopValue;
    std::vector<int> control;
  };
  // Handshaking with both methods needs two control requests, 3 and then 15, so the list grows
  // from five entries to six.
  const Case cases[] = {
      {Parity::None, StopBits::One, kHandshakeNone, 1, 1, {1}},
      {Parity::Odd, StopBits::Two, kHandshakeRtsCts, 2, 2, {3}},
      {Parity::Even, StopBits::One, kHandshakeBoth, 3, 1, {3, 15}},
      {Parity::Space, StopBits::Two, kHandshakeXonXoff, 5, 2, {2}},
  };
  for (const Case &c : cases) {
    const Result<std::vector<Request>> got =
        settingsRequests(LineSettings{9600, c.parity, 8, c.stop}, c.handshaking);
    ASSERT_TRUE(got.ok());
    // Stops the test here on a short list, before the indexing below could run past its end.
    ASSERT_EQ(got.value().size(), 4 + c.control.size());
    EXPECT_EQ(got.value()[2].value, byte(c.parityValue));
    EXPECT_EQ(got.value()[3].value, byte(c.stopValue));
    for (std::size_t i = 0; i < c.control.size(); ++i)
      EXPECT_EQ(got.value()[4 + i], (Request{kSetControl, byte(c.control[i]), false}));
  }

  // A data size of 4 or a handshaking value of 4 gives an error, not a partial list.
  EXPECT_FALSE(settingsRequests(LineSettings{9600, Parity::None, 4, StopBits::One}, 0).ok());
  EXPECT_FALSE(settingsRequests(LineSettings{}, 4).ok());
  EXPECT_EQ(modemLineRequest(ModemLine::Dtr, true), (Request{kSetControl, byte(8), true}));
  EXPECT_EQ(modemLineRequest(ModemLine::Rts, false), (Request{kSetControl, byte(12), true}));
}

// SET-CONTROL carries flow control, DTR, RTS and more: an answer belongs to
// the request of the same kind only.
TEST(Rfc2217, AnswersAreMatchedByCommandAndForSetControlByKind) {
  const Request flow{kSetControl, byte(3), false};
  const Request dtr = modemLineRequest(ModemLine::Dtr, true);
  const Request inbound{kSetControl, byte(15), false};
  EXPECT_TRUE(answers(flow, kSetControl, byte(1)));
  EXPECT_FALSE(answers(flow, kSetControl, byte(8)));
  // 9 is DTR off, yet it answers the request for DTR on: a differing state still counts as the
  // reply, while 11 concerns RTS.
  EXPECT_TRUE(answers(dtr, kSetControl, byte(9)));
  EXPECT_FALSE(answers(dtr, kSetControl, byte(11)));
  EXPECT_TRUE(answers(inbound, kSetControl, byte(16)));
  EXPECT_FALSE(answers(inbound, kSetControl, byte(3)));
  EXPECT_FALSE(answers(flow, kSetParity, byte(3)));
  EXPECT_FALSE(answers(flow, kSetControl, ""));
  EXPECT_EQ(describe(kSetBaudRate, std::string("\x00\x01\xc2\x00", 4)), "115200 baud");
  EXPECT_EQ(describe(kSetStopSize, byte(3)), "1.5 stop bits");
  EXPECT_EQ(describe(kSetControl, byte(16)), "inbound hardware flow control");
}

TEST(Rfc2217, LineStateNotificationsAreTheLineEventsOfALocalPort) {
  EXPECT_EQ(lineStateEvents(0x00), std::vector<std::int16_t>{});
  EXPECT_EQ(lineStateEvents(0x61), std::vector<std::int16_t>{}) << "data ready, shift registers";
  EXPECT_EQ(lineStateEvents(0x10), std::vector<std::int16_t>{kEventBreak});
  // 0x1e is 0x10 + 0x08 + 0x04 + 0x02. The events come in a fixed order with overrun (0x02) ahead
  // of parity (0x04), so not by bit value.
  EXPECT_EQ(lineStateEvents(0x1e),
            (std::vector<std::int16_t>{kEventBreak, kEventFrame, kEventOverrun, kEventRxParity}));
  EXPECT_EQ(lineStateEvents(0x04), std::vector<std::int16_t>{kEventRxParity});
}

} // namespace
} // namespace tervane::port::rfc2217
