// The incoming text with each line's time before it, as Copy and Save give
// it while the times are shown: "12:03:04.123 " at the start of each line
// of the range (and at its start, within a line). A connection mark is a
// line of its own and carries its own time, as it does without them.
#pragma once

#include <cstdint>
#include <string>

#include "incoming/text/document.h"
#include "incoming/text/line_clock.h"

namespace tervane::incoming {

// What goes before `line` (its time and a space; nothing for a line
// without one).
std::string linePrefix(const Document &document, std::int64_t line, const LineClock &clock);

// As Document::copyText, with each line's time before it.
std::u16string timedCopyText(const Document &document, std::int64_t from, std::int64_t to);

} // namespace tervane::incoming
