/*
 * Checks the way from the option lists to the record and on to the settings text. Load fills the
 * lists and selects defaults without touching the record, SaveSerialTab copies the selections into
 * it, and settingsText joins four of its fields into the form "9600,N,8,1". A list that fails is
 * passed over in both directions while the others are still handled.
 */
#include <gtest/gtest.h>

#include "link/option_tables.h"
#include "link_fixture.h"

using namespace tervane;
using link::List;

namespace {

using Fixture = link::test::LinkFixture;

// The value of a List is also its table's position in optionTables(), so the two orders must
// agree.
const link::OptionTable &optionTable(List list) {
  return link::optionTables()[static_cast<std::size_t>(list)];
}

// Puts a list into one string for a single comparison: 1, 1.5 and 2 give "1|1.5|2", and an empty
// list gives "".
std::string joined(const std::vector<std::string> &items) {
  std::string s;
  for (const auto &i : items)
    s += (s.empty() ? "" : "|") + i;
  return s;
}

} // namespace

TEST_F(Fixture, LoadFillsEveryListAndSelectsItsDefault) {
  serial.Load();
  struct Expect {
    List list;
    const char *items;
    int selected;
  };
  // The numbers are positions counted from 0: 6 in the baud rates is 9600, 4 in the data bits is
  // 8.
  const Expect expected[] = {
      {List::Port,
       "COM1|COM2|COM3|COM4|COM5|COM6|COM7|COM8|COM9|COM10|COM11|COM12|COM13|COM14|COM15|COM16", 0},
      {List::BaudRate,
       "110|300|600|1200|2400|4800|9600|14400|19200|28800|38400|56000|57600|115200|128000|256000",
       6},
      {List::Parity, "None|Even|Mark|Odd|Space", 0},
      {List::DataBits, "4|5|6|7|8", 4},
      {List::StopBits, "1|1.5|2", 0},
      {List::FlowControl, "None|XOn/XOff|Hardware|Both HW&XOn/Off", 0},
      {List::DTR, "Low (disabled)|High (enabled)", 0},
      {List::RTS, "Low (disabled)|High (enabled)", 0},
      // Filled at creation; the load step only selects.
      {List::InputTerminator, "CR|LF|CR/LF", 2},
      {List::OutputTerminator, "CR|LF|CR/LF", 2},
  };
  for (const Expect &e : expected) {
    EXPECT_EQ(joined(controls.lists[e.list].items), e.items) << static_cast<int>(e.list);
    EXPECT_EQ(controls.lists[e.list].selected, e.selected) << static_cast<int>(e.list);
  }
  // The record is captured only at Open Connection.
  EXPECT_EQ(state, link::SerialState{});
}

TEST_F(Fixture, LoadCarriesOnPastAListThatFails) {
  controls.failing = {List::Parity};
  serial.Load();
  EXPECT_TRUE(controls.lists[List::Parity].items.empty());
  EXPECT_EQ(controls.lists[List::DataBits].selected, 4);
  EXPECT_EQ(controls.lists[List::OutputTerminator].selected, 2);
}

TEST_F(Fixture, SaveSerialTabCapturesEverySelection) {
  serial.Load();
  struct Pick {
    List list;
    const char *item;
  };
  const Pick picks[] = {
      {List::Port, "COM16"},         {List::BaudRate, "115200"},
      {List::Parity, "Space"},       {List::DataBits, "7"},
      {List::StopBits, "1.5"},       {List::FlowControl, "Both HW&XOn/Off"},
      {List::DTR, "High (enabled)"}, {List::RTS, "High (enabled)"},
      {List::InputTerminator, "LF"}, {List::OutputTerminator, "CR"},
  };
  for (const Pick &p : picks)
    controls.select(p.list, p.item);
  // The capture must leave the error text alone, so a marker is set here and expected back in the
  // whole-record comparison.
  state.strSerialLastError = "kept";
  serial.SaveSerialTab();

  // Each field has its own form: COM16 gives the number 16, baud rate and parity keep the item's
  // text, flow control is the position as text ("3"), and terminators and lines are positions (LF
  // 1, CR 0, High 1).
  link::SerialState want;
  want.intSerialPort = 16;
  want.strSerialBaudRate = "115200";
  want.strSerialParity = "Space";
  want.strSerialDataBits = "7";
  want.strSerialStopBits = "1.5";
  want.intSerialFlowControl = "3";
  want.intSerialInputTerm = 1;
  want.intSerialOutputTerm = 0;
  want.strSerialLastError = "kept";
  want.intDTR = 1;
  want.intRTS = 1;
  EXPECT_EQ(state, want);
  EXPECT_EQ(link::settingsText(state), "115200,S,7,1.5");

  // A second capture overwrites every field, also back to the defaults.
  serial.Load();
  for (auto &[list, fake] : controls.lists)
    fake.selected = optionTable(list).defaultIndex;
  serial.SaveSerialTab();
  EXPECT_EQ(state.intSerialPort, 1);
  EXPECT_EQ(link::settingsText(state), "9600,N,8,1");
  EXPECT_EQ(state.intSerialFlowControl, "0");
  EXPECT_EQ(state.intSerialOutputTerm, 2);
  EXPECT_EQ(state.intDTR, 0);
}

// One letter is enough because the five parity names all begin differently.
TEST(SettingsText, ParityLetterIsTheFirstCharacter) {
  struct Case {
    const char *parity;
    const char *text;
  };
  for (const Case c :
       {Case{"None", "9600,N,8,1"}, Case{"Even", "9600,E,8,1"}, Case{"Mark", "9600,M,8,1"},
        Case{"Odd", "9600,O,8,1"}, Case{"Space", "9600,S,8,1"}}) {
    link::SerialState s;
    s.strSerialBaudRate = "9600";
    s.strSerialParity = c.parity;
    s.strSerialDataBits = "8";
    s.strSerialStopBits = "1";
    EXPECT_EQ(link::settingsText(s), c.text);
  }
}

TEST_F(Fixture, SaveSerialTabSkipsAListThatCannotBeRead) {
  serial.Load();
  controls.select(List::BaudRate, "300");
  controls.select(List::Port, "COM3");
  serial.SaveSerialTab();
  controls.select(List::BaudRate, "1200");
  controls.select(List::Port, "COM4");
  controls.failing = {List::BaudRate};
  serial.SaveSerialTab();
  // The unread list keeps the 300 of the first capture, not the 1200 now selected, while the port
  // still moves from 3 to 4.
  EXPECT_EQ(state.strSerialBaudRate, "300");
  EXPECT_EQ(state.intSerialPort, 4);
}
