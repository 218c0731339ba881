// "Fixed-Width Font": which face the incoming area's text is drawn in (the
// view's own font, or the monospaced one of fixed_width_font.h at its size,
// so that `ls -C`, `top` and tables line up), and the switch between them.
//
// The text's places are sums of the widths of its characters that the store
// keeps per chunk, so a new face means measuring the whole history anew.
// That is done a part at a time, one part a turn of the event loop (a long
// history takes seconds in one go), while the view goes on drawing in the
// face it has; once all is measured the view is told to draw in the new
// one. Only the incoming area's text changes: the view's own font, and the
// window's fonts, stay as they are. Nothing is saved.
#pragma once

#include <QFont>
#include <QObject>
#include <QTimer>

#include <cstddef>
#include <functional>

#include "incoming/text/document.h"

namespace tervane::incoming {

class FontSwitch : public QObject {
public:
  // Measured a turn: a few milliseconds.
  static constexpr std::size_t kBytesPerTurn = std::size_t{1} << 20;

  // `apply` is called with the face once the document is measured for it.
  FontSwitch(Document &document, std::function<void(const QFont &)> apply,
             QObject *parent = nullptr);

  // Whether the fixed-width face is asked for (it may still be being measured).
  bool fixed() const { return fixed_; }
  // The face the text is to be drawn in, for a view whose font is `base`.
  QFont wanted(const QFont &base) const;
  // Asks for the fixed-width face or the view's own; what fits in this turn
  // is measured at once (all of a short history).
  void setFixed(bool fixed, const QFont &base);
  // The view's font changed, and the view measures the text for wanted(base)
  // itself, at once: what was begun is dropped.
  void fontChanged() { timer_.stop(); }
  // Whether a switch is still being measured.
  bool switching() const { return timer_.isActive(); }

private:
  void step();

  Document &document_;
  std::function<void(const QFont &)> apply_;
  bool fixed_ = false;
  QFont pending_;
  QTimer timer_;
};

} // namespace tervane::incoming
