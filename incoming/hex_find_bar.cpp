/*
 * Turns a query into bytes and looks for them in the hex view's source. Each edit or find key
 * leads to search, which throws away the RawSearch before it, builds a new one and runs a first
 * slice; a zero timer carries on while the search is unfinished. search_ is null whenever there is
 * nothing to search for, so code that touches it has to check first. A match moves the origin and
 * is shown through the view.
 */
#include "incoming/hex_find_bar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "incoming/find_bar_parts.h"
#include "incoming/hex_view.h"

namespace tervane::incoming {

namespace {

// The value of one hex digit in either case, or -1 for other characters, which needleOf takes as a
// malformed query.
int nibble(char16_t c) {
  if (c >= u'0' && c <= u'9')
    return c - u'0';
  if (c >= u'a' && c <= u'f')
    return c - u'a' + 10;
  if (c >= u'A' && c <= u'F')
    return c - u'A' + 10;
  return -1;
}

} // namespace

HexFindBar::HexFindBar(HexView *view)
    : QWidget(view), view_(view), query_(new QLineEdit(this)),
      hexDigits_(new QCheckBox(QStringLiteral("Hex digits"), this)), status_(new QLabel(this)) {
  setObjectName(QStringLiteral("hexFindBar"));
  query_->setObjectName(QStringLiteral("hexFindText"));
  hexDigits_->setObjectName(QStringLiteral("hexFindDigits"));
  status_->setObjectName(QStringLiteral("hexFindStatus"));
  arrangeFindBar(this, query_, hexDigits_, status_);
  timer_.setInterval(0);
  connect(&timer_, &QTimer::timeout, this, &HexFindBar::slice);
  connect(query_, &QLineEdit::textChanged, this, [this] { search(origin_, true); });
  connect(hexDigits_, &QCheckBox::toggled, this, [this] { search(origin_, true); });
  hide();
}

std::optional<std::string> HexFindBar::needleOf(const QString &query, bool hexDigits) {
  if (!hexDigits)
    return query.toStdString(); // UTF-8
  std::string bytes;
  // For "1b 5b", 1 waits here until b arrives, giving 1 << 4 | 11, the byte 0x1b; then 5 and b
  // give 0x5b. Spaces are skipped even inside a pair.
  int high = -1; // the first digit of a pair, waiting for its second
  for (const QChar c : query) {
    if (c.isSpace())
      continue;
    const int value = nibble(c.unicode());
    if (value < 0)
      return std::nullopt;
    if (high < 0) {
      high = value;
    } else {
      bytes += static_cast<char>(high << 4 | value);
      high = -1;
    }
  }
  // An odd count of digits, such as "1b5", leaves one waiting and spells no whole bytes.
  if (high >= 0)
    return std::nullopt;
  return bytes;
}

void HexFindBar::open() {
  if (!isVisible()) {
    origin_ = view_->selectionStart();
    haveMatch_ = false;
    show();
  }
  raise();
  query_->setFocus(Qt::ShortcutFocusReason);
  query_->selectAll();
}

void HexFindBar::close() {
  timer_.stop();
  search_.reset();
  hide();
  view_->setFocus(Qt::OtherFocusReason);
  emit closed();
}

// Offsets into the old bytes mean nothing now, so the origin and the match go too; the query's
// text stays.
void HexFindBar::restart() {
  timer_.stop();
  search_.reset();
  origin_ = 0;
  haveMatch_ = false;
  status_->clear();
}

void HexFindBar::search(std::int64_t from, bool forward) {
  forward_ = forward;
  slices_ = 0;
  timer_.stop();
  search_.reset();
  status_->clear();
  const std::optional<std::string> needle = needleOf(query_->text(), hexDigits_->isChecked());
  if (!needle) {
    status_->setText(QStringLiteral("Not pairs of hex digits"));
    return;
  }
  // An empty query gives an empty needle, not nullopt, so it ends here with a blank status and no
  // complaint.
  if (needle->empty() || !view_->source())
    return;
  // Built anew each time, so it reads the source the view holds now.
  search_ = std::make_unique<RawSearch>(*view_->source());
  search_->start(*needle, from, forward);
  slice(); // a short history is searched at once
  if (search_ && search_->state() == RawSearch::State::Running)
    timer_.start();
}

void HexFindBar::next(bool forward) {
  if (!haveMatch_) {
    search(origin_, forward);
    return;
  }
  // One byte on, not one match length, so that a match overlapping the one shown is not passed
  // over.
  search(forward ? matchStart_ + 1 : matchStart_, forward);
}

void HexFindBar::slice() {
  if (!search_) {
    timer_.stop();
    return;
  }
  switch (search_->step(kFindSlice)) {
  case RawSearch::State::Running:
    if (++slices_ >= kQuietSlices)
      status_->setText(searchingText(search_->progress()));
    return;
  case RawSearch::State::Found:
    timer_.stop();
    haveMatch_ = true;
    // Later typing searches from this match, no longer from the selection the bar opened on.
    matchStart_ = origin_ = search_->matchStart();
    status_->setText(foundText(search_->wrapped(), forward_));
    view_->showFound(search_->matchStart(), search_->matchEnd());
    return;
  case RawSearch::State::NotFound:
    timer_.stop();
    haveMatch_ = false;
    status_->setText(QStringLiteral("No match"));
    return;
  case RawSearch::State::Idle:
    timer_.stop();
    return;
  }
}

QString HexFindBar::status() const { return status_->text(); }

bool HexFindBar::eventFilter(QObject *watched, QEvent *event) {
  return answerFindKey(
             event, [this] { close(); }, [this](bool forward) { next(forward); }) ||
         QWidget::eventFilter(watched, event);
}

// Keys the controls leave stop here; passed on to the parent they would scroll or copy in the hex
// view.
void HexFindBar::keyPressEvent(QKeyEvent *event) { event->accept(); }

} // namespace tervane::incoming
