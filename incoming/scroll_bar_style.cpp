/*
 * Lets the wrapped style paint first, then draws a frame and, when there is something to scroll, a
 * thumb on top. The colours are mixed from the option's palette, so they follow it; other complex
 * controls stay as the style draws them.
 */
#include "incoming/scroll_bar_style.h"

#include <QPainter>
#include <QStyleOption>

#include "incoming/drawn_colours.h"

namespace tervane::incoming {

namespace {

// A colour part way from the window's towards the text's.
QColor between(const QPalette &palette, qreal t) {
  return mix(palette.color(QPalette::Window), palette.color(QPalette::WindowText), t);
}

} // namespace

void ScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                        QPainter *painter, const QWidget *widget) const {
  QProxyStyle::drawComplexControl(control, option, painter, widget);
  const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
  if (control != CC_ScrollBar || !bar)
    return;
  const QPalette &palette = option->palette;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setBrush(Qt::NoBrush);
  // The frame: one device pixel along each outer edge, wherever a
  // fractional scale puts the edge.
  const qreal px = 1 / painter->device()->devicePixelRatioF();
  // A QRectF's right() and bottom() are left + width and top + height, where a QRect's are one
  // less, so the far lines end on the edge itself.
  const QRectF r(option->rect);
  const QColor frame = between(palette, 0.35);
  painter->fillRect(QRectF(r.left(), r.top(), r.width(), px), frame);
  painter->fillRect(QRectF(r.left(), r.bottom() - px, r.width(), px), frame);
  painter->fillRect(QRectF(r.left(), r.top(), px, r.height()), frame);
  painter->fillRect(QRectF(r.right() - px, r.top(), px, r.height()), frame);
  const QRect slider = subControlRect(CC_ScrollBar, option, SC_ScrollBarSlider, widget);
  if (bar->maximum > bar->minimum && slider.isValid()) {
    const bool active = (bar->activeSubControls & SC_ScrollBarSlider) &&
                        (bar->state & (State_Sunken | State_MouseOver));
    // The outline is drawn one pixel beyond the width, hence -2: at scale 1 a slider 16 wide at 0
    // gives x 1 and width 13, outlined at 1 and 14 with a pixel free on either side.
    const QRectF thumb = QRectF(slider).adjusted(1, 1, -2, -2);
    painter->fillRect(thumb, between(palette, active ? 0.55 : 0.4));
    painter->setPen(QPen(between(palette, 0.7), 0));
    painter->drawRect(thumb);
  }
  painter->restore();
}

} // namespace tervane::incoming
