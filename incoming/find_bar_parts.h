// What the text's find bar and the hex view's share: the row they are laid
// out in (the query, its one option, the status), the pace of their searches
// and what the status says of them, and the keys they answer while the query
// or the option has the focus: Esc closes the bar, Enter and F3 go to the
// next match, with Shift to the one before.
#pragma once

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <chrono>

namespace tervane::incoming {

// Lays the bar out and sends the keys of its query and option to `bar`'s
// event filter.
inline void arrangeFindBar(QWidget *bar, QLineEdit *query, QCheckBox *option, QLabel *status) {
  query->setPlaceholderText(QStringLiteral("Find"));
  bar->setAutoFillBackground(true);
  auto *layout = new QHBoxLayout(bar);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->addWidget(query, 1);
  layout->addWidget(option);
  layout->addWidget(status, 1);
  query->installEventFilter(bar);
  option->installEventFilter(bar);
}

// How long one slice of a search may run, and after how many slices a
// search under way says how far it has got.
inline constexpr std::chrono::milliseconds kFindSlice{8};
inline constexpr int kQuietSlices = 3;

inline QString searchingText(double progress) {
  return QStringLiteral("Searching... %1%").arg(static_cast<int>(progress * 100));
}
// The status once a match is found: whether the search went round an end.
inline QString foundText(bool wrapped, bool forward) {
  if (!wrapped)
    return {};
  return forward ? QStringLiteral("Wrapped to the top") : QStringLiteral("Wrapped to the bottom");
}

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

// Answers a find key with close() or next(forward); whether it was one.
template <typename Close, typename Next>
bool answerFindKey(const QEvent *event, Close close, Next next) {
  switch (const FindKey key = findKeyOf(event)) {
  case FindKey::Close:
    close();
    return true;
  case FindKey::Next:
  case FindKey::Previous:
    next(key == FindKey::Next);
    return true;
  case FindKey::None:
    break;
  }
  return false;
}

} // namespace tervane::incoming
