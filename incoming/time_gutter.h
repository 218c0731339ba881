// "Show Times": a strip at the left of the incoming area in which each line
// shows, on its first row, the local time its first character was read
// (HH:MM:SS.mmm). The text starts after it; it does not scroll sideways.
#pragma once

#include <QFont>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

#include "incoming/text/document.h"
#include "incoming/text/line_clock.h"

class QPainter;
class QPalette;

namespace tervane::incoming {

class TimeGutter {
public:
  bool shown() const { return shown_; }
  void setShown(bool shown) { shown_ = shown; }
  // Measures the strip for the view's font.
  void setFont(const QFont &font);
  // Pixels the text moves right: the time and a gap, 0 while hidden.
  int width() const { return shown_ ? width_ : 0; }

  // The rows on screen that start a line, as painting finds them: their
  // top and their line.
  using Rows = std::vector<std::pair<int, std::int64_t>>;
  // Draws the strip from x = `left` over whatever the text drew under it.
  void paint(QPainter &painter, const QPalette &palette, const Document &document, int left,
             int height, int ascent, const Rows &rows) const;
  // The time as the strip shows it.
  QString text(std::int64_t ms) const;

private:
  bool shown_ = false;
  QFont font_;
  int width_ = 0;
  LineClock clock_;
};

} // namespace tervane::incoming
