/*
 * Holds the fixed drop-down items and their default selections as compile-time arrays, which
 * optionTables() hands out as one read-only span. SerialLink::Load walks that span to fill and
 * select the lists. SaveSerialTab later captures either an item's text or its index, so both
 * wording and order carry meaning.
 */
#include "link/option_tables.h"

#include "port/device_path.h"

namespace tervane::link {
namespace {

using namespace std::string_view_literals;

// The captured port number is the index plus 1, so "COM3" at index 2 gives 3.
constexpr std::array kPorts{"COM1"sv,  "COM2"sv,  "COM3"sv,  "COM4"sv,  "COM5"sv,  "COM6"sv,
                            "COM7"sv,  "COM8"sv,  "COM9"sv,  "COM10"sv, "COM11"sv, "COM12"sv,
                            "COM13"sv, "COM14"sv, "COM15"sv, "COM16"sv};
static_assert(kPorts.size() == port::kPortCount, "an item for every port");
constexpr std::array kBaudRates{"110"sv,   "300"sv,    "600"sv,    "1200"sv,  "2400"sv,  "4800"sv,
                                "9600"sv,  "14400"sv,  "19200"sv,  "28800"sv, "38400"sv, "56000"sv,
                                "57600"sv, "115200"sv, "128000"sv, "256000"sv};
// settingsText sends only the first letter, so these must stay distinct there.
constexpr std::array kParities{"None"sv, "Even"sv, "Mark"sv, "Odd"sv, "Space"sv};
constexpr std::array kDataBits{"4"sv, "5"sv, "6"sv, "7"sv, "8"sv};
constexpr std::array kStopBits{"1"sv, "1.5"sv, "2"sv};
// The index itself, as decimal text, becomes the handshaking code: reordering changes what is set.
constexpr std::array kFlowControls{"None"sv, "XOn/XOff"sv, "Hardware"sv, "Both HW&XOn/Off"sv};
constexpr std::array kLevels{"Low (disabled)"sv, "High (enabled)"sv};
// SendCommand switches on this index: 0 sends CR, 1 LF, anything else both.
constexpr std::array kTerminators{"CR"sv, "LF"sv, "CR/LF"sv};

// The defaults for rate, parity, data and stop bits give "9600,N,8,1".
constexpr std::array kTables{
    OptionTable{List::Port, kPorts, 0, true},
    OptionTable{List::BaudRate, kBaudRates, 6, true},
    OptionTable{List::Parity, kParities, 0, true},
    OptionTable{List::DataBits, kDataBits, 4, true},
    OptionTable{List::StopBits, kStopBits, 0, true},
    OptionTable{List::FlowControl, kFlowControls, 0, true},
    OptionTable{List::DTR, kLevels, 0, true},
    OptionTable{List::RTS, kLevels, 0, true},
    OptionTable{List::InputTerminator, kTerminators, 2, false},
    OptionTable{List::OutputTerminator, kTerminators, 2, false},
};

// The order check below would not notice a missing last row; this count does.
static_assert(kTables.size() == 10);

// The load step fills the lists in the enum's order, and tests index the
// tables by List.
constexpr bool tablesInListOrder() {
  for (std::size_t i = 0; i < kTables.size(); ++i)
    if (static_cast<std::size_t>(kTables[i].list) != i)
      return false;
  return true;
}
static_assert(tablesInListOrder());

} // namespace

std::span<const OptionTable> optionTables() { return kTables; }

} // namespace tervane::link
