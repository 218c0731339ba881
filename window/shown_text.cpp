#include "window/shown_text.h"

#include <algorithm>

namespace tervane::window {

namespace {

constexpr QChar kEllipsis(0x2026);

QString fromUtf8(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace

QString cutToLength(const QString &text, qsizetype limit) {
  if (text.size() <= limit)
    return text;
  const qsizetype kept = std::max<qsizetype>(limit - 1, 0);
  qsizetype head = kept - kept / 2, tail = kept / 2;
  if (head > 0 && text.at(head - 1).isHighSurrogate())
    --head;
  if (tail > 0 && text.at(text.size() - tail).isLowSurrogate())
    --tail;
  return text.left(head) + kEllipsis + text.right(tail);
}

QString cutToLength(std::string_view utf8, qsizetype limit) {
  // A character takes at most four bytes, so the first and the last 4 ×
  // limit bytes hold every character that is kept; a character cut in two
  // where a piece ends lies beyond the part of it that is kept.
  const std::size_t piece = 4 * static_cast<std::size_t>(limit);
  if (utf8.size() <= 2 * piece)
    return cutToLength(fromUtf8(utf8), limit);
  const QString head = fromUtf8(utf8.substr(0, piece));
  const QString tail = fromUtf8(utf8.substr(utf8.size() - piece));
  return cutToLength(head.left(limit) + tail.right(limit), limit);
}

QString plainToolTip(std::string_view utf8) {
  return QStringLiteral("<p style='white-space:pre'>") +
         cutToLength(utf8, kToolTipTextLimit).toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace tervane::window
