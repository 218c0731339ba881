/*
 * Drives an incremental text search over the view's store and reports on it in a status label.
 * Edits to the query, the option and the find keys end in search, which starts the TextSearch and
 * runs a first slice; if that leaves it running, the zero timer calls slice again on later turns
 * of the event loop. A result stops the timer, and a match becomes the origin of the next search
 * and is handed to the view to show. The highlights come from the same TextSearch.
 */
#include "incoming/find_bar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "incoming/find_bar_parts.h"
#include "incoming/incoming_view.h"

namespace tervane::incoming {

FindBar::FindBar(IncomingView *view)
    : QWidget(view), view_(view), query_(new QLineEdit(this)),
      matchCase_(new QCheckBox(QStringLiteral("Match case"), this)), status_(new QLabel(this)),
      search_(view->document().store()) {
  setObjectName(QStringLiteral("findBar"));
  query_->setObjectName(QStringLiteral("findText"));
  matchCase_->setObjectName(QStringLiteral("findMatchCase"));
  status_->setObjectName(QStringLiteral("findStatus"));
  arrangeFindBar(this, query_, matchCase_, status_);
  timer_.setInterval(0);
  connect(&timer_, &QTimer::timeout, this, &FindBar::slice);
  connect(query_, &QLineEdit::textChanged, this, [this] { search(origin_, true); });
  connect(matchCase_, &QCheckBox::toggled, this, [this] { search(origin_, true); });
  // An edit, a colour code taken back or "Show escape codes" moves the text
  // under a search: it starts again.
  connect(view_, &IncomingView::contentsChanged, this, [this](qsizetype, qsizetype removed) {
    // A change that removes nothing leaves the search as it is. The start is capped because the
    // text may now end before the origin.
    if (removed > 0 && isVisible() && !query_->text().isEmpty())
      search(std::min<std::int64_t>(origin_, view_->length()), forward_);
  });
  hide();
}

void FindBar::open() {
  if (!isVisible()) {
    // Only a hidden bar takes a new origin; asking for it again while it is shown keeps the match
    // and just selects the query.
    origin_ = view_->selectionStart();
    haveMatch_ = false;
    show();
  }
  raise();
  query_->setFocus(Qt::ShortcutFocusReason);
  query_->selectAll();
  // The query outlives close(), so the bar can open with text in it and no search behind it.
  if (!query_->text().isEmpty() && search_.state() == TextSearch::State::Idle)
    search(origin_, true);
}

void FindBar::close() {
  timer_.stop();
  search_.stop();
  hide();
  view_->setFocus(Qt::OtherFocusReason);
  emit closed();
}

void FindBar::search(std::int64_t from, bool forward) {
  forward_ = forward;
  slices_ = 0;
  const QString text = query_->text();
  // With nothing to look for, the repaint lets the view drop its highlights, as matchesIn now
  // answers with none.
  if (text.isEmpty()) {
    timer_.stop();
    search_.stop();
    status_->clear();
    view_->viewport()->update();
    return;
  }
  search_.start(std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()),
                                    static_cast<std::size_t>(text.size())),
                matchCase_->isChecked(), from, forward);
  status_->clear(); // what it said was about the search before
  slice();          // a short history is searched at once
  if (search_.state() == TextSearch::State::Running)
    timer_.start();
}

void FindBar::next(bool forward) {
  if (query_->text().isEmpty())
    return;
  if (!haveMatch_) {
    search(origin_, forward);
    return;
  }
  // Forward starts one position past the start of the match shown, or the same match would be
  // found again; backward starts from that match's beginning.
  search(forward ? view_->document().store().nextPosition(matchStart_) : matchStart_, forward);
}

void FindBar::slice() {
  switch (search_.step(kFindSlice)) {
  case TextSearch::State::Running:
    // search() sets the count to 0, so with kQuietSlices at 3 the third unfinished slice is the
    // first to show progress, and a quick search does not flicker.
    if (++slices_ >= kQuietSlices)
      status_->setText(searchingText(search_.progress()));
    return;
  case TextSearch::State::Found:
    timer_.stop();
    haveMatch_ = true;
    matchStart_ = search_.matchStart();
    origin_ = matchStart_;
    status_->setText(foundText(search_.wrapped(), forward_));
    view_->showFound(search_.matchStart(), search_.matchEnd());
    return;
  case TextSearch::State::NotFound:
    timer_.stop();
    haveMatch_ = false;
    status_->setText(QStringLiteral("No match"));
    view_->viewport()->update();
    return;
  case TextSearch::State::Idle:
    timer_.stop();
    return;
  }
}

std::vector<std::pair<std::int64_t, std::int64_t>> FindBar::matchesIn(std::int64_t from,
                                                                      std::int64_t to) const {
  // The query's text survives hiding, so visibility has to be checked as well.
  if (!isVisible() || query_->text().isEmpty())
    return {};
  return search_.matchesIn(from, to);
}

QString FindBar::status() const { return status_->text(); }

bool FindBar::eventFilter(QObject *watched, QEvent *event) {
  return answerFindKey(
             event, [this] { close(); }, [this](bool forward) { next(forward); }) ||
         QWidget::eventFilter(watched, event);
}

void FindBar::keyPressEvent(QKeyEvent *event) {
  // Keys the bar's controls leave go no further: they are not typing in
  // the area.
  event->accept();
}

} // namespace tervane::incoming
