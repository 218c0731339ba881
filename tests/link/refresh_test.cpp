/*
 * Drives the link over a fake port and fake controls, and checks what a refresh leaves in the
 * labels, the enabled flags and the incoming text. The tests set the fake's properties or the
 * shared error text, call Tick or CheckForSerialCommand by hand, and compare the controls.
 * Received text stays in the fake port until a check takes it, so a test can split a stream across
 * ticks at a chosen point. Injected read failures show which parts of a refresh depend on which
 * property.
 */
#include <cerrno>
#include <gtest/gtest.h>

#include "link_fixture.h"

using namespace tervane;
using port::PortError;

namespace {

using Refresh = link::test::LinkFixture;

} // namespace

TEST_F(Refresh, StatusFollowsThePortAndTheErrorText) {
  struct Case {
    bool open;
    std::int16_t port;
    const char *error;
    const char *serialLabel;
    const char *errorLabel;
    link::Colour colour;
    bool sendEnabled;
  };
  // Sending depends on the error text, not on the port: the closed first row keeps it enabled,
  // while the open third row loses it to its framing error.
  const Case cases[] = {
      {false, 1, "", "Serial port currently closed", "No errors", link::kGreen, true},
      {true, 3, "", "Serial port currently open on COM3", "No errors", link::kGreen, true},
      {true, 12, "Framing Error", "Serial port currently open on COM12", "Framing Error",
       link::kRed, false},
      {false, 16, "2 - No such file or directory", "Serial port currently closed",
       "2 - No such file or directory", link::kRed, false},
  };
  for (const Case &c : cases) {
    comm.open = c.open;
    comm.commPort = c.port;
    comm.settings = "256000,S,8,1.5";
    state.strSerialLastError = c.error;
    serial.Tick();
    EXPECT_EQ(controls.serialLabel, c.serialLabel);
    EXPECT_EQ(controls.errorLabel, c.errorLabel);
    EXPECT_EQ(controls.errorColour, c.colour);
    EXPECT_EQ(controls.sendEnabled, c.sendEnabled);
    EXPECT_EQ(controls.commandEnabled, c.sendEnabled);
    EXPECT_EQ(controls.settingsLabel, "256000,S,8,1.5");
  }
}

TEST_F(Refresh, UnreadablePropertiesLeaveTheirLabelsAndTheRestRuns) {
  controls.serialLabel = "before";
  controls.settingsLabel = "9600,N,8,1";
  comm.failNth("PortOpen?", 0, PortError{EIO, "Input/output error"});
  comm.failNth("Settings?", 0, PortError{EIO, "Input/output error"});
  comm.received = "late";
  serial.Tick();
  EXPECT_EQ(controls.serialLabel, "before");
  EXPECT_EQ(controls.settingsLabel, "9600,N,8,1");
  EXPECT_EQ(controls.errorLabel, "No errors");
  EXPECT_EQ(controls.incoming, "late");

  // PortOpen reads true here and just the port number fails. The label needs both, so no
  // half-built text may replace the old one.
  fakes::FakeComm noPort;
  noPort.open = true;
  noPort.failNth("CommPort?", 0, PortError{EIO, "Input/output error"});
  link::SerialLink other{state, noPort, controls};
  other.Tick();
  EXPECT_EQ(controls.serialLabel, "before");
}

TEST_F(Refresh, ReceivedTextIsAppendedOncePerTickWithBreaksFolded) {
  comm.open = true;
  comm.received = "first\r";
  comm.received += "second piece\r"; // arrived separately within the same tick
  serial.Tick();
  EXPECT_EQ(controls.incoming, "first\nsecond piece\n");
  EXPECT_EQ(controls.appends, 1);

  comm.received = "\nthird\nfourth\r\n"; // the LF belongs to the CR of the last tick
  serial.Tick();
  // The earlier CR already became a line break, so the leading LF adds none; kept, it would leave
  // an empty line before "third".
  EXPECT_EQ(controls.incoming, "first\nsecond piece\nthird\nfourth\n");
  EXPECT_EQ(controls.appends, 2);
}

TEST_F(Refresh, NothingWaitingMeansNothingTouched) {
  comm.open = false;
  serial.Tick();
  serial.CheckForSerialCommand();
  EXPECT_EQ(controls.appends, 0);

  comm.received = "x";
  // With the count unreadable, the text must stay in the port for a later check, not be taken and
  // dropped.
  comm.failNth("InBufferCount?", 0, PortError{EIO, "Input/output error"});
  serial.CheckForSerialCommand();
  EXPECT_EQ(controls.appends, 0);
  EXPECT_EQ(comm.received, "x");
}

TEST_F(Refresh, AFailedInputIsSkipped) {
  comm.received = "lost";
  // Fails just the next read, so the second check finds the text still there.
  comm.failNth("Input?", 1, PortError{EIO, "Input/output error"});
  serial.CheckForSerialCommand();
  EXPECT_EQ(controls.incoming, "");
  serial.CheckForSerialCommand();
  EXPECT_EQ(controls.incoming, "lost");
}

TEST_F(Refresh, ASessionsLastCarriageReturnDoesNotSwallowTheNextSessionsLineFeed) {
  // Whether the connection is closed in between or opened again over an
  // open port, the next session's first LF is a line break of its own.
  for (const bool closeFirst : {true, false}) {
    SCOPED_TRACE(closeFirst ? "closed, then opened" : "opened again");
    controls.incoming.clear();
    serial.OpenConnection();
    comm.received = "end\r";
    serial.Tick();
    if (closeFirst)
      serial.CloseConnection();
    serial.OpenConnection();
    comm.received = "\nnext";
    serial.Tick();
    // "end\r" gives "end\n", and the LF then adds its own break. A pending CR carried over the
    // open would give "end\nnext".
    EXPECT_EQ(controls.incoming, "end\n\nnext");
  }
}
