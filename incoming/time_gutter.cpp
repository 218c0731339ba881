#include "incoming/time_gutter.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

namespace tervane::incoming {

void TimeGutter::setFont(const QFont &font) {
  font_ = font;
  const QFontMetrics metrics(font);
  // Digits are as wide as each other in nearly every font, but not in all:
  // the widest digit sets the room for each.
  int digit = 0;
  for (char c = '0'; c <= '9'; ++c)
    digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(c)));
  width_ = 9 * digit + 2 * metrics.horizontalAdvance(QLatin1Char(':')) +
           metrics.horizontalAdvance(QLatin1Char('.')) + 2 * metrics.horizontalAdvance(' ');
}

QString TimeGutter::text(std::int64_t ms) const {
  char out[kClockLength];
  clock_.format(ms, out);
  return QString::fromLatin1(out, kClockLength);
}

void TimeGutter::paint(QPainter &painter, const QPalette &palette, const Document &document,
                       int left, int height, int ascent, const Rows &rows) const {
  if (!shown_)
    return;
  // Text scrolled sideways would show through under the times.
  painter.fillRect(0, 0, left + width_, height, palette.brush(QPalette::Base));
  painter.setFont(font_);
  painter.setPen(palette.color(QPalette::PlaceholderText));
  for (const auto &[top, line] : rows) {
    const std::int64_t ms = document.lineTime(line);
    if (ms != kNoTime)
      painter.drawText(QPointF(left, top + ascent), text(ms));
  }
}

} // namespace tervane::incoming
