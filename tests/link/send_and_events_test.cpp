/*
 * Checks what the link writes to a fake port and how events and failures come back as error text.
 * Commands, control characters and breaks go out when the port reads as open; commands also pass
 * through trimming, a terminator and the recall list. Line events travel from raise through the
 * OnComm hook into the shared error text, which the next Tick turns into a label, a colour and the
 * send flag. Timers are held by the fake controls, so a break lasts until the test runs them.
 */
#include <cerrno>
#include <gtest/gtest.h>

#include "link_fixture.h"

using namespace tervane;
using port::PortError;

namespace {

using Link = link::test::LinkFixture;

} // namespace

TEST_F(Link, SendTrimsSpacesAndAddsTheCapturedTerminator) {
  struct Case {
    const char *command;
    std::int16_t terminator;
    const char *sent;
  };
  // Codes 0, 1 and 2 append CR, LF and CR/LF. Trimming takes spaces at the two ends and nothing
  // else: in "\tAT \t" the space lies between tabs and stays. An empty or blank command still
  // sends its terminator.
  const Case cases[] = {
      {"  AT+GMR  ", 2, "AT+GMR\r\n"},
      {"AT", 0, "AT\r"},
      {"AT", 1, "AT\n"},
      {"", 2, "\r\n"},
      {"    ", 0, "\r"},
      {"\tAT \t", 1, "\tAT \t\n"},
      {" a  b ", 2, "a  b\r\n"},
      {"\xc3\xa9", 2, "\xc3\xa9\r\n"},
  };
  comm.open = true;
  for (const Case &c : cases) {
    controls.command = c.command;
    state.intSerialOutputTerm = c.terminator;
    comm.outputs.clear();
    serial.SendCommand();
    // One element means the command and its terminator go out in a single write.
    EXPECT_EQ(comm.outputs, std::vector<std::string>{c.sent}) << c.command;
    EXPECT_EQ(controls.command, c.command); // the box keeps its text
  }
  EXPECT_EQ(controls.incoming, ""); // no echo
}

TEST_F(Link, SendUsesTheTerminatorOfTheLastOpenNotTheList) {
  serial.Load();
  serial.OpenConnection();
  controls.select(link::List::OutputTerminator, "LF");
  controls.command = "x";
  serial.SendCommand();
  // The list already says LF, but the CR/LF taken at the open still applies. The sent text
  // accumulates, so the last check sees both writes.
  EXPECT_EQ(comm.sent, "x\r\n");
  serial.OpenConnection();
  serial.SendCommand();
  EXPECT_EQ(comm.sent, "x\r\nx\n");
}

TEST_F(Link, SendDoesNothingUnlessThePortIsKnownOpen) {
  controls.command = "AT";
  serial.SendCommand();
  comm.open = true;
  comm.failNth("PortOpen?", 0, PortError{EIO, "Input/output error"});
  serial.SendCommand();
  EXPECT_TRUE(comm.outputs.empty());
}

TEST_F(Link, LineEventsBecomeTheirTexts) {
  struct Case {
    std::int16_t code;
    const char *text;
  };
  const Case cases[] = {
      {1001, "Break"},
      {1002, "CTS Timeout"},
      {1003, "DSR Timeout"},
      {1004, "Framing Error"},
      {1006, "Data lost"},
      {1007, "CD Timeout"},
      {1008, "Rx overflow"},
      {1009, "Parity Error"},
      {1010, "Tx overflow"},
      {1011, "Unexpected DCB Error"},
      {port::kEventDeviceLost, "Device disconnected; opens again when it returns"},
  };
  comm.OnComm = [this] { serial.OnComm(); };
  for (const Case &c : cases) {
    // Reset for each row, so a code that set nothing would fail instead of being compared with an
    // older text.
    state.strSerialLastError = "earlier";
    comm.raise(c.code);
    EXPECT_EQ(state.strSerialLastError, c.text) << c.code;
  }
}

TEST_F(Link, OtherEventCodesChangeNothing) {
  comm.OnComm = [this] { serial.OnComm(); };
  // 1005 falls in the gap of the table above and 1012 just past 1011; a code without a text must
  // leave an earlier error standing.
  for (std::int16_t code :
       std::initializer_list<std::int16_t>{0, 1, 2, 3, 4, 5, 6, 7, 1005, 1012, -1}) {
    state.strSerialLastError = "Break";
    comm.raise(code);
    EXPECT_EQ(state.strSerialLastError, "Break") << code;
  }
  // 1004 would give "Framing Error", so the unchanged text shows that an event whose code cannot
  // be read is ignored.
  comm.failNth("CommEvent?", 0, PortError{EIO, "Input/output error"});
  comm.raise(1004);
  EXPECT_EQ(state.strSerialLastError, "Break");
}

TEST_F(Link, ALineErrorBlocksSendingUntilTheNextOpenOrClose) {
  serial.Load();
  serial.OpenConnection();
  comm.OnComm = [this] { serial.OnComm(); };
  comm.raise(1004);
  serial.Tick();
  EXPECT_EQ(controls.errorLabel, "Framing Error");
  EXPECT_EQ(controls.errorColour, link::kRed);
  EXPECT_FALSE(controls.sendEnabled);
  // A line error disables sending in the controls but does not close the port.
  EXPECT_TRUE(comm.open);
  comm.raise(1009);
  serial.Tick();
  EXPECT_EQ(controls.errorLabel, "Parity Error");
  serial.CloseConnection();
  serial.Tick();
  EXPECT_EQ(controls.errorLabel, "No errors");
  EXPECT_EQ(controls.errorColour, link::kGreen);
  EXPECT_TRUE(controls.sendEnabled);
}

TEST_F(Link, WhatSendWroteIsKeptForRecallTrimmed) {
  // Nothing written, nothing kept: an unreadable port, a write the component
  // refuses, a closed port.
  comm.open = true;
  controls.command = "unreadable";
  comm.failNth("PortOpen?", 1, PortError{EIO, "Input/output error"});
  serial.SendCommand();
  controls.command = "refused";
  comm.failNth("SetOutput", 1, PortError{EAGAIN, "Resource temporarily unavailable"});
  serial.SendCommand();
  controls.command = "closed";
  comm.open = false;
  serial.SendCommand();
  EXPECT_TRUE(serial.history().commands().empty());

  comm.open = true;
  for (const char *command : {"  AT  ", "ATI", "", "   ", "AT"}) {
    controls.command = command;
    serial.SendCommand();
  }
  // Five writes leave two entries: the blank commands send a bare terminator but are not kept, and
  // the second "AT" replaces the one trimmed from "  AT  ", which puts it last.
  EXPECT_EQ(serial.history().commands(), (std::vector<std::string>{"ATI", "AT"}));
  EXPECT_EQ(comm.outputs.size(), 5u);
}

TEST_F(Link, AControlCharacterIsWrittenAloneAtOnce) {
  serial.Load();
  serial.OpenConnection(); // CR/LF captured as the terminator
  controls.command = "  AT  ";
  for (char code : {'\x03', '\x04', '\x1a', '\x1b'}) {
    comm.outputs.clear();
    serial.SendControl(code);
    EXPECT_EQ(comm.outputs, std::vector<std::string>{std::string(1, code)}) << int(code);
  }
  EXPECT_TRUE(serial.history().commands().empty());
  EXPECT_EQ(controls.command, "  AT  ");
}

// Break on at once, off from the one-off timer a quarter of a second later:
// nothing waits in between, and a second request meanwhile changes nothing.
TEST_F(Link, ABreakIsOnUntilTheTimerEndsIt) {
  serial.Load();
  serial.OpenConnection();
  comm.log.clear();
  serial.SendBreak();
  EXPECT_EQ(comm.log, std::vector<std::string>{"SetBreak(true)"});
  ASSERT_EQ(controls.timers.size(), 1u);
  EXPECT_EQ(controls.timers[0].first, link::kBreakLength);
  EXPECT_EQ(link::kBreakLength, std::chrono::milliseconds(250));
  // Neither a second SetBreak nor a second timer may result: a leftover timer could end a later
  // break early.
  serial.SendBreak();
  EXPECT_EQ(comm.log.size(), 1u);
  EXPECT_EQ(controls.timers.size(), 1u);

  controls.runTimers();
  EXPECT_EQ(comm.log, (std::vector<std::string>{"SetBreak(true)", "SetBreak(false)"}));
  EXPECT_TRUE(controls.timers.empty());
  // Over: the next request starts another.
  serial.SendBreak();
  EXPECT_EQ(comm.log.back(), "SetBreak(true)");
  EXPECT_EQ(controls.timers.size(), 1u);
  EXPECT_TRUE(comm.outputs.empty()); // a break is no character
}

TEST_F(Link, ABreakGoesOnlyToAPortKnownOpenAndEndsWithoutOneClosedMeanwhile) {
  serial.SendBreak();
  EXPECT_TRUE(comm.log.empty());
  EXPECT_TRUE(controls.timers.empty());

  serial.Load();
  serial.OpenConnection();
  serial.SendBreak();
  serial.CloseConnection(); // the component ends the break with the port
  comm.log.clear();
  // The port is closed by now, so ending the break must not call SetBreak on it.
  controls.runTimers();
  EXPECT_TRUE(comm.log.empty());
}

TEST_F(Link, ABreakThatFailsShowsInTheErrorLabel) {
  serial.Load();
  serial.OpenConnection();
  struct Case {
    const char *call;
    int number;
  };
  // The end failing first: a refused start never gets as far as the end.
  for (const Case c : {Case{"SetBreak(false)", EIO}, Case{"SetBreak(true)", ENOTSUP}}) {
    SCOPED_TRACE(c.call);
    // Opening again clears the error of the round before, so the label can show only this round's
    // failure.
    serial.OpenConnection();
    comm.failNth(c.call, 0, PortError{c.number, "No break (tcp://server:4001, TERVANE_COM3)"});
    serial.SendBreak();
    controls.runTimers();
    serial.Tick();
    EXPECT_EQ(controls.errorLabel,
              std::to_string(c.number) + " - No break (tcp://server:4001, TERVANE_COM3)");
    EXPECT_EQ(controls.errorColour, link::kRed);
  }
}

TEST_F(Link, AControlCharacterGoesOnlyToAPortKnownOpen) {
  // A closed port first, then one whose state cannot be read: neither gets a byte.
  serial.SendControl('\x03');
  comm.open = true;
  comm.failNth("PortOpen?", 0, PortError{EIO, "Input/output error"});
  serial.SendControl('\x03');
  EXPECT_TRUE(comm.outputs.empty());
}
