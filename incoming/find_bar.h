// The incoming area's find bar: a line of its own at the bottom of the
// area (Ctrl+F or "Find..." opens it), a query, "Match case" and a line
// saying how the search went.
//
// Typing searches as it goes, forward from where the caret (or the match
// shown) stands; Enter and F3 go to the next match, Shift+Enter and
// Shift+F3 to the previous one; Esc closes the bar and gives the focus back
// to the area. The search (text/text_search.h) runs in slices of a few
// milliseconds from a zero timer, so the window goes on under a search of
// the whole history; a long one shows how far it has got, and a new key
// drops it and starts again. The match is selected and shown (the view
// then holds still, as when scrolled back); the matches on screen are
// highlighted by the view, which asks matchesIn for them.
#pragma once

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <utility>
#include <vector>

#include "incoming/text/text_search.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace tervane::incoming {

class IncomingView;

class FindBar : public QWidget {
  Q_OBJECT

public:
  explicit FindBar(IncomingView *view);

  // Shows the bar with the focus in its query, all of it selected.
  void open();
  // Hides it, drops the search and gives the focus back to the area.
  void close();

  // Matches beginning in [from, to), for the highlights.
  std::vector<std::pair<std::int64_t, std::int64_t>> matchesIn(std::int64_t from,
                                                               std::int64_t to) const;
  QString status() const;

signals:
  void closed();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  // A search from `from`, forward or backward, of what the query says now.
  void search(std::int64_t from, bool forward);
  void next(bool forward);
  void slice();

  IncomingView *view_;
  QLineEdit *query_;
  QCheckBox *matchCase_;
  QLabel *status_;
  QTimer timer_;
  TextSearch search_;
  bool forward_ = true;
  int slices_ = 0;
  // Where typing searches from: where the caret stood when the bar opened,
  // then the match shown.
  std::int64_t origin_ = 0;
  bool haveMatch_ = false;
  std::int64_t matchStart_ = 0;
};

} // namespace tervane::incoming
