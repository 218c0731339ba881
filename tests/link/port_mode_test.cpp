/*
 * Checks how SetCommPortMode drives the component when a port is opened, closed or fails. The
 * fixture fills the shared record, each test scripts failures on the fake component, and the
 * fake's log shows which calls got through and in what order. An open gets up to four attempts
 * with a close between them; a failure is kept in the record as number and text, and success
 * empties it. The last test reaches the same open through component events.
 */
#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

#include "link_fixture.h"

using namespace tervane;
using port::PortError;

namespace {

struct PortMode : link::test::LinkFixture {
  // Port, baud rate, parity, data bits and stop bits all differ from the defaults Load selects, so
  // a call built from this record can be told from one built from the lists.
  void SetUp() override {
    state.intSerialPort = 3;
    state.strSerialBaudRate = "115200";
    state.strSerialParity = "Even";
    state.strSerialDataBits = "7";
    state.strSerialStopBits = "2";
    state.intSerialFlowControl = "2";
    state.intDTR = 1;
    state.intRTS = 0;
  }

  // Matches the whole call text, arguments included. A call made to fail is not logged, so only
  // calls that went through are counted.
  long count(const std::string &call) const {
    return std::count(comm.log.begin(), comm.log.end(), call);
  }
};

// Compared exactly, order included: the port number and the open come after every setting. Even
// becomes E, intDTR 1 becomes true and intRTS 0 false. Reading the open state leaves no entry.
const std::vector<std::string> kOpenSteps = {
    "SetSettings(115200,E,7,2)",
    "SetDTREnable(true)",
    "SetEOFEnable(false)",
    "SetHandshaking(2)",
    "SetInBufferSize(512)",
    "SetInputLen(0)",
    "SetInputMode(0)",
    "SetNullDiscard(true)",
    "SetOutBufferSize(512)",
    "SetRThreshold(0)",
    "SetRTSEnable(false)",
    "SetSThreshold(0)",
    "SetCommPort(3)",
    "SetPortOpen(true)",
};

} // namespace

TEST_F(PortMode, OpenAppliesTheWholeConfigurationInOrder) {
  state.strSerialLastError = "1004 - old";
  serial.SetCommPortMode(link::kPortTrue);
  EXPECT_EQ(comm.log, kOpenSteps);
  EXPECT_TRUE(comm.open);
  EXPECT_EQ(state.strSerialLastError, "");
}

TEST_F(PortMode, OpenOfAnOpenPortClosesItFirst) {
  comm.open = true;
  serial.SetCommPortMode(link::kPortTrue);
  std::vector<std::string> want = {"SetPortOpen(false)"};
  want.insert(want.end(), kOpenSteps.begin(), kOpenSteps.end());
  EXPECT_EQ(comm.log, want);
  EXPECT_TRUE(comm.open);
}

TEST_F(PortMode, FourFailedAttemptsLeaveTheLastText) {
  for (int n = 1; n <= 4; ++n)
    comm.failNth("SetPortOpen(true)", n, PortError{n, "failure " + std::to_string(n)});
  serial.SetCommPortMode(link::kPortTrue);
  EXPECT_EQ(state.strSerialLastError, "4 - failure 4");
  EXPECT_FALSE(comm.open);
  EXPECT_EQ(count("SetSettings(115200,E,7,2)"), 4);
  // A close between attempts, none after the last.
  EXPECT_EQ(count("SetPortOpen(false)"), 3);
  // The failed SetPortOpen(true) leaves no entry, so the step before it is last; a close after
  // attempt 4 would stand here instead.
  EXPECT_EQ(comm.log.back(), "SetCommPort(3)");
}

TEST_F(PortMode, NegativeErrorNumbersKeepTheirSign) {
  comm.failNth("SetPortOpen(true)", 0, PortError{-5, "odd driver"});
  serial.SetCommPortMode(link::kPortTrue);
  EXPECT_EQ(state.strSerialLastError, "-5 - odd driver");
}

TEST_F(PortMode, SuccessOnTheSecondAttemptClearsTheText) {
  comm.failNth("SetPortOpen(true)", 1, PortError{EBUSY, "Device or resource busy"});
  serial.SetCommPortMode(link::kPortTrue);
  EXPECT_TRUE(comm.open);
  EXPECT_EQ(state.strSerialLastError, "");
  EXPECT_EQ(count("SetSettings(115200,E,7,2)"), 2);
}

TEST_F(PortMode, TheFirstFailingStepEndsTheAttempt) {
  comm.failNth("SetHandshaking(2)", 1, PortError{EINVAL, "bad"});
  serial.SetCommPortMode(link::kPortTrue);
  // Attempt 1 stops at the handshaking; the close and attempt 2 follow.
  std::vector<std::string> want = {"SetSettings(115200,E,7,2)", "SetDTREnable(true)",
                                   "SetEOFEnable(false)", "SetPortOpen(false)"};
  // Attempt 2 starts again at SetSettings rather than going on from the step that failed.
  want.insert(want.end(), kOpenSteps.begin(), kOpenSteps.end());
  EXPECT_EQ(comm.log, want);
  EXPECT_EQ(state.strSerialLastError, "");
}

TEST_F(PortMode, AnUnreadableOpenStateFailsTheAttempt) {
  // The open state is read before any setting is applied, so attempt 1 ends without SetSettings
  // and the count of 1 belongs to attempt 2.
  comm.failNth("PortOpen?", 1, PortError{EIO, "Input/output error"});
  serial.SetCommPortMode(link::kPortTrue);
  EXPECT_EQ(count("SetSettings(115200,E,7,2)"), 1);
  EXPECT_TRUE(comm.open);
}

TEST_F(PortMode, AFlowControlCodeThatIsNoNumberFails) {
  state.intSerialFlowControl = "x";
  serial.SetCommPortMode(link::kPortTrue);
  EXPECT_FALSE(comm.open);
  // Each of the four attempts gets past SetEOFEnable and fails on "x" before the handshaking is
  // set; bad text is not taken as 0.
  EXPECT_EQ(count("SetEOFEnable(false)"), 4);
  EXPECT_EQ(count("SetHandshaking(0)"), 0);
  EXPECT_EQ(state.strSerialLastError.rfind("22 - ", 0), 0u) << state.strSerialLastError;
}

TEST_F(PortMode, AFailedCloseBetweenAttemptsEndsTheCall) {
  comm.failNth("SetSettings(115200,E,7,2)", 1, PortError{EINVAL, "Invalid settings"});
  comm.failNth("SetPortOpen(false)", 1, PortError{EIO, "Input/output error"});
  serial.SetCommPortMode(link::kPortTrue);
  // The text keeps the attempt's own failure, 22, not the 5 of the close after it. Attempt 2 would
  // have logged SetSettings, so the empty log shows it never began.
  EXPECT_EQ(state.strSerialLastError, "22 - Invalid settings");
  EXPECT_TRUE(comm.log.empty());
}

TEST_F(PortMode, CloseSetsOnlyPortOpen) {
  comm.open = true;
  state.strSerialLastError = "Framing Error";
  serial.SetCommPortMode(link::kPortFalse);
  EXPECT_EQ(comm.log, std::vector<std::string>{"SetPortOpen(false)"});
  EXPECT_FALSE(comm.open);
  EXPECT_EQ(state.strSerialLastError, "");

  // Closing a closed port: still closed, text still emptied.
  state.strSerialLastError = "Break";
  serial.SetCommPortMode(link::kPortFalse);
  EXPECT_FALSE(comm.open);
  EXPECT_EQ(state.strSerialLastError, "");
}

TEST_F(PortMode, AnyValueButTrueCloses) {
  comm.open = true;
  // 1 is not kPortTrue: the mode is compared with that one value, not tested for nonzero.
  serial.SetCommPortMode(1);
  EXPECT_FALSE(comm.open);
}

TEST_F(PortMode, ACloseThatKeepsFailingIsRetriedAndReported) {
  comm.open = true;
  comm.failNth("SetPortOpen(false)", 1, PortError{EIO, "first"});
  serial.SetCommPortMode(link::kPortFalse);
  // The failure's own close succeeds, and the next attempt closes again.
  EXPECT_EQ(state.strSerialLastError, "");
  EXPECT_FALSE(comm.open);

  fakes::FakeComm stuck;
  stuck.open = true;
  stuck.failNth("SetPortOpen(false)", 0, PortError{EIO, "Input/output error"});
  // A second link on the same record, over a component whose every close fails, including the one
  // meant to recover from the failure.
  link::SerialLink other{state, stuck, controls};
  other.SetCommPortMode(link::kPortFalse);
  EXPECT_EQ(state.strSerialLastError, "5 - Input/output error");
}

// The component's word that the device is back opens the port as the last
// Open Connection did: the whole configuration from the record captured then
// (the lists, which now say otherwise, are not read), in the four attempts
// and with the failure's text of any open.
TEST_F(PortMode, ADeviceThatIsBackIsOpenedWithTheRecordOfTheLastOpenConnection) {
  serial.Load(); // the lists now select COM1, 9600, None, 8, 1, ...
  comm.OnComm = [this] { serial.OnComm(); };
  comm.raise(port::kEventDeviceLost);
  EXPECT_EQ(state.strSerialLastError, "Device disconnected; opens again when it returns");

  comm.failNth("SetPortOpen(true)", 0, PortError{EBUSY, "Device or resource busy; trying again"});
  comm.raise(port::kEventDeviceReturned);
  EXPECT_EQ(count("SetSettings(115200,E,7,2)"), 4);
  EXPECT_EQ(count("SetSettings(9600,N,8,1)"), 0);
  EXPECT_EQ(state.strSerialLastError, "16 - Device or resource busy; trying again");
  serial.Tick();
  EXPECT_EQ(controls.errorColour, link::kRed);
  EXPECT_FALSE(controls.sendEnabled);

  // Assigning a new fake empties the log and drops the standing failure, but drops the handler
  // too, so it is set again.
  comm = fakes::FakeComm{};
  comm.OnComm = [this] { serial.OnComm(); };
  comm.raise(port::kEventDeviceReturned);
  EXPECT_EQ(comm.log, kOpenSteps);
  EXPECT_EQ(state.strSerialLastError, "");
  serial.Tick();
  EXPECT_EQ(controls.serialLabel, "Serial port currently open on COM3");
  EXPECT_EQ(controls.errorLabel, "No errors");
  EXPECT_EQ(controls.errorColour, link::kGreen);
  EXPECT_TRUE(controls.sendEnabled);
  EXPECT_TRUE(controls.commandEnabled);
}
