// A label whose text wraps at word boundaries like QLabel's word wrap, and
// that also breaks a word too long for a line, such as a device path with a
// long name in it, instead of cutting it off at the right edge: QLabel's own
// word wrap never breaks inside a word.
//
// Such a word starts on a line of its own before it is broken, which can
// leave much of the line before it empty. When that would take more lines
// than the label has room for, the text is laid out again breaking wherever a
// line is full, so that it is all seen rather than nicely broken.
//
// Only the drawing changes. The text, what a screen reader reads and what
// the accessibility bridge hands out stay the label's own: nothing is
// inserted into the text to make it break. The class adds no Q_OBJECT, so Qt
// still takes it for a plain QLabel (qobject_cast, accessibility, styles).
#pragma once

#include <QLabel>
#include <QSize>
#include <QTextOption>

class QTextLayout;

namespace tervane::window {

class WrappingLabel : public QLabel {
public:
  using QLabel::QLabel;

  // The room the text takes laid out as the label lays it out in `room`:
  // the width of its widest line and the height of all its lines.
  QSize wrappedTextSize(const QSize &room) const;

  // The height the text takes at this width, broken at word boundaries.
  int heightForWidth(int width) const override;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  // Lays the text out in lines room.width() pixels long, each placed below
  // the one before from y = 0; returns the height of all the lines.
  qreal layOut(QTextLayout &layout, const QSize &room) const;
  qreal layOut(QTextLayout &layout, int width, QTextOption::WrapMode mode) const;
};

} // namespace tervane::window
