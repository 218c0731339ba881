#include "incoming/incoming_view.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "incoming/incoming_view_accessible.h"
#include "incoming/scroll_bar_style.h"
#include "incoming/width_table.h"

namespace tervane::incoming {

namespace {

constexpr int kMargin = 4;            // between the frame and the text, as QPlainTextEdit leaves
constexpr int kBlinks = 20;           // caret blinks after the last input; then it stays lit
constexpr int kAutoScrollMs = 50;     // while a drag selection is held outside the view
constexpr qsizetype kWordScan = 4096; // the longest word a double-click or Ctrl+arrow spans

std::u16string_view units(QStringView text) {
  return {text.utf16(), static_cast<std::size_t>(text.size())};
}

int clampToInt(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
}

bool isWordChar(char32_t cp) { return cp == '_' || QChar::isLetterOrNumber(cp); }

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
    : QAbstractScrollArea(parent), store_(WidthTable::forFont(font()), chunkBytes, cold) {
  // Screen readers reach the text through an interface of its own, which Qt
  // must know of before it is first asked about a view.
  static const bool accessible = [] {
    QAccessible::installFactory(&incomingViewAccessible);
    return true;
  }();
  Q_UNUSED(accessible);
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
  // A thumb that stands out and a frame that stays at any scale (see
  // scroll_bar_style.h); the view owns the style, which outlives the bars
  // made before it.
  auto *barStyle = new ScrollBarStyle; // owned by the view
  barStyle->setParent(this);
  verticalScrollBar()->setStyle(barStyle);
  horizontalScrollBar()->setStyle(barStyle);
  updateMetrics();
  updateScrollBars();
}

// ---- text ----

void IncomingView::appendText(QStringView text) {
  if (text.isEmpty())
    return;
  const Following was = following();
  lengthBefore_ = length();
  if (showCodes_)
    store_.append(units(text));
  else
    receive(units(text)); // may first take back the start of a code shown as text
  received(was, std::min(length(), lengthBefore_), nullptr);
}

IncomingView::Following IncomingView::following() const {
  const QScrollBar *v = verticalScrollBar();
  const bool down = !mouseHeld() && v->value() >= v->maximum();
  const std::int64_t endX = store_.xOf(length()) / kUnitsPerPixel;
  const std::int64_t left = this->left();
  return {down, down && endX >= left && endX <= left + visibleWidth()};
}

void IncomingView::received(Following was, qsizetype at, const QString *inserted) {
  updateScrollBars();
  if (was.down)
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  if (was.sideways)
    showX(store_.xOf(length()) / kUnitsPerPixel);
  viewport()->update();
  if (length() == at)
    return;
  if (QAccessible::isActive()) {
    QAccessibleTextInsertEvent event(this, clampToInt(at),
                                     inserted ? *inserted : textRange(at, length()));
    QAccessible::updateAccessibility(&event);
  }
  emit contentsChanged(at, 0, length() - at);
}

void IncomingView::receive(std::u16string_view text) {
  scanner_.feed(
      text, [&](std::size_t from, std::size_t to) { store_.append(text.substr(from, to - from)); },
      [&](std::size_t earlier, std::size_t, std::size_t, std::string_view parameters) {
        colourCodeFound(earlier, parameters);
      });
}

void IncomingView::colourCodeFound(std::size_t earlier, std::string_view parameters) {
  if (earlier > 0)
    retract(static_cast<std::int64_t>(earlier));
  marks_.add(length(), parameters);
}

void IncomingView::retract(std::int64_t n) {
  const qsizetype from = length() - n;
  if (QAccessible::isActive()) {
    QAccessibleTextRemoveEvent removed(this, clampToInt(from), textRange(from, length()));
    QAccessible::updateAccessibility(&removed);
  }
  store_.remove(from, length());
  for (qsizetype *pos : {&caret_, &anchor_, &keptFrom_, &keptTo_})
    *pos = std::min(*pos, from);
  lengthBefore_ = std::min(lengthBefore_, from);
  emit contentsChanged(from, n, 0);
}

QString IncomingView::heldText() const {
  QString held;
  const auto shown = [&](std::int64_t from, std::int64_t to) { held += textRange(from, to); };
  if (showCodes_)
    shown(0, length());
  else
    marks_.forEachHeld(length(), shown, [&](const std::string &code) {
      held += QLatin1String(code.data(), static_cast<qsizetype>(code.size()));
    });
  return held;
}

std::pair<qsizetype, qsizetype> IncomingView::styleRun(qsizetype pos) const {
  pos = std::clamp<qsizetype>(pos, 0, length());
  const ColourMarks::Cursor at = marks_.cursor(pos);
  return {std::max<qsizetype>(0, at.previous()), std::min<qsizetype>(at.next(), length())};
}

std::pair<QColor, QColor> IncomingView::drawnColours(const Style &style) const {
  const QColor text = palette().color(QPalette::Text);
  const QColor base = palette().color(QPalette::Base);
  const QColor back =
      style.background.kind == Colour::Kind::Default ? QColor() : toQColor(style.background, base);
  if (style.text.kind == Colour::Kind::Default && !back.isValid())
    return {text, back};
  return {readableColour(toQColor(style.text, text), back.isValid() ? back : base), back};
}

void IncomingView::setShowColourCodes(bool show) {
  if (show == showCodes_)
    return;
  // The text is built anew in a store of its own, a slice at a time, and
  // the caret and selection are carried to the same characters.
  constexpr std::int64_t kSlice = 1 << 16;
  TextStore rebuilt(store_.widths());
  ColourMarks marks;
  ColourScanner scanner;
  const auto copySlices = [&](std::int64_t from, std::int64_t to, auto &&put) {
    std::u16string slice;
    for (std::int64_t at = from; at < to; at += kSlice) {
      slice.resize(static_cast<std::size_t>(std::min(kSlice, to - at)));
      store_.copy(at, at + static_cast<std::int64_t>(slice.size()), slice.data());
      put(std::u16string_view(slice));
    }
  };
  std::array<qsizetype *, 4> places = {&caret_, &anchor_, &keptFrom_, &keptTo_};
  if (show) {
    for (qsizetype *pos : places)
      *pos = marks_.heldPosition(*pos, true);
    const auto put = [&](std::u16string_view text) { rebuilt.append(text); };
    marks_.forEachHeld(
        length(), [&](std::int64_t from, std::int64_t to) { copySlices(from, to, put); },
        [&](const std::string &code) { rebuilt.append(std::u16string(code.begin(), code.end())); });
  } else {
    const auto put = [&](std::u16string_view text) {
      scanner.feed(
          text,
          [&](std::size_t from, std::size_t to) { rebuilt.append(text.substr(from, to - from)); },
          [&](std::size_t earlier, std::size_t, std::size_t, std::string_view parameters) {
            if (earlier > 0)
              rebuilt.remove(rebuilt.size() - static_cast<std::int64_t>(earlier), rebuilt.size());
            marks.add(rebuilt.size(), parameters);
          });
    };
    copySlices(0, length(), put);
    for (qsizetype *pos : places)
      *pos = marks.shownPosition(*pos);
  }
  const qsizetype before = length();
  store_ = std::move(rebuilt);
  marks_ = std::move(marks);
  scanner_ = scanner;
  showCodes_ = show;
  goalX_ = -1;
  updateScrollBars();
  ensureVisible(caret_);
  viewport()->update();
  if (QAccessible::isActive()) {
    QAccessibleEvent reset(this, QAccessible::TextUpdated);
    QAccessible::updateAccessibility(&reset);
  }
  emit contentsChanged(0, before, length());
}

void IncomingView::appendUtf8(std::string_view text) {
  if (text.empty())
    return;
  // As appendText does, with the UTF-8 going into the store as it is; colour
  // codes are ASCII, so the scanner finds them in the bytes.
  const Following was = following();
  lengthBefore_ = length();
  // For a screen reader, what was added is made from the UTF-8 rather than
  // read back, as by now the store may have packed most of a long burst;
  // read back only when a colour code took some of it out.
  QString added;
  if (QAccessible::isActive()) {
    added.resize(qsizetype(text.size()));
    added.truncate(
        qsizetype(TextStore::decodeUtf8(text, reinterpret_cast<char16_t *>(added.data()))));
  }
  bool whole = true;
  if (showCodes_ || (scanner_.pending() == 0 && !std::memchr(text.data(), 0x1B, text.size()))) {
    store_.appendUtf8(text); // no code in it, nor one begun before
  } else {
    whole = false;
    scanner_.feed(
        text,
        [&](std::size_t from, std::size_t to) { store_.appendUtf8(text.substr(from, to - from)); },
        [&](std::size_t earlier, std::size_t, std::size_t, std::string_view parameters) {
          colourCodeFound(earlier, parameters);
        });
  }
  received(was, std::min(length(), lengthBefore_), whole ? &added : nullptr);
}

QString IncomingView::textRange(qsizetype from, qsizetype to) const {
  from = std::clamp<qsizetype>(from, 0, length());
  to = std::clamp<qsizetype>(to, from, length());
  QString out(to - from, Qt::Uninitialized);
  store_.copy(from, to, reinterpret_cast<char16_t *>(out.data()));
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
  caret_ = anchor_ = store_.snap(pos);
  goalX_ = -1;
  caretPlaced_ = true;
  restartBlink();
  viewport()->update();
  // The selection, if any, is where it was: only the caret moved.
  if (QAccessible::isActive()) {
    QAccessibleTextCursorEvent moved(this, clampToInt(caret_));
    QAccessible::updateAccessibility(&moved);
  }
}

void IncomingView::setSelection(qsizetype anchor, qsizetype caret) {
  const bool hadSelection = hasSelection();
  releaseKept();
  anchor_ = store_.snap(anchor);
  caret_ = store_.snap(caret);
  goalX_ = -1;
  afterCaretChange(hadSelection);
}

void IncomingView::afterCaretChange(bool hadSelection) {
  ensureVisible(caret_);
  restartBlink();
  viewport()->update();
  announceCaret(hadSelection);
}

void IncomingView::announceCaret(bool hadSelection) {
  const bool selectionMoved = hadSelection || hasSelection();
  if (QAccessible::isActive()) {
    QAccessibleTextCursorEvent moved(this, clampToInt(caret_));
    QAccessible::updateAccessibility(&moved);
    if (selectionMoved) {
      QAccessibleTextSelectionEvent selected(this, clampToInt(selectionStart()),
                                             clampToInt(selectionEnd()));
      QAccessible::updateAccessibility(&selected);
    }
  }
  if (selectionMoved)
    emit selectionChanged();
}

void IncomingView::selectAll() {
  const bool hadSelection = hasSelection();
  releaseKept();
  anchor_ = 0;
  caret_ = length();
  viewport()->update();
  announceCaret(hadSelection);
}

void IncomingView::copy() {
  if (hasSelection())
    QGuiApplication::clipboard()->setText(selectedText());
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
  from = store_.snap(std::clamp<qsizetype>(from, 0, length()));
  to = std::clamp<qsizetype>(to, from, length());
  if (const qsizetype start = store_.snap(to); start < to) // inside a pair: all of it goes
    to = store_.nextPosition(start);
  const bool accessible = QAccessible::isActive();
  if (accessible && from < to) {
    QAccessibleTextRemoveEvent removed(this, clampToInt(from), textRange(from, to));
    QAccessible::updateAccessibility(&removed);
  }
  const bool toEnd = to == length();
  store_.remove(from, to);
  store_.insert(from, units(text));
  // What the user typed is text of theirs, never the end of a code.
  marks_.edited(from, to - from, text.size(), toEnd);
  scanner_.reset();
  if (accessible && !text.isEmpty()) {
    QAccessibleTextInsertEvent inserted(this, clampToInt(from), text.toString());
    QAccessible::updateAccessibility(&inserted);
  }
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
  announceCaret(true);
}

// ---- geometry ----

void IncomingView::updateMetrics() {
  const QFontMetricsF metrics(font());
  lineHeight_ = std::max(1, qCeil(metrics.lineSpacing()));
  ascent_ = qCeil(metrics.ascent());
  unshaped_ = UnshapedGlyphs(font());
  // The glyphs of printable ASCII in a font, for glyph runs; false when the
  // font lacks one.
  const auto glyphsOf = [](const QRawFont &raw, std::array<quint32, 95> &out) {
    if (!raw.isValid())
      return false;
    QString ascii;
    for (char16_t c = 0x20; c < 0x7F; ++c)
      ascii += QChar(c);
    const QList<quint32> glyphs = raw.glyphIndexesForString(ascii);
    if (glyphs.size() != qsizetype(out.size()))
      return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = glyphs[qsizetype(i)];
      if (i > 0 && out[i] == 0) // 0 is the missing glyph
        return false;
    }
    return true;
  };
  rawFont_ = QRawFont::fromFont(font());
  glyphRuns_ = glyphsOf(rawFont_, asciiGlyphs_);
  // Bold text is drawn at the regular font's places, so it takes no more
  // room and the layout does not depend on the colour codes.
  boldFont_ = font();
  boldFont_.setBold(true);
  boldRawFont_ = QRawFont::fromFont(boldFont_);
  boldRuns_ = glyphRuns_ && glyphsOf(boldRawFont_, boldGlyphs_);
}

int IncomingView::visibleLines() const {
  return std::max(1, (viewport()->height() - kMargin) / lineHeight_);
}

int IncomingView::visibleWidth() const { return std::max(1, viewport()->width() - kMargin); }

qreal IncomingView::viewX(std::int64_t x) const {
  return kMargin + static_cast<qreal>(x) / kUnitsPerPixel - static_cast<qreal>(left());
}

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
  v->setRange(0, clampToInt(store_.lineCount() - lines));
  QScrollBar *h = horizontalScrollBar();
  const std::int64_t was = left();
  const int width = visibleWidth();
  const std::int64_t space = pixelsUp(spaceWidth());
  // A space more than the widest line, for the caret after its last character.
  maxLeft_ = std::max<std::int64_t>(0, pixelsUp(store_.maxLineWidth()) + space - width);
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
  const std::int64_t line = store_.lineOf(pos);
  const int lines = visibleLines();
  if (line < v->value())
    v->setValue(clampToInt(line));
  else if (line >= v->value() + lines)
    v->setValue(clampToInt(line - lines + 1));
  showX(store_.xOf(pos) / kUnitsPerPixel);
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
  const std::int64_t line = store_.lineOf(pos);
  const int x = viewFloor(viewX(store_.xOf(pos)));
  const int y =
      viewFloor(kMargin + static_cast<qreal>(line - verticalScrollBar()->value()) * lineHeight_);
  return QRect(x, y, 1, lineHeight_);
}

QRect IncomingView::characterRect(qsizetype pos) const {
  pos = store_.snap(std::clamp<qsizetype>(pos, 0, length()));
  const QRect caret = cursorRect(pos);
  std::int64_t width = spaceWidth();
  if (pos < length() && store_.at(pos) != '\n')
    width = store_.xOf(afterCluster(pos)) - store_.xOf(pos);
  const int right = viewCeil(viewX(store_.xOf(pos) + width));
  return QRect(caret.x(), caret.y(), std::max(1, right - caret.x()), lineHeight_);
}

TextStore::Hit IncomingView::hitAt(QPoint point, qreal *x) const {
  const std::int64_t line = std::clamp<std::int64_t>(
      verticalScrollBar()->value() + qFloor(qreal(point.y() - kMargin) / lineHeight_), 0,
      store_.lineCount() - 1);
  *x =
      std::max<qreal>(0, (static_cast<qreal>(left()) + point.x() - kMargin + 0.5) * kUnitsPerPixel);
  return store_.hitX(line, static_cast<std::int64_t>(*x));
}

qsizetype IncomingView::positionAt(QPoint point) const {
  qreal x;
  const TextStore::Hit hit = hitAt(point, &x);
  // The boundary nearest to the point: after the character past its middle.
  if (hit.width > 0 && x - static_cast<qreal>(hit.x) > hit.width / 2.0)
    return afterCluster(hit.pos);
  return hit.pos;
}

void IncomingView::resizeEvent(QResizeEvent *) { updateScrollBars(); }

void IncomingView::scrollContentsBy(int, int) { viewport()->update(); }

void IncomingView::changeEvent(QEvent *event) {
  if (event->type() == QEvent::FontChange) {
    store_.setWidths(WidthTable::forFont(font()));
    updateMetrics();
    updateScrollBars();
  }
  QAbstractScrollArea::changeEvent(event);
}

// ---- caret movement and editing ----

qsizetype IncomingView::afterCluster(qsizetype pos) const {
  pos = store_.nextPosition(pos);
  while (pos < length() && isZeroWidth(store_.at(pos)))
    pos = store_.nextPosition(pos);
  return pos;
}

qsizetype IncomingView::beforeCluster(qsizetype pos) const {
  pos = store_.previousPosition(pos);
  while (pos > 0 && isZeroWidth(store_.at(pos)))
    pos = store_.previousPosition(pos);
  return pos;
}

qsizetype IncomingView::wordEnd(qsizetype pos) const {
  TextStore::Reader r(store_, pos);
  for (qsizetype n = 0; !r.atEnd() && n < kWordScan; ++n) {
    const qsizetype at = r.position();
    if (!isWordChar(r.next()))
      return at;
  }
  return r.position();
}

qsizetype IncomingView::wordStart(qsizetype pos) const {
  for (qsizetype n = 0; pos > 0 && n < kWordScan; ++n) {
    const qsizetype before = store_.previousPosition(pos);
    if (!isWordChar(store_.at(before)))
      break;
    pos = before;
  }
  return pos;
}

qsizetype IncomingView::target(Motion motion, bool select) {
  std::int64_t line = store_.lineOf(caret_);
  const bool down = motion == Motion::NextLine || motion == Motion::NextPage;
  if (caretPlaced_ && (down || motion == Motion::PreviousLine || motion == Motion::PreviousPage)) {
    // Received text put the caret at its end while the user reads further
    // up: a line or page key goes on from the lines in view, not from there.
    const std::int64_t top = verticalScrollBar()->value();
    const std::int64_t bottom = std::min(top + visibleLines(), store_.lineCount()) - 1;
    if (line < top || line > bottom) {
      line = down ? bottom : top;
      goalX_ = left() * kUnitsPerPixel;
    }
  }
  const auto toLine = [&](std::int64_t to) -> qsizetype {
    if (to < 0)
      return 0;
    if (to >= store_.lineCount())
      return length();
    if (goalX_ < 0)
      goalX_ = store_.xOf(caret_);
    const TextStore::Hit hit = store_.hitX(to, goalX_);
    const bool after = hit.width > 0 && 2 * (goalX_ - hit.x) > hit.width;
    return after ? afterCluster(hit.pos) : hit.pos;
  };
  switch (motion) {
  case Motion::NextChar:
    return !select && hasSelection() ? selectionEnd() : afterCluster(caret_);
  case Motion::PreviousChar:
    return !select && hasSelection() ? selectionStart() : beforeCluster(caret_);
  case Motion::NextWord: { // to the start of the next word, or the end of the line
    qsizetype pos = wordEnd(caret_);
    if (pos == caret_ && pos < length())
      pos = store_.nextPosition(pos);
    TextStore::Reader r(store_, pos);
    for (qsizetype n = 0; !r.atEnd() && n < kWordScan; ++n) {
      const qsizetype at = r.position();
      const char32_t cp = r.next();
      if (isWordChar(cp) || cp == '\n')
        return at;
    }
    return r.position();
  }
  case Motion::PreviousWord: {
    qsizetype pos = caret_;
    for (qsizetype n = 0; pos > 0 && n < kWordScan; ++n) {
      const qsizetype before = store_.previousPosition(pos);
      const char32_t cp = store_.at(before);
      if (isWordChar(cp))
        break;
      pos = before;
      if (cp == '\n')
        return pos;
    }
    return wordStart(pos);
  }
  case Motion::NextLine:
    return toLine(line + 1);
  case Motion::PreviousLine:
    return toLine(line - 1);
  case Motion::NextPage:
  case Motion::PreviousPage: {
    const int page = visibleLines() * (motion == Motion::NextPage ? 1 : -1);
    verticalScrollBar()->setValue(verticalScrollBar()->value() + page);
    return toLine(std::clamp<std::int64_t>(line + page, 0, store_.lineCount() - 1));
  }
  case Motion::StartOfLine:
    return store_.lineStart(line);
  case Motion::EndOfLine:
    return store_.lineEnd(line);
  case Motion::StartOfText:
    return 0;
  case Motion::EndOfText:
    return length();
  }
  return caret_;
}

void IncomingView::moveCaret(qsizetype pos, bool select) {
  const bool hadSelection = hasSelection();
  releaseKept();
  caret_ = pos;
  if (!select)
    anchor_ = pos;
  afterCaretChange(hadSelection);
}

bool IncomingView::handleKey(QKeyEvent *e, bool apply) {
  struct Binding {
    QKeySequence::StandardKey key;
    Motion motion;
    bool select;
  };
  static constexpr Binding kMoves[] = {
      {QKeySequence::MoveToNextChar, Motion::NextChar, false},
      {QKeySequence::MoveToPreviousChar, Motion::PreviousChar, false},
      {QKeySequence::MoveToNextWord, Motion::NextWord, false},
      {QKeySequence::MoveToPreviousWord, Motion::PreviousWord, false},
      {QKeySequence::MoveToNextLine, Motion::NextLine, false},
      {QKeySequence::MoveToPreviousLine, Motion::PreviousLine, false},
      {QKeySequence::MoveToNextPage, Motion::NextPage, false},
      {QKeySequence::MoveToPreviousPage, Motion::PreviousPage, false},
      {QKeySequence::MoveToStartOfLine, Motion::StartOfLine, false},
      {QKeySequence::MoveToEndOfLine, Motion::EndOfLine, false},
      {QKeySequence::MoveToStartOfBlock, Motion::StartOfLine, false},
      {QKeySequence::MoveToEndOfBlock, Motion::EndOfLine, false},
      {QKeySequence::MoveToStartOfDocument, Motion::StartOfText, false},
      {QKeySequence::MoveToEndOfDocument, Motion::EndOfText, false},
      {QKeySequence::SelectNextChar, Motion::NextChar, true},
      {QKeySequence::SelectPreviousChar, Motion::PreviousChar, true},
      {QKeySequence::SelectNextWord, Motion::NextWord, true},
      {QKeySequence::SelectPreviousWord, Motion::PreviousWord, true},
      {QKeySequence::SelectNextLine, Motion::NextLine, true},
      {QKeySequence::SelectPreviousLine, Motion::PreviousLine, true},
      {QKeySequence::SelectNextPage, Motion::NextPage, true},
      {QKeySequence::SelectPreviousPage, Motion::PreviousPage, true},
      {QKeySequence::SelectStartOfLine, Motion::StartOfLine, true},
      {QKeySequence::SelectEndOfLine, Motion::EndOfLine, true},
      {QKeySequence::SelectStartOfBlock, Motion::StartOfLine, true},
      {QKeySequence::SelectEndOfBlock, Motion::EndOfLine, true},
      {QKeySequence::SelectStartOfDocument, Motion::StartOfText, true},
      {QKeySequence::SelectEndOfDocument, Motion::EndOfText, true},
  };
  for (const Binding &b : kMoves) {
    if (e->matches(b.key)) {
      if (apply) {
        const bool vertical = b.motion == Motion::NextLine || b.motion == Motion::PreviousLine ||
                              b.motion == Motion::NextPage || b.motion == Motion::PreviousPage;
        if (!vertical)
          goalX_ = -1;
        moveCaret(target(b.motion, b.select), b.select);
      }
      return true;
    }
  }
  using Action = void (IncomingView::*)();
  static constexpr std::pair<QKeySequence::StandardKey, Action> kCommands[] = {
      {QKeySequence::SelectAll, &IncomingView::selectAll},
      {QKeySequence::Copy, &IncomingView::copy},
      {QKeySequence::Cut, &IncomingView::cut},
      {QKeySequence::Paste, &IncomingView::paste},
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
      from = target(Motion::PreviousWord, true);
    else if (e->matches(QKeySequence::DeleteEndOfWord))
      to = target(Motion::NextWord, true);
    else if (plainBackspace)
      from = store_.previousPosition(caret_); // one code point, as Qt's editors do
    else
      to = afterCluster(caret_);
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
    clipboard->setText(selectedText(), QClipboard::Selection);
}

void IncomingView::mouseDoubleClickEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton)
    return;
  qreal x;
  const TextStore::Hit hit = hitAt(event->position().toPoint(), &x);
  if (isWordChar(store_.at(hit.pos)))
    setSelection(wordStart(hit.pos), wordEnd(hit.pos));
  else if (hit.pos < length() && store_.at(hit.pos) != '\n')
    setSelection(hit.pos, afterCluster(hit.pos));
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
  add(QStringLiteral("Copy"), QKeySequence::Copy, &IncomingView::copy, hasSelection());
  const QMimeData *clip = QGuiApplication::clipboard()->mimeData();
  add(QStringLiteral("Paste"), QKeySequence::Paste, &IncomingView::paste, clip && clip->hasText());
  menu->addSeparator();
  add(QStringLiteral("Select All"), QKeySequence::SelectAll, &IncomingView::selectAll,
      length() > 0);
  menu->addSeparator();
  QAction *codes = menu->addAction(QStringLiteral("Show colour codes"));
  codes->setCheckable(true);
  codes->setChecked(showCodes_);
  connect(codes, &QAction::toggled, this, &IncomingView::setShowColourCodes);
  return menu;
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

void IncomingView::paintEvent(QPaintEvent *event) {
  QPainter painter(viewport());
  const QRect clip = event->rect();
  const std::int64_t first = verticalScrollBar()->value();
  const std::int64_t firstX = left() * kUnitsPerPixel;
  // Past the right edge, for a character that shows in part.
  const std::int64_t lastX = firstX + std::int64_t{viewport()->width()} * kUnitsPerPixel;
  painter.setFont(font());
  for (std::int64_t line = first; line < store_.lineCount(); ++line) {
    const int top = kMargin + static_cast<int>(line - first) * lineHeight_;
    if (top > clip.bottom())
      break;
    if (top + lineHeight_ > clip.top())
      paintLine(painter, line, top, firstX, lastX);
  }
  if (hasFocus() && caretShown_) {
    const QRect caret = cursorRect(caret_);
    if (caret.intersects(clip))
      painter.fillRect(caret, palette().color(QPalette::Text));
  }
}

void IncomingView::paintLine(QPainter &painter, std::int64_t line, int top, std::int64_t firstX,
                             std::int64_t lastX) const {
  const QPalette &pal = palette();
  const WidthTable &widths = store_.widths();
  const std::int64_t start = store_.lineStart(line);
  const std::int64_t end = store_.lineEnd(line);
  const qsizetype selFrom = std::max<qsizetype>(selectionStart(), start);
  const qsizetype selTo = selectionEnd();
  // A selection is one stretch of text, so on a line it is one stretch of
  // width; the line break, when selected, shows as a space more.
  if (selFrom < selTo && selFrom <= end) {
    const std::int64_t from = store_.xOf(selFrom);
    const std::int64_t to =
        store_.xOf(std::min<qsizetype>(selTo, end)) + (selTo > end ? spaceWidth() : 0);
    const qreal left = std::max<qreal>(viewX(from), 0);
    const qreal right = std::min<qreal>(viewX(to), viewport()->width());
    if (right > left)
      painter.fillRect(QRectF(left, top, right - left, lineHeight_),
                       pal.brush(QPalette::Highlight));
  }
  const int baseline = top + ascent_;
  const QColor text = pal.color(QPalette::Text);
  const QColor highlighted = pal.color(QPalette::HighlightedText);
  const QColor control = pal.color(QPalette::PlaceholderText);

  // The style the colour codes set, from the one in effect at the left edge
  // on; its colours made readable on the palette.
  const TextStore::Hit hit = store_.hitX(line, firstX);
  ColourMarks::Cursor marks = marks_.cursor(hit.pos);
  Style style = marks.style();
  QColor pen = text;
  QColor back; // invalid: the palette's
  const auto restyle = [&] { std::tie(pen, back) = drawnColours(style); };
  restyle();

  // Printable ASCII gathered into glyph runs of one colour and weight, each
  // glyph at the place the widths give it.
  QList<quint32> glyphs;
  QList<QPointF> positions;
  QColor runPen = text;
  bool runBold = false;
  const auto flush = [&] {
    if (glyphs.isEmpty())
      return;
    painter.setPen(runPen);
    QGlyphRun run;
    run.setRawFont(runBold ? boldRawFont_ : rawFont_);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter.drawGlyphRun(QPointF(0, baseline), run);
    glyphs.clear();
    positions.clear();
  };

  TextStore::Reader r(store_, hit.pos);
  std::int64_t at = hit.x;
  while (!r.atEnd() && at < lastX) {
    const qsizetype pos = r.position();
    if (marks.next() <= pos) {
      marks.moveTo(pos);
      style = marks.style();
      restyle();
    }
    const char32_t cp = r.next();
    if (cp == '\n')
      break;
    const bool selected = pos >= selectionStart() && pos < selectionEnd();
    const std::int64_t width = cp == '\t' ? widths.tabStop(at) - at : widths.width(cp);
    const qreal x = viewX(at);
    const qreal w = static_cast<qreal>(width) / kUnitsPerPixel;
    at += width;
    if (back.isValid() && !selected)
      painter.fillRect(QRectF(x, top, w, lineHeight_), back);
    const QColor charPen = selected ? highlighted : pen;
    const bool bold = style.bold && !selected;
    if (glyphRuns_ && (!bold || boldRuns_) && cp > 0x20 && cp < 0x7F &&
        (r.atEnd() || !isZeroWidth(r.peek()))) {
      if (charPen != runPen || bold != runBold)
        flush();
      runPen = charPen;
      runBold = bold;
      glyphs.append((bold ? boldGlyphs_ : asciiGlyphs_)[cp - 0x20]);
      positions.append(QPointF(x, 0));
      continue;
    }
    if (cp == '\t' || (cp == ' ' && (r.atEnd() || !isZeroWidth(r.peek()))))
      continue;
    flush();
    if (isC0Control(cp) || isC1Control(cp)) {
      // Caret notation (^A, ^?) or the hex code, dimmed and boxed, so it
      // reads apart from the same characters typed literally.
      const QString label = controlPicture(cp);
      painter.setPen(selected ? highlighted : control);
      painter.drawRect(QRectF(x + 0.5, top + 1.5, w - 1, lineHeight_ - 3));
      painter.drawText(
          QPointF(x + (w - QFontMetricsF(font()).horizontalAdvance(label)) / 2, baseline), label);
      continue;
    }
    // Any other character, with the zero-width marks that follow it.
    painter.setPen(charPen);
    if (bold)
      painter.setFont(boldFont_);
    std::u32string cluster(1, isSurrogate(cp) ? char32_t{0xFFFD} : cp);
    while (!r.atEnd() && isZeroWidth(r.peek()))
      cluster += r.next();
    if (std::none_of(cluster.begin(), cluster.end(), drawnUnshaped)) {
      painter.drawText(QPointF(x, baseline),
                       QString::fromUcs4(cluster.data(), static_cast<qsizetype>(cluster.size())));
    } else {
      // Glyph by glyph, never through the shaper (see unshaped_glyphs.h);
      // marks go on the character before them.
      for (const char32_t c : cluster) {
        if (!drawnUnshaped(c)) {
          painter.drawText(QPointF(x, baseline), QString::fromUcs4(&c, 1));
          continue;
        }
        const UnshapedGlyphs::Glyph glyph = unshaped_.glyph(c);
        if (!glyph.font.isValid()) { // no font holds it
          if (!isZeroWidth(c))
            painter.drawText(QPointF(x, baseline), QString(QChar(0xFFFD)));
          continue;
        }
        QGlyphRun run;
        run.setRawFont(glyph.font);
        run.setGlyphIndexes({glyph.index});
        run.setPositions({QPointF(x, 0)});
        painter.drawGlyphRun(QPointF(0, baseline), run);
      }
    }
    if (bold)
      painter.setFont(font());
  }
  flush();
}

} // namespace tervane::incoming
