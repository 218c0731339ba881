// Text that comes from outside the program (device strings from sysfs, a
// port's mapping, a server's answers, error descriptions) as the window shows
// it: always as plain text, never taken for markup, and cut to a length that
// is cheap to lay out.
//
// A tooltip has no text format of its own: Qt takes any tooltip that looks
// like markup for rich text, and would load the file an <img> names. So a
// tooltip is handed over as rich text that holds the text escaped, in a
// paragraph that keeps its spaces and line breaks and never wraps, which
// Qt draws exactly as it draws the same plain text.
//
// Laying out a long text costs in proportion to its length, also where only
// its start is seen: a 260 000-character error text took seconds per layout.
// A text longer than its limit keeps its start and its end, with "…" between.
#pragma once

#include <string_view>

#include <QString>

namespace tervane::window {

// The status labels show at most five lines of some seventy characters even
// of the narrowest glyphs; far more than that is kept, so nothing that fits
// the label is ever cut.
inline constexpr qsizetype kLabelTextLimit = 1000;
// A tooltip is one line: past this it is wider than any screen.
inline constexpr qsizetype kToolTipTextLimit = 256;

// `text` when it has at most `limit` characters (UTF-16 code units);
// otherwise its first and last characters with "…" between, `limit` in all,
// never splitting a surrogate pair.
QString cutToLength(const QString &text, qsizetype limit);

// The same for UTF-8 text, converting only the parts that are kept.
QString cutToLength(std::string_view utf8, qsizetype limit);

// A tooltip showing the UTF-8 `text` (cut to kToolTipTextLimit) as it is.
QString plainToolTip(std::string_view utf8);

} // namespace tervane::window
