#include "incoming/incoming_view.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QtMath>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "common/received_bytes.h"
#include "incoming/find_bar.h"
#include "incoming/hex_view.h"
#include "incoming/incoming_view_accessible.h"
#include "incoming/save_as.h"
#include "incoming/scroll_bar_style.h"
#include "incoming/text/timed_text.h"

namespace tervane::incoming {

namespace {

constexpr int kMargin = 4;  // between the frame and the text, as QPlainTextEdit leaves
constexpr int kBlinks = 20; // caret blinks after the last input; then it stays lit

// Text handed to Qt (screen readers): a received byte that was not UTF-8,
// held as a lone surrogate, is U+FFFD there.
void withoutRawBytes(QString &text) {
  received::replaceEscapedBytes(reinterpret_cast<char16_t *>(text.data()),
                                static_cast<std::size_t>(text.size()));
}

// Received text as readers are told it: as above, and without the line-end
// notes, which are no text.
void asReaderText(QString &text) {
  withoutRawBytes(text);
  text.removeIf([](QChar c) { return received::isLineEndNote(c.unicode()); });
}
constexpr std::int64_t kFoundReach =
    1024;                         // how far left of the view a match shown in part may begin
constexpr int kAutoScrollMs = 50; // while a drag selection is held outside the view

std::u16string_view units(QStringView text) {
  return {text.utf16(), static_cast<std::size_t>(text.size())};
}

int clampToInt(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
}

// Pasted text follows the same line-break rule as received text: CR LF and a
// lone CR each become one "\n".
QString foldLineBreaks(QString text) {
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

} // namespace

IncomingView::IncomingView(QWidget *parent)
    : IncomingView(TextStore::kDefaultChunkBytes, TextStore::Cold{}, parent) {}

IncomingView::IncomingView(std::size_t chunkBytes, TextStore::Cold cold, QWidget *parent)
    : QAbstractScrollArea(parent), document_(drawnWidths(font()), chunkBytes, cold),
      fontSwitch_(document_, [this](const QFont &face) { fontSwitched(face); }) {
  installAccessibleInterface();
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setAccessibleName(QStringLiteral("Incoming data"));
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  verticalScrollBar()->installEventFilter(this);
  horizontalScrollBar()->installEventFilter(this);
  // The user scrolls: a match the find bar showed no longer holds the view.
  for (QScrollBar *bar : {verticalScrollBar(), horizontalScrollBar()})
    connect(bar, &QAbstractSlider::actionTriggered, this, [this] { held_ = false; });
  // A thumb that stands out and a frame that stays at any scale (see
  // scroll_bar_style.h); the view owns the style, which outlives the bars
  // made before it.
  auto *barStyle = new ScrollBarStyle; // owned by the view
  barStyle->setParent(this);
  verticalScrollBar()->setStyle(barStyle);
  horizontalScrollBar()->setStyle(barStyle);
  document_.onRetracted(
      [this](std::int64_t from, std::u16string_view removed) { retracted(from, removed); });
  painter_.setFont(font());
  gutter_.setFont(font());
  updateScrollBars();
}

// ---- text ----

void IncomingView::appendText(QStringView text) {
  if (text.isEmpty())
    return;
  const Following was = following();
  // It may first take back the start of a code shown as text.
  received(was, document_.receive(units(text)).from, nullptr);
}

IncomingView::Following IncomingView::following() const {
  const QScrollBar *v = verticalScrollBar();
  const bool down = !held_ && !mouseHeld() && v->value() >= v->maximum();
  const std::int64_t endX = store().xOf(length()) / kUnitsPerPixel;
  const std::int64_t left = this->left();
  return {down, down && endX >= left && endX <= left + visibleWidth()};
}

void IncomingView::follow(Following was) {
  updateScrollBars();
  if (was.down)
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  if (was.sideways)
    showX(store().xOf(length()) / kUnitsPerPixel);
  viewport()->update();
}

void IncomingView::received(Following was, qsizetype at, const QString *inserted) {
  follow(was);
  if (hex_)
    hex_->sourceChanged();
  if (length() == at)
    return;
  announceInserted(this, at, [&] { return inserted ? *inserted : textRange(at, length()); });
  emit contentsChanged(at, 0, length() - at);
}

void IncomingView::retracted(qsizetype from, std::u16string_view removed) {
  announceRemoved(this, from, [&] {
    return QString::fromUtf16(removed.data(), static_cast<qsizetype>(removed.size()));
  });
  for (qsizetype *pos : {&caret_, &anchor_, &keptFrom_, &keptTo_})
    *pos = std::min(*pos, from);
  emit contentsChanged(from, static_cast<qsizetype>(removed.size()), 0);
}

void IncomingView::appendMark(QStringView text) {
  const Following was = following();
  document_.mark(units(text));
  received(was, length(), nullptr);
}

void IncomingView::amendLastMark(QStringView text) {
  document_.amendLastMark(units(text));
  viewport()->update();
}

QString IncomingView::copiedText() const {
  const std::u16string text = showsTimes()
                                  ? timedCopyText(document_, selectionStart(), selectionEnd())
                                  : document_.copyText(selectionStart(), selectionEnd());
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

void IncomingView::setShowColourCodes(bool show) {
  if (show == showsColourCodes())
    return;
  // The caret and selection are carried to the same characters.
  const std::array<qsizetype *, 4> places = {&caret_, &anchor_, &keptFrom_, &keptTo_};
  std::array<std::int64_t, 4> positions{};
  for (std::size_t i = 0; i < places.size(); ++i)
    positions[i] = *places[i];
  const qsizetype before = length();
  document_.setShowColourCodes(show, positions);
  for (std::size_t i = 0; i < places.size(); ++i)
    *places[i] = positions[i];
  goalX_ = -1;
  updateScrollBars();
  ensureVisible(caret_);
  viewport()->update();
  announceReset(this);
  emit contentsChanged(0, before, length());
}

void IncomingView::setShowTimes(bool show) {
  if (show == showsTimes())
    return;
  gutter_.setShown(show);
  updateScrollBars();
  ensureVisible(caret_);
  viewport()->update();
}

int IncomingView::textLeft() const { return kMargin + gutter_.width(); }

void IncomingView::saveAs() { saveViewAs(this); }

void IncomingView::clear() {
  const bool hadSelection = hasSelection();
  const qsizetype before = length();
  document_.clear();
  if (hex_)
    hex_->sourceChanged();
  releaseKept();
  caret_ = anchor_ = 0;
  goalX_ = -1;
  updateScrollBars();
  viewport()->update();
  announceReset(this);
  if (before > 0)
    emit contentsChanged(0, before, 0);
  afterCaretChange(hadSelection);
}

void IncomingView::appendUtf8(std::string_view text) {
  if (text.empty())
    return;
  // As appendText does, with the UTF-8 going into the store as it is.
  const Following was = following();
  // For a screen reader, what was added is made from the UTF-8 rather than
  // read back, as by now the store may have packed most of a long burst;
  // read back only when a colour code took some of it out.
  QString added;
  if (readersListen()) {
    added.resize(qsizetype(text.size()));
    added.truncate(
        qsizetype(TextStore::decodeUtf8(text, reinterpret_cast<char16_t *>(added.data()))));
    if (std::memchr(text.data(), received::kLead, text.size())) // seldom: no pass for nothing
      asReaderText(added);
  }
  const Document::Received in = document_.receiveUtf8(text);
  received(was, in.from, in.asItCame ? &added : nullptr);
}

QString IncomingView::textRange(qsizetype from, qsizetype to) const {
  from = std::clamp<qsizetype>(from, 0, length());
  to = std::clamp<qsizetype>(to, from, length());
  QString out(to - from, Qt::Uninitialized);
  store().copy(from, to, reinterpret_cast<char16_t *>(out.data()));
  withoutRawBytes(out);
  return out;
}

void IncomingView::setCaretPosition(qsizetype pos) { setSelection(pos, pos); }

void IncomingView::placeCaret(qsizetype pos) {
  if (dragging_)
    return;
  if (hasSelection() && !kept_) {
    keptFrom_ = selectionStart();
    keptTo_ = selectionEnd();
    kept_ = true;
  }
  caret_ = anchor_ = store().snap(pos);
  goalX_ = -1;
  caretPlaced_ = true;
  restartBlink();
  viewport()->update();
  // The selection, if any, is where it was: only the caret moved.
  announceCaret(this, caret_);
}

void IncomingView::setSelection(qsizetype anchor, qsizetype caret) {
  const bool hadSelection = hasSelection();
  releaseKept();
  anchor_ = store().snap(anchor);
  caret_ = store().snap(caret);
  goalX_ = -1;
  afterCaretChange(hadSelection);
}

void IncomingView::afterCaretChange(bool hadSelection) {
  ensureVisible(caret_);
  restartBlink();
  viewport()->update();
  caretMoved(hadSelection);
}

void IncomingView::caretMoved(bool hadSelection) {
  const bool selectionMoved = hadSelection || hasSelection();
  announceCaret(this, caret_);
  if (selectionMoved) {
    announceSelection(this, selectionStart(), selectionEnd());
    emit selectionChanged();
  }
}

void IncomingView::selectAll() {
  if (showsHex())
    return hex_->selectAll();
  const bool hadSelection = hasSelection();
  releaseKept();
  anchor_ = 0;
  caret_ = length();
  viewport()->update();
  caretMoved(hadSelection);
}

void IncomingView::copy() {
  if (showsHex())
    return hex_->copy();
  if (hasSelection())
    QGuiApplication::clipboard()->setText(copiedText());
}

void IncomingView::cut() {
  if (!hasSelection())
    return;
  copy();
  replaceRange(selectionStart(), selectionEnd(), {});
}

void IncomingView::paste() {
  const QString text = foldLineBreaks(QGuiApplication::clipboard()->text());
  if (!text.isEmpty())
    insertAtCaret(text);
}

void IncomingView::replaceRange(qsizetype from, qsizetype to, QStringView text) {
  const bool hadSelection = hasSelection();
  from = store().snap(std::clamp<qsizetype>(from, 0, length()));
  to = std::clamp<qsizetype>(to, from, length());
  if (const qsizetype start = store().snap(to); start < to) // inside a pair: all of it goes
    to = store().nextPosition(start);
  if (from < to)
    announceRemoved(this, from, [&] { return textRange(from, to); });
  document_.replace(from, to, units(text));
  if (!text.isEmpty())
    announceInserted(this, from, [&] { return text.toString(); });
  releaseKept();
  caret_ = anchor_ = from + text.size();
  goalX_ = -1;
  updateScrollBars();
  if (from < to || !text.isEmpty())
    emit contentsChanged(from, to - from, text.size());
  afterCaretChange(hadSelection);
}

void IncomingView::insertAtCaret(QStringView text) {
  dropKept();
  replaceRange(selectionStart(), selectionEnd(), text);
}

void IncomingView::dropKept() {
  if (!kept_)
    return;
  releaseKept();
  viewport()->update();
  caretMoved(true);
}

// ---- geometry ----

int IncomingView::visibleLines() const {
  return std::max(1, (viewport()->height() - kMargin) / painter_.lineHeight());
}

int IncomingView::visibleWidth() const { return std::max(1, viewport()->width() - textLeft()); }

Placement IncomingView::placement() const { return {textLeft(), left()}; }

std::int64_t IncomingView::left() const {
  const int value = horizontalScrollBar()->value();
  if (hScale_ == 1)
    return value;
  return std::min(std::int64_t{value} * hScale_, maxLeft_);
}

void IncomingView::setLeft(std::int64_t pixels) {
  QScrollBar *h = horizontalScrollBar();
  if (hScale_ == 1) {
    h->setValue(clampToInt(pixels));
    return;
  }
  // The far end is the bar's end, whatever the rounding.
  h->setValue(pixels >= maxLeft_ ? h->maximum() : clampToInt(pixels / hScale_));
}

namespace {

std::int64_t pixelsUp(std::int64_t units) { return (units + kUnitsPerPixel - 1) / kUnitsPerPixel; }

} // namespace

void IncomingView::updateScrollBars() {
  QScrollBar *v = verticalScrollBar();
  const int lines = visibleLines();
  v->setPageStep(lines);
  v->setSingleStep(1);
  v->setRange(0, clampToInt(rowCount() - lines));
  QScrollBar *h = horizontalScrollBar();
  const std::int64_t was = left();
  const int width = visibleWidth();
  const std::int64_t space = pixelsUp(spaceWidth());
  // A space more than the widest line, for the caret after its last character.
  maxLeft_ = std::max<std::int64_t>(0, pixelsUp(store().maxLineWidth()) + space - width);
  // The bar counts in ints: pixel for pixel up to the widest line that fits
  // one, and in steps of as many pixels as it takes beyond.
  constexpr std::int64_t kMost = std::numeric_limits<int>::max();
  const std::int64_t scale = std::max<std::int64_t>(1, (maxLeft_ + kMost - 1) / kMost);
  const bool rescaled = scale != hScale_;
  hScale_ = scale;
  h->setPageStep(clampToInt(std::max<std::int64_t>(1, width / scale)));
  h->setSingleStep(clampToInt(std::max<std::int64_t>(1, space / scale)));
  h->setRange(0, clampToInt((maxLeft_ + scale - 1) / scale));
  if (rescaled)
    setLeft(was);
}

void IncomingView::ensureVisible(qsizetype pos) {
  QScrollBar *v = verticalScrollBar();
  const std::int64_t line = rowOf(pos);
  const int lines = visibleLines();
  if (line < v->value())
    v->setValue(clampToInt(line));
  else if (line >= v->value() + lines)
    v->setValue(clampToInt(line - lines + 1));
  showX((store().xOf(pos) - rowOrigin(pos)) / kUnitsPerPixel);
}

std::int64_t IncomingView::rowOrigin(qsizetype pos) const {
  if (connections().empty())
    return 0;
  const std::int64_t from = row(rowOf(pos)).from;
  return from == store().lineStart(store().lineOf(from)) ? 0 : store().xOf(from);
}

void IncomingView::showX(std::int64_t x) {
  const std::int64_t at = left();
  const int width = visibleWidth();
  // Jump a third of the width past the edge, so typing or following a long
  // line does not scroll on every character.
  if (x < at)
    setLeft(x - width / 3);
  else if (x >= at + width)
    setLeft(x - width + 1 + width / 3);
}

namespace {

// A place in the viewport as an int: one far outside it (on a line or a
// stretch of line wider than an int counts) stays far outside.
constexpr qreal kFarOff = 1 << 30;
int viewFloor(qreal x) { return qFloor(std::clamp(x, -kFarOff, kFarOff)); }
int viewCeil(qreal x) { return qCeil(std::clamp(x, -kFarOff, kFarOff)); }

} // namespace

QRect IncomingView::cursorRect(qsizetype pos) const {
  const std::int64_t line = rowOf(pos);
  const int x = viewFloor(viewX(store().xOf(pos) - rowOrigin(pos)));
  const int lineHeight = painter_.lineHeight();
  const int y =
      viewFloor(kMargin + static_cast<qreal>(line - verticalScrollBar()->value()) * lineHeight);
  return QRect(x, y, 1, lineHeight);
}

QRect IncomingView::characterRect(qsizetype pos) const {
  pos = store().snap(std::clamp<qsizetype>(pos, 0, length()));
  const QRect caret = cursorRect(pos);
  std::int64_t width = spaceWidth();
  if (pos < length() && store().at(pos) != '\n')
    width = store().xOf(afterCluster(store(), pos)) - store().xOf(pos);
  const int right = viewCeil(viewX(store().xOf(pos) - rowOrigin(pos) + width));
  return QRect(caret.x(), caret.y(), std::max(1, right - caret.x()), caret.height());
}

TextStore::Hit IncomingView::hitAt(QPoint point, qreal *x) const {
  const std::int64_t index = std::clamp<std::int64_t>(
      verticalScrollBar()->value() + qFloor(qreal(point.y() - kMargin) / painter_.lineHeight()), 0,
      rowCount() - 1);
  *x = std::max<qreal>(0, (static_cast<qreal>(left()) + point.x() - textLeft() + 0.5) *
                              kUnitsPerPixel);
  if (connections().empty())
    return store().hitX(index, static_cast<std::int64_t>(*x));
  // On a mark: the start of the text after it. On the rest of a split line:
  // x counts from where that rest starts, and the hit stays inside it.
  const ConnectionMarks::Row at = row(index);
  if (at.mark >= 0) {
    *x = static_cast<qreal>(store().xOf(at.from));
    return {at.from, store().xOf(at.from), 0};
  }
  *x += static_cast<qreal>(rowOrigin(at.from));
  const TextStore::Hit hit = store().hitX(at.line, static_cast<std::int64_t>(*x));
  if (hit.pos >= at.to && at.to < store().lineEnd(at.line))
    return {at.to, store().xOf(at.to), 0};
  return hit;
}

qsizetype IncomingView::positionAt(QPoint point) const {
  qreal x;
  const TextStore::Hit hit = hitAt(point, &x);
  // The boundary nearest to the point: after the character past its middle.
  if (hit.width > 0 && x - static_cast<qreal>(hit.x) > hit.width / 2.0)
    return afterCluster(store(), hit.pos);
  return hit.pos;
}

void IncomingView::resizeEvent(QResizeEvent *) {
  if (hex_)
    hex_->setGeometry(rect());
  updateScrollBars();
  placeFindBar();
}

// ---- find ----

void IncomingView::openFind() {
  if (showsHex())
    return hex_->openFind();
  if (!findBar_) {
    findBar_ = new FindBar(this);
    connect(findBar_, &FindBar::closed, this, [this] {
      setViewportMargins(0, 0, 0, 0);
      viewport()->update();
    });
  }
  // The bar takes a strip at the bottom of the area, above the horizontal
  // scroll bar; the text keeps the rest, and a view that followed the end
  // still does.
  const bool down = following().down;
  setViewportMargins(0, 0, 0, findBar_->sizeHint().height());
  updateScrollBars();
  if (down)
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  findBar_->open();
  placeFindBar();
}

void IncomingView::placeFindBar() {
  if (!findBar_ || findBar_->isHidden())
    return;
  const QRect text = viewport()->geometry();
  findBar_->setGeometry(text.left(), text.bottom() + 1, text.width(),
                        findBar_->sizeHint().height());
}

void IncomingView::showFound(qsizetype from, qsizetype to) {
  setSelection(from, to);
  ensureVisible(from); // the start of a long match
  held_ = true;
}

void IncomingView::scrollContentsBy(int, int) { viewport()->update(); }

void IncomingView::changeEvent(QEvent *event) {
  if (event->type() == QEvent::FontChange) {
    fontSwitch_.fontChanged();
    const QFont face = fontSwitch_.wanted(font());
    document_.setWidths(drawnWidths(face));
    painter_.setFont(face);
    gutter_.setFont(face);
    updateScrollBars();
  }
  QAbstractScrollArea::changeEvent(event);
}

void IncomingView::fontSwitched(const QFont &face) {
  const Following was = following();
  painter_.setFont(face);
  gutter_.setFont(face);
  goalX_ = -1;
  follow(was);
}

// ---- caret movement and editing ----

qsizetype IncomingView::target(Motion motion, bool select) {
  // Up and down go by lines of text: the caret never stands on a mark, so a
  // mark is passed in the step to the line after it.
  const std::int64_t top = verticalScrollBar()->value();
  const LinesInView inView{connections().empty() ? top : row(top).line, visibleLines(),
                           left() * kUnitsPerPixel};
  const qsizetype to =
      incoming::target(store(), motion, select,
                       {caret_, selectionStart(), selectionEnd(), caretPlaced_}, inView, goalX_);
  if (motion == Motion::NextPage || motion == Motion::PreviousPage)
    verticalScrollBar()->setValue(verticalScrollBar()->value() +
                                  inView.count * (motion == Motion::NextPage ? 1 : -1));
  return to;
}

void IncomingView::moveCaret(qsizetype pos, bool select) {
  const bool hadSelection = hasSelection();
  releaseKept();
  held_ = false;
  caret_ = pos;
  if (!select)
    anchor_ = pos;
  afterCaretChange(hadSelection);
}

bool IncomingView::handleKey(QKeyEvent *e, bool apply) {
  if (const std::optional<Move> move = moveOf(*e)) {
    if (apply) {
      if (!isVertical(move->motion))
        goalX_ = -1;
      moveCaret(target(move->motion, move->select), move->select);
    }
    return true;
  }
  using Action = void (IncomingView::*)();
  static constexpr std::pair<QKeySequence::StandardKey, Action> kCommands[] = {
      {QKeySequence::SelectAll, &IncomingView::selectAll},
      {QKeySequence::Find, &IncomingView::openFind},
      {QKeySequence::Copy, &IncomingView::copy},
      {QKeySequence::Cut, &IncomingView::cut},
      {QKeySequence::Paste, &IncomingView::paste},
      {QKeySequence::Save, &IncomingView::saveAs},
  };
  for (const auto &[key, action] : kCommands) {
    if (e->matches(key)) {
      if (apply)
        (this->*action)();
      return true;
    }
  }
  const bool word =
      e->matches(QKeySequence::DeleteStartOfWord) || e->matches(QKeySequence::DeleteEndOfWord);
  const bool plainBackspace =
      e->key() == Qt::Key_Backspace && !(e->modifiers() & ~Qt::ShiftModifier);
  if (word || plainBackspace || e->matches(QKeySequence::Delete)) {
    if (!apply)
      return true;
    dropKept();
    if (hasSelection()) {
      insertAtCaret({});
      return true;
    }
    qsizetype from = caret_;
    qsizetype to = caret_;
    if (e->matches(QKeySequence::DeleteStartOfWord))
      from = previousWord(store(), caret_);
    else if (e->matches(QKeySequence::DeleteEndOfWord))
      to = nextWord(store(), caret_);
    else if (plainBackspace)
      from = store().previousPosition(caret_); // one code point, as Qt's editors do
    else
      to = afterCluster(store(), caret_);
    if (from < to)
      replaceRange(from, to, {});
    return true;
  }
  if (e->matches(QKeySequence::InsertParagraphSeparator) ||
      e->matches(QKeySequence::InsertLineSeparator)) {
    if (apply)
      insertAtCaret(u"\n");
    return true;
  }
  const QString text = e->text();
  const Qt::KeyboardModifiers mods = e->modifiers();
  const bool control = (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier);
  if (!text.isEmpty() && !control && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.isPrint() || c.isSurrogate();
      })) {
    if (apply)
      insertAtCaret(text);
    return true;
  }
  return false;
}

bool IncomingView::event(QEvent *event) {
  // Keys this view handles itself win over window shortcuts bound to them.
  if (event->type() == QEvent::ShortcutOverride) {
    auto *key = static_cast<QKeyEvent *>(event);
    if (handleKey(key, false)) {
      key->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void IncomingView::keyPressEvent(QKeyEvent *event) {
  if (handleKey(event, true))
    event->accept();
  else
    QAbstractScrollArea::keyPressEvent(event);
}

void IncomingView::inputMethodEvent(QInputMethodEvent *event) {
  if (!event->commitString().isEmpty())
    insertAtCaret(event->commitString());
  event->accept();
}

QVariant IncomingView::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
  case Qt::ImEnabled:
    return true;
  case Qt::ImCursorRectangle:
    return cursorRect(caret_);
  case Qt::ImHints:
    return QVariant::fromValue(Qt::ImhMultiLine | Qt::ImhNoPredictiveText);
  default:
    return QAbstractScrollArea::inputMethodQuery(query);
  }
}

// ---- mouse ----

bool IncomingView::mouseHeld() const {
  return dragging_ || scrollBarHeld_ || verticalScrollBar()->isSliderDown() ||
         horizontalScrollBar()->isSliderDown();
}

bool IncomingView::eventFilter(QObject *watched, QEvent *event) {
  if (watched == verticalScrollBar() || watched == horizontalScrollBar()) {
    // An arrow or the track held down scrolls on by itself; the view must
    // not move against it.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)
      scrollBarHeld_ = static_cast<QMouseEvent *>(event)->buttons() != Qt::NoButton;
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

void IncomingView::dragTo(QPoint point) {
  const bool hadSelection = hasSelection();
  releaseKept();
  caret_ = positionAt(point);
  goalX_ = -1;
  afterCaretChange(hadSelection);
  if (viewport()->rect().contains(point))
    autoScroll_.stop();
  else if (!autoScroll_.isActive())
    autoScroll_.start(kAutoScrollMs, this);
}

void IncomingView::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const qsizetype pos = positionAt(event->position().toPoint());
  moveCaret(pos, event->modifiers() & Qt::ShiftModifier);
  goalX_ = -1;
  dragging_ = true;
  dragPoint_ = event->position().toPoint();
}

void IncomingView::mouseMoveEvent(QMouseEvent *event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton))
    return;
  dragPoint_ = event->position().toPoint();
  dragTo(dragPoint_);
}

void IncomingView::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !dragging_)
    return;
  dragging_ = false;
  autoScroll_.stop();
  QClipboard *clipboard = QGuiApplication::clipboard();
  if (hasSelection() && clipboard->supportsSelection())
    clipboard->setText(copiedText(), QClipboard::Selection);
}

void IncomingView::mouseDoubleClickEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton)
    return;
  qreal x;
  const TextStore::Hit hit = hitAt(event->position().toPoint(), &x);
  if (isWordChar(store().at(hit.pos)))
    setSelection(wordStart(store(), hit.pos), wordEnd(store(), hit.pos));
  else if (hit.pos < length() && store().at(hit.pos) != '\n')
    setSelection(hit.pos, afterCluster(store(), hit.pos));
  dragging_ = false;
}

void IncomingView::contextMenuEvent(QContextMenuEvent *event) {
  const std::unique_ptr<QMenu> menu(createContextMenu(nullptr));
  menu->exec(event->globalPos());
}

QMenu *IncomingView::createContextMenu(QWidget *parent) {
  auto *menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("incomingContextMenu"));
  // A menu is a window of its own and would take the desktop's menu font,
  // larger than the window's.
  menu->setFont(window()->font());
  const auto add = [&](const QString &text, QKeySequence::StandardKey key,
                       void (IncomingView::*slot)(), bool enabled) {
    QAction *action = menu->addAction(text, this, slot);
    action->setShortcut(key);
    action->setEnabled(enabled);
    return action;
  };
  add(QStringLiteral("Copy"), QKeySequence::Copy, &IncomingView::copy,
      showsHex() ? hex_->hasSelection() : hasSelection());
  const QMimeData *clip = QGuiApplication::clipboard()->mimeData();
  add(QStringLiteral("Paste"), QKeySequence::Paste, &IncomingView::paste,
      !showsHex() && clip && clip->hasText());
  menu->addSeparator();
  add(QStringLiteral("Select All"), QKeySequence::SelectAll, &IncomingView::selectAll,
      showsHex() ? hex_->size() > 0 : length() > 0);
  add(QStringLiteral("Find..."), QKeySequence::Find, &IncomingView::openFind, true);
  menu->addAction(QStringLiteral("Clear"), this, &IncomingView::clear)->setEnabled(length() > 0);
  menu->addSeparator();
  add(QStringLiteral("Save As..."), QKeySequence::Save, &IncomingView::saveAs, length() > 0);
  menu->addSeparator();
  // The ways of showing what came, each a check mark of its own.
  const auto toggle = [&](const QString &text, bool checked, void (IncomingView::*slot)(bool)) {
    QAction *action = menu->addAction(text);
    action->setCheckable(true);
    action->setChecked(checked);
    connect(action, &QAction::toggled, this, slot);
  };
  toggle(QStringLiteral("Show escape codes"), showsColourCodes(),
         &IncomingView::setShowColourCodes);
  toggle(QStringLiteral("Show Times"), showsTimes(), &IncomingView::setShowTimes);
  toggle(QStringLiteral("Show as Hex"), showsHex(), &IncomingView::setShowHex);
  toggle(QStringLiteral("Fixed-Width Font"), showsFixedWidthFont(),
         &IncomingView::setFixedWidthFont);
  if (!extraActions_.isEmpty()) {
    menu->addSeparator();
    menu->addActions(extraActions_);
  }
  return menu;
}

// ---- the hex view ----

namespace {

// The document offers its bytes once it keeps them all.
template <typename Held> const RawBytes *bytesOf(const Held &document) {
  if constexpr (std::is_base_of_v<RawBytes, Held>)
    return &document;
  else
    return nullptr;
}

} // namespace

const RawBytes *IncomingView::rawBytes() const { return bytesOf(document_); }

bool IncomingView::showsHex() const { return hex_ && !hex_->isHidden(); }

void IncomingView::setShowHex(bool show) {
  if (show == showsHex())
    return;
  if (!show) {
    hex_->hide();
    setFocusProxy(nullptr);
    setFocus(Qt::OtherFocusReason);
    return;
  }
  if (!hex_) {
    hex_ = new HexView(this);
    hex_->setSource(rawBytes());
  }
  hex_->setGeometry(rect());
  // Shown at the end, as the text view follows it.
  hex_->sourceChanged();
  hex_->scrollToRow(hex_->rowCount());
  hex_->show();
  hex_->raise();
  // The keyboard goes to the hex view whichever way the area is given it,
  // never to the text hidden beneath.
  setFocusProxy(hex_);
  hex_->setFocus(Qt::OtherFocusReason);
}

// ---- caret blinking ----

void IncomingView::restartBlink() {
  caretShown_ = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  // The caret blinks only for a while after the last input, so an idle
  // window does not wake twice a second.
  if (hasFocus() && flash > 0) {
    blinksLeft_ = kBlinks;
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
}

void IncomingView::focusInEvent(QFocusEvent *event) {
  restartBlink();
  viewport()->update();
  QAbstractScrollArea::focusInEvent(event);
}

void IncomingView::focusOutEvent(QFocusEvent *event) {
  blink_.stop();
  viewport()->update();
  QAbstractScrollArea::focusOutEvent(event);
}

void IncomingView::timerEvent(QTimerEvent *event) {
  if (event->timerId() == blink_.timerId()) {
    caretShown_ = !caretShown_;
    if (--blinksLeft_ <= 0 && caretShown_)
      blink_.stop();
    viewport()->update(cursorRect(caret_).adjusted(-1, 0, 1, 0));
  } else if (event->timerId() == autoScroll_.timerId()) {
    dragTo(dragPoint_);
  } else {
    QAbstractScrollArea::timerEvent(event);
  }
}

// ---- painting ----

std::vector<std::pair<std::int64_t, std::int64_t>>
IncomingView::foundOn(std::int64_t line, const LinePainter::View &view) const {
  if (!findBar_)
    return {};
  const std::int64_t from = store().hitX(line, view.firstX).pos;
  const std::int64_t to = store().hitX(line, view.lastX).pos + 1;
  return findBar_->matchesIn(std::max<std::int64_t>(0, from - kFoundReach), to);
}

void IncomingView::paintEvent(QPaintEvent *event) {
  QPainter painter(viewport());
  const QRect clip = event->rect();
  const std::int64_t first = verticalScrollBar()->value();
  LinePainter::View view;
  view.placement = placement();
  view.firstX = left() * kUnitsPerPixel;
  // Past the right edge, for a character that shows in part.
  view.lastX = view.firstX + std::int64_t{viewport()->width()} * kUnitsPerPixel;
  view.width = viewport()->width();
  view.selectionStart = selectionStart();
  view.selectionEnd = selectionEnd();
  const int lineHeight = painter_.lineHeight();
  painter.setFont(textFont());
  const std::int64_t rows = rowCount();
  const std::int64_t leftX = view.firstX;
  TimeGutter::Rows lineRows; // the rows that start a line, for the times
  for (std::int64_t index = first; index < rows; ++index) {
    const int top = kMargin + static_cast<int>(index - first) * lineHeight;
    if (top > clip.bottom())
      break;
    if (top + lineHeight <= clip.top())
      continue;
    if (connections().empty()) {
      lineRows.emplace_back(top, index);
      view.found = foundOn(index, view);
      painter_.paintLine(painter, document_, palette(), view, index, top);
      continue;
    }
    const ConnectionMarks::Row at = row(index);
    if (at.mark >= 0) {
      const std::u16string_view text = connections().text(static_cast<std::size_t>(at.mark));
      const bool selected =
          hasSelection() && selectionStart() <= at.from && at.from <= selectionEnd();
      painter_.paintMark(painter, palette(), view,
                         QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())), top,
                         selected);
      continue;
    }
    if (at.from == store().lineStart(at.line))
      lineRows.emplace_back(top, at.line);
    LinePainter::View part = view;
    part.placement.origin = rowOrigin(at.from);
    part.firstX = leftX + part.placement.origin;
    part.lastX = view.lastX + part.placement.origin;
    part.segmentFrom = at.from;
    part.segmentTo = at.to;
    part.found = foundOn(at.line, part);
    painter_.paintLine(painter, document_, palette(), part, at.line, top);
  }
  gutter_.paint(painter, palette(), document_, kMargin, viewport()->height(), painter_.ascent(),
                lineRows);
  if (hasFocus() && caretShown_) {
    const QRect caret = cursorRect(caret_);
    if (caret.intersects(clip))
      painter.fillRect(caret, palette().color(QPalette::Text));
  }
}

} // namespace tervane::incoming
