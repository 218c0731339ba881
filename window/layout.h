// Where the main window's controls stand: one table, in twips, each place
// relative to the control's parent (a frame or the window). The window puts
// every control at its entry here, under the entry's name and in the parent
// the entry names. The end-to-end harness (harness/places.py) reads the
// same entries to know where to click, so an entry keeps the one-line form
// {"name", "parent", {left, top, width, height}}.
#pragma once

#include <string_view>

namespace tervane::window::layout {

struct Twips {
  int left, top, width, height;
};

struct Place {
  std::string_view name;   // the control's object name
  std::string_view parent; // its parent's object name
  Twips where;
};

inline constexpr Place kPlaces[] = {
    // The window itself: only its client size counts, not its place.
    {"frmMain", "", {0, 0, 10365, 6900}},

    {"Frame1", "frmMain", {165, 105, 6345, 2295}},
    {"lblPort", "Frame1", {225, 390, 885, 255}},
    {"cboPort", "Frame1", {1200, 330, 1500, 315}},
    {"lblBaud", "Frame1", {225, 750, 885, 255}},
    {"cboBaudRate", "Frame1", {1200, 690, 1500, 315}},
    {"lblParity", "Frame1", {225, 1110, 885, 255}},
    {"cboParity", "Frame1", {1200, 1050, 1500, 315}},
    {"lblDataBits", "Frame1", {225, 1470, 885, 255}},
    {"cboDataBits", "Frame1", {1200, 1410, 1500, 315}},
    {"lblStopBits", "Frame1", {225, 1830, 885, 255}},
    {"cboStopBits", "Frame1", {1200, 1770, 1500, 315}},
    {"lblFlowControl", "Frame1", {3090, 375, 1275, 195}},
    {"cboFlowControl", "Frame1", {4440, 315, 1500, 315}},
    {"lblInTerm", "Frame1", {3090, 735, 1275, 195}},
    {"cboInputTerminator", "Frame1", {4440, 675, 1500, 315}},
    {"lblOutTerm", "Frame1", {3090, 1095, 1275, 195}},
    {"cboOutputTerminator", "Frame1", {4440, 1035, 1500, 315}},
    {"lblDTR", "Frame1", {3090, 1455, 1275, 195}},
    {"cboDTR", "Frame1", {4440, 1395, 1500, 315}},
    {"lblRTS", "Frame1", {3090, 1815, 1275, 195}},
    {"cboRTS", "Frame1", {4440, 1755, 1500, 315}},

    {"Frame6", "frmMain", {6675, 105, 3555, 2295}},
    {"lblSerial", "Frame6", {120, 210, 3315, 330}},
    {"lblSerialSettings", "Frame6", {120, 555, 3315, 330}},
    {"lblSerialLastError", "Frame6", {120, 900, 3315, 990}},
    {"btnConnect", "Frame6", {45, 1935, 1725, 315}},
    {"btnDisconnect", "Frame6", {1785, 1935, 1725, 315}},

    {"edtSerialCommand", "frmMain", {150, 2580, 8775, 315}},
    {"btnSerialSend", "frmMain", {9000, 2580, 1200, 315}},
    {"mmoSerialIncoming", "frmMain", {150, 3060, 10050, 3690}},
};

// The entry of the control named; a name the table does not hold does not
// compile.
consteval const Place &at(std::string_view name) {
  for (const Place &place : kPlaces)
    if (place.name == name)
      return place;
  throw "no control of that name in the layout";
}

} // namespace tervane::window::layout
