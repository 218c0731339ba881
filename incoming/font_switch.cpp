#include "incoming/font_switch.h"

#include <utility>

#include "incoming/fixed_width_font.h"
#include "incoming/line_painter.h"

namespace tervane::incoming {

FontSwitch::FontSwitch(Document &document, std::function<void(const QFont &)> apply,
                       QObject *parent)
    : QObject(parent), document_(document), apply_(std::move(apply)) {
  timer_.setInterval(0);
  connect(&timer_, &QTimer::timeout, this, &FontSwitch::step);
}

QFont FontSwitch::wanted(const QFont &base) const { return fixed_ ? fixedWidthFont(base) : base; }

void FontSwitch::setFixed(bool fixed, const QFont &base) {
  if (fixed == fixed_)
    return;
  fixed_ = fixed;
  pending_ = wanted(base);
  if (timer_.isActive()) {
    // Asked back before the switch ended: the text is still measured for
    // the face in use, which stays.
    timer_.stop();
    document_.dropWidths();
    return;
  }
  document_.beginWidths(drawnWidths(pending_));
  timer_.start();
  step();
}

void FontSwitch::step() {
  if (!document_.remeasure(kBytesPerTurn))
    return; // the timer calls again next turn
  timer_.stop();
  apply_(pending_);
}

} // namespace tervane::incoming
