// The fixed items of the ten drop-down lists, in list order, and the index
// each list selects at load.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "link/controls.h"

namespace tervane::link {

struct OptionTable {
  List list;
  std::span<const std::string_view> items;
  int defaultIndex;
  bool filledAtLoad; // the terminator lists are filled when the window is made
};

// In the order the load step fills them, which is the order of List.
std::span<const OptionTable> optionTables();

} // namespace tervane::link
