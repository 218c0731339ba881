// The keys a find bar answers while its query box has the focus, the same
// for the text's find bar and the hex view's: Esc closes it, Enter and F3
// go to the next match, with Shift to the one before.
#pragma once

#include <QEvent>
#include <QKeyEvent>

namespace tervane::incoming {

enum class FindKey { None, Close, Next, Previous };

inline FindKey findKeyOf(const QEvent *event) {
  if (event->type() != QEvent::KeyPress)
    return FindKey::None;
  const auto *key = static_cast<const QKeyEvent *>(event);
  switch (key->key()) {
  case Qt::Key_Escape:
    return FindKey::Close;
  case Qt::Key_Return:
  case Qt::Key_Enter:
  case Qt::Key_F3:
    return key->modifiers() & Qt::ShiftModifier ? FindKey::Previous : FindKey::Next;
  default:
    return FindKey::None;
  }
}

} // namespace tervane::incoming
