#include "window/wrapping_label.h"

#include <cmath>

#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

namespace tervane::window {

qreal WrappingLabel::layOut(QTextLayout &layout, int width, QTextOption::WrapMode mode) const {
  QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
  option.setWrapMode(mode);
  option.setTextDirection(layoutDirection());
  layout.setTextOption(option);
  qreal y = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

qreal WrappingLabel::layOut(QTextLayout &layout, const QSize &room) const {
  const qreal height = layOut(layout, room.width(), QTextOption::WrapAtWordBoundaryOrAnywhere);
  if (height <= room.height())
    return height;
  return layOut(layout, room.width(), QTextOption::WrapAnywhere);
}

namespace {

// A line break in plain text ends a line, as it does in QLabel; the layout
// wants it as a line separator. Only the copy that is laid out changes.
QString laidOutText(QString text) { return text.replace(QLatin1Char('\n'), QChar::LineSeparator); }

} // namespace

QSize WrappingLabel::wrappedTextSize(const QSize &room) const {
  QTextLayout layout(laidOutText(text()), font(), this);
  const qreal height = layOut(layout, room);
  qreal widest = 0;
  for (int i = 0; i < layout.lineCount(); ++i)
    widest = std::max(widest, layout.lineAt(i).naturalTextWidth());
  return {int(std::ceil(widest)), int(std::ceil(height))};
}

int WrappingLabel::heightForWidth(int width) const {
  // The frame and margins around the text, as contentsRect() leaves them.
  const QRect box = contentsRect();
  const int aroundX = this->width() - box.width(), aroundY = this->height() - box.height();
  QTextLayout layout(laidOutText(text()), font(), this);
  return int(std::ceil(
             layOut(layout, width - aroundX, QTextOption::WrapAtWordBoundaryOrAnywhere))) +
         aroundY;
}

void WrappingLabel::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  drawFrame(&painter);
  const QRect box = contentsRect();
  QTextLayout layout(laidOutText(text()), font(), this);
  const qreal height = layOut(layout, box.size());
  qreal top = box.top();
  if (alignment() & Qt::AlignBottom)
    top = box.bottom() + 1 - height;
  else if (alignment() & Qt::AlignVCenter)
    top = box.top() + (box.height() - height) / 2;
  // The colour QLabel draws its text in: the foreground role in the
  // palette's current group, so a disabled or inactive label looks the same.
  painter.setPen(palette().color(foregroundRole()));
  layout.draw(&painter, QPointF(box.left(), top));
}

} // namespace tervane::window
