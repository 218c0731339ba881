// The short texts that line events from the serial port component become.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tervane::link {

// The text for a CommEvent code, or nothing for a code that is not a line
// error (such codes leave the last error as it was).
std::optional<std::string_view> lineEventText(std::int16_t code);

} // namespace tervane::link
