/*
 * Paints raw bytes as rows of offset, hex pairs and characters, and lets the user scroll, select,
 * copy and search them. Nothing is laid out ahead: top_ is the first row in view, and painting
 * reads just the rows it needs from the source. top_ is 64-bit and is the true position; the
 * vertical bar is a scaled picture of it, so code that moves the view goes through scrollToRow,
 * and code that changes the size, the font or the viewport calls updateScrollBars first. The
 * selection is the half-open byte range from_ to to_, with anchor_ as the fixed end of a drag.
 */
#include "incoming/hex_view.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "incoming/fixed_width_font.h"
#include "incoming/hex_find_bar.h"
#include "incoming/text/hex_rows.h"

namespace tervane::incoming {

namespace {

constexpr int kMargin = 4; // as the text view leaves
// A scroll bar counts in int, while rows are counted in 64 bits; updateScrollBars scales by this
// limit.
constexpr std::int64_t kMostInt = std::numeric_limits<int>::max();

} // namespace

HexView::HexView(QWidget *parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("hexView"));
  setAccessibleName(QStringLiteral("Incoming data as hex"));
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  // Changes made by this class itself set settingBar_ and are ignored here, otherwise a scaled,
  // rounded bar value would overwrite the exact top_. The bar's last value means the very last
  // row, which a plain multiplication could miss.
  connect(verticalScrollBar(), &QAbstractSlider::valueChanged, this, [this](int value) {
    if (settingBar_)
      return;
    const QScrollBar *v = verticalScrollBar();
    top_ = value >= v->maximum() ? maxTop() : std::min(maxTop(), std::int64_t{value} * vScale_);
    viewport()->update();
  });
  // The user scrolls: a match shown no longer holds the view.
  for (QScrollBar *bar : {verticalScrollBar(), horizontalScrollBar()})
    connect(bar, &QAbstractSlider::actionTriggered, this, [this] { held_ = false; });
  // The metrics come first: the scroll ranges are worked out from the line height and character
  // width.
  takeFontMetrics();
  updateScrollBars();
}

// A new source starts with no selection and scrolled to its end. The pointer is only kept, not
// owned, so the source has to outlive its use here.
void HexView::setSource(const RawBytes *source) {
  source_ = source;
  from_ = to_ = anchor_ = 0;
  top_ = 0;
  updateScrollBars();
  scrollToRow(maxTop());
}

std::int64_t HexView::rowCount() const { return hex::rowCount(size()); }

// Counts whole rows, and at least one, so that paging still moves in a viewport lower than a line.
int HexView::visibleRows() const {
  return std::max(1, (viewport()->height() - kMargin) / lineHeight_);
}

std::int64_t HexView::maxTop() const {
  return std::max<std::int64_t>(0, rowCount() - visibleRows());
}

std::int64_t HexView::left() const { return horizontalScrollBar()->value(); }

void HexView::sourceChanged() {
  // Decided on the bar, which still counts the rows there were.
  const QScrollBar *v = verticalScrollBar();
  // The view follows new data only if it stood at the end and nothing holds it: no match being
  // shown, no selection being dragged, no slider held down.
  const bool following = !held_ && !dragging_ && !v->isSliderDown() && v->value() >= v->maximum();
  const std::int64_t held = size();
  // The source may have shrunk, so the selection is cut back to the bytes that are left.
  from_ = std::min(from_, held);
  to_ = std::min(to_, held);
  anchor_ = std::min(anchor_, held);
  if (findBar_ && held == 0)
    findBar_->restart();
  updateScrollBars();
  if (following)
    scrollToRow(maxTop());
  viewport()->update();
}

void HexView::updateScrollBars() {
  QScrollBar *v = verticalScrollBar();
  const std::int64_t most = maxTop();
  top_ = std::min(top_, most);
  // Rows per step of the bar, rounded up so that the range fits an int. Up to 2147483647 rows it
  // is 1; a maxTop of 5000000000 gives 3, and a bar range of 1666666667.
  vScale_ = std::max<std::int64_t>(1, (most + kMostInt - 1) / kMostInt);
  // setRange can move the bar's value and so emit valueChanged; top_ is already right and must not
  // be taken from it.
  settingBar_ = true;
  v->setRange(0, static_cast<int>((most + vScale_ - 1) / vScale_));
  v->setPageStep(static_cast<int>(std::max<std::int64_t>(1, visibleRows() / vScale_)));
  v->setSingleStep(1);
  settingBar_ = false;
  syncBar();
  QScrollBar *h = horizontalScrollBar();
  const int width = qCeil(hex::rowWidth(hex::offsetDigits(size())) * charWidth_) + 2 * kMargin;
  h->setRange(0, std::max(0, width - viewport()->width()));
  h->setPageStep(std::max(1, viewport()->width()));
  h->setSingleStep(qCeil(charWidth_));
}

void HexView::syncBar() {
  QScrollBar *v = verticalScrollBar();
  settingBar_ = true;
  // The end is matched to the bar's maximum explicitly, since the division rounds down and
  // sourceChanged reads the maximum as "at the end".
  v->setValue(top_ >= maxTop() ? v->maximum() : static_cast<int>(top_ / vScale_));
  settingBar_ = false;
}

void HexView::scrollToRow(std::int64_t row) {
  top_ = std::clamp<std::int64_t>(row, 0, maxTop());
  syncBar();
  viewport()->update();
}

void HexView::setSelection(std::int64_t from, std::int64_t to) {
  // Takes the ends in either order and keeps both within the bytes held.
  from_ = std::clamp<std::int64_t>(std::min(from, to), 0, size());
  to_ = std::clamp<std::int64_t>(std::max(from, to), 0, size());
  anchor_ = from_;
  viewport()->update();
}

void HexView::selectAll() { setSelection(0, size()); }

QString HexView::copiedText() const {
  if (!source_ || !hasSelection())
    return {};
  const std::int64_t first = from_ / hex::kRowBytes;
  // to_ is exclusive, so a selection ending exactly at a row's end does not bring in the next row.
  // Whole rows are copied, even if the selection covers only part of them, and at most kCopyRows
  // of them.
  const std::int64_t last = (to_ - 1) / hex::kRowBytes;
  return QString::fromLatin1(hex::dumpRows(*source_, first, std::min(last - first + 1, kCopyRows)));
}

void HexView::copy() {
  if (hasSelection())
    QGuiApplication::clipboard()->setText(copiedText());
}

void HexView::showFound(std::int64_t from, std::int64_t to) {
  setSelection(from, to);
  const std::int64_t row = from / hex::kRowBytes;
  // A match already in view does not move the rows; otherwise its row is put about halfway down.
  if (row < top_ || row >= top_ + visibleRows())
    scrollToRow(row - visibleRows() / 2);
  // Keeps arriving data from scrolling the match away, until the user scrolls or clicks.
  held_ = true;
}

void HexView::openFind() {
  if (!findBar_) {
    findBar_ = new HexFindBar(this);
    // Closing gives the strip back to the rows.
    connect(findBar_, &HexFindBar::closed, this, [this] {
      setViewportMargins(0, 0, 0, 0);
      updateScrollBars();
    });
  }
  // The bar takes a strip at the bottom; a view that followed the end
  // still does.
  const bool atEnd = top_ >= maxTop();
  // The margin makes the viewport lower, which raises maxTop(); that is why being at the end was
  // noted beforehand.
  setViewportMargins(0, 0, 0, findBar_->sizeHint().height());
  updateScrollBars();
  if (atEnd)
    scrollToRow(maxTop());
  findBar_->open();
  // Comes after open(), because placeFindBar does nothing while the bar is hidden.
  placeFindBar();
}

void HexView::placeFindBar() {
  if (!findBar_ || findBar_->isHidden())
    return;
  const QRect text = viewport()->geometry();
  findBar_->setGeometry(text.left(), text.bottom() + 1, text.width(),
                        findBar_->sizeHint().height());
}

// ---- geometry and painting ----

void HexView::takeFontMetrics() {
  mono_ = fixedWidthFont(font());
  const QFontMetricsF metrics(mono_);
  // Columns are placed by multiplying this width, and it is a divisor in byteAt, so it is kept at
  // 1 or more.
  charWidth_ = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('0')));
  lineHeight_ = std::max(1, qCeil(metrics.height()));
  ascent_ = qCeil(metrics.ascent());
  rawFont_ = QRawFont::fromFont(mono_);
  // Drawing by glyph index needs a valid raw font with a glyph for each printable ASCII character,
  // 0x20 to 0x7e, 95 in all. If one is lacking, drawRow falls back to drawText. The space may be
  // missing, as it is never drawn.
  glyphRuns_ = rawFont_.isValid();
  if (glyphRuns_) {
    QString ascii;
    for (char16_t c = 0x20; c < 0x7f; ++c)
      ascii += QChar(c);
    const QList<quint32> glyphs = rawFont_.glyphIndexesForString(ascii);
    glyphRuns_ = glyphs.size() == qsizetype(glyphs_.size());
    for (std::size_t i = 0; glyphRuns_ && i < glyphs_.size(); ++i) {
      glyphs_[i] = glyphs[qsizetype(i)];
      glyphRuns_ = i == 0 || glyphs_[i] != 0; // 0 is the missing glyph
    }
  }
}

void HexView::changeEvent(QEvent *event) {
  if (event->type() == QEvent::FontChange) {
    takeFontMetrics();
    updateScrollBars();
  }
  QAbstractScrollArea::changeEvent(event);
}

void HexView::resizeEvent(QResizeEvent *) {
  // Decided on the bar, which still counts the rows that fitted before.
  const QScrollBar *v = verticalScrollBar();
  const bool atEnd = v->value() >= v->maximum();
  updateScrollBars();
  if (atEnd)
    scrollToRow(maxTop());
  placeFindBar();
}

// Rows and columns are placed from top_ and left() at paint time, so the viewport is repainted and
// its pixels are not shifted.
void HexView::scrollContentsBy(int, int) { viewport()->update(); }

QRect HexView::cellRect(std::int64_t at, int column, int width) const {
  const auto row = at / hex::kRowBytes;
  // A byte far from the view could lie beyond the range of int; the clamp keeps the conversion to
  // QRect in bounds.
  const auto y =
      std::clamp<std::int64_t>(kMargin + (row - top_) * lineHeight_, -(1 << 30), 1 << 30);
  return QRectF(columnX(column), static_cast<qreal>(y), width * charWidth_, lineHeight_)
      .toAlignedRect();
}

QRect HexView::pairRect(std::int64_t at) const {
  const int index = static_cast<int>(at % hex::kRowBytes);
  return cellRect(at, hex::hexColumn(hex::offsetDigits(size()), index), 2);
}

QRect HexView::charRect(std::int64_t at) const {
  const int index = static_cast<int>(at % hex::kRowBytes);
  return cellRect(at, hex::charColumn(hex::offsetDigits(size()), index), 1);
}

qreal HexView::columnX(int column) const {
  return kMargin + column * charWidth_ - static_cast<qreal>(left());
}

void HexView::drawRow(QPainter &painter, const std::string &row, int baseline) const {
  // Characters are placed one by one on the column grid, so the text stays in line with the
  // selection boxes and with byteAt, whatever the font's own advances.
  if (!glyphRuns_) {
    for (std::size_t i = 0; i < row.size(); ++i)
      if (row[i] != ' ')
        painter.drawText(QPointF(columnX(static_cast<int>(i)), baseline),
                         QString(QLatin1Char(row[i])));
    return;
  }
  QList<quint32> indexes;
  QList<QPointF> positions;
  indexes.reserve(static_cast<qsizetype>(row.size()));
  positions.reserve(static_cast<qsizetype>(row.size()));
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i] == ' ')
      continue;
    // The glyph table starts at the space, so the row may hold printable ASCII only.
    indexes.append(glyphs_[static_cast<std::size_t>(row[i] - 0x20)]);
    positions.append(QPointF(columnX(static_cast<int>(i)), baseline));
  }
  QGlyphRun run;
  run.setRawFont(rawFont_);
  run.setGlyphIndexes(indexes);
  run.setPositions(positions);
  painter.drawGlyphRun(QPointF(0, 0), run);
}

void HexView::paintEvent(QPaintEvent *event) {
  QPainter painter(viewport());
  painter.setFont(mono_);
  if (!source_)
    return;
  const std::int64_t held = size();
  const int digits = hex::offsetDigits(held);
  const QRect clip = event->rect();
  // Only the rows touching the clip are drawn; last is exclusive and stops at the rows there are.
  const std::int64_t first = top_ + std::max(0, (clip.top() - kMargin) / lineHeight_);
  const std::int64_t last =
      std::min(rowCount(), top_ + (clip.bottom() - kMargin) / lineHeight_ + 1);
  if (first >= last)
    return;
  // One read of the rows in view: nothing else of the history is touched.
  std::string bytes;
  source_->readRaw(first * hex::kRowBytes, (last - first) * hex::kRowBytes, bytes);
  const QPalette &pal = palette();
  const auto x = [this](int column) { return columnX(column); };
  std::string row;
  for (std::int64_t r = first; r < last; ++r) {
    const std::size_t at = static_cast<std::size_t>(r - first) * hex::kRowBytes;
    // The read may give fewer bytes than asked for, and the last row may be short.
    if (at >= bytes.size())
      break;
    const std::string_view piece = std::string_view(bytes).substr(at, hex::kRowBytes);
    row.clear();
    hex::appendRow(r * hex::kRowBytes, piece, digits, row);
    const int top = kMargin + static_cast<int>(r - top_) * lineHeight_;
    painter.setPen(pal.color(QPalette::Text));
    drawRow(painter, row, top + ascent_);
    // The selected bytes: their pairs (with the space between two selected
    // ones) and their characters, in the highlight's colours.
    const std::int64_t rowStart = r * hex::kRowBytes;
    // The selection within this row: one of bytes 20 to 40, in a row starting at 32 with 8 bytes,
    // becomes 0 to 8. Rows outside it come out empty and are skipped.
    const auto selFrom = std::clamp<std::int64_t>(from_ - rowStart, 0, std::int64_t(piece.size()));
    const auto selTo = std::clamp<std::int64_t>(to_ - rowStart, 0, std::int64_t(piece.size()));
    if (selFrom >= selTo)
      continue;
    const int a = static_cast<int>(selFrom);
    // The last selected byte itself, so its box ends after its two digits and not after the space
    // that follows.
    const int b = static_cast<int>(selTo) - 1;
    const QRectF pairs(QPointF(x(hex::hexColumn(digits, a)), top),
                       QPointF(x(hex::hexColumn(digits, b) + 2), top + lineHeight_));
    const QRectF chars(QPointF(x(hex::charColumn(digits, a)), top),
                       QPointF(x(hex::charColumn(digits, b) + 1), top + lineHeight_));
    for (const QRectF &box : {pairs, chars}) {
      // The fill covers the text drawn before, so the row is drawn once more in the highlight's
      // text colour, clipped to the box.
      painter.fillRect(box, pal.brush(QPalette::Highlight));
      painter.save();
      painter.setClipRect(box);
      painter.setPen(pal.color(QPalette::HighlightedText));
      drawRow(painter, row, top + ascent_);
      painter.restore();
    }
  }
}

// ---- mouse ----

std::int64_t HexView::byteAt(QPoint point, bool *onOffsets) const {
  const std::int64_t held = size();
  if (onOffsets)
    *onOffsets = false;
  if (held == 0)
    return -1;
  const int digits = hex::offsetDigits(held);
  // floor, not truncation, so a point just above the first row counts as the row before it; the
  // clamp then keeps it among the rows there are.
  const std::int64_t row = std::clamp<std::int64_t>(
      top_ +
          static_cast<std::int64_t>(std::floor(double(point.y() - kMargin) / double(lineHeight_))),
      0, rowCount() - 1);
  const qreal x = point.x() - kMargin + static_cast<qreal>(left());
  // Clamped before the cast, so a point far outside still gives a column that fits an int.
  const auto column =
      static_cast<int>(std::clamp<qreal>(std::floor(x / charWidth_), -1, hex::rowWidth(digits)));
  int index = 0;
  // Points right of the characters count as the row's last byte, and those over the offsets as its
  // first.
  if (column >= hex::charColumn(digits, 0)) {
    index = column - hex::charColumn(digits, 0);
  } else if (column >= hex::hexColumn(digits, 0) - 1) {
    // A pair and the space after it.
    while (index + 1 < hex::kRowBytes && hex::hexColumn(digits, index + 1) <= column)
      ++index;
  } else if (onOffsets) {
    *onOffsets = true;
  }
  index = std::clamp(index, 0, hex::kRowBytes - 1);
  // The last row may be short; a point past its end gives the last byte held.
  return std::min(held - 1, row * hex::kRowBytes + index);
}

void HexView::dragTo(QPoint point) {
  // Held outside the view: it scrolls a row towards the point.
  if (point.y() < 0)
    scrollToRow(top_ - 1);
  else if (point.y() >= viewport()->height())
    scrollToRow(top_ + 1);
  // Asked after the scrolling, so the selection reaches into the row that has just come into view.
  const std::int64_t at = byteAt(point);
  if (at < 0)
    return;
  // Both the anchor's byte and the one under the point are included: anchor 20 and point 10 select
  // 10 to 21, exclusive.
  std::int64_t from = std::min(anchor_, at);
  std::int64_t to = std::max(anchor_, at) + 1;
  // A drag begun on the offsets widens both ends to whole rows, the last one cut at the end of the
  // data.
  if (byRows_) {
    from -= from % hex::kRowBytes;
    to = std::min(size(), (to + hex::kRowBytes - 1) / hex::kRowBytes * hex::kRowBytes);
  }
  from_ = from;
  to_ = to;
  viewport()->update();
}

void HexView::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  bool onOffsets = false;
  const std::int64_t at = byteAt(event->position().toPoint(), &onOffsets);
  if (at < 0)
    return;
  // Shift with a selection keeps the anchor, and whether whole rows are taken, so the click
  // extends what is there.
  if (!(event->modifiers() & Qt::ShiftModifier) || !hasSelection()) {
    anchor_ = at;
    byRows_ = onOffsets;
  }
  held_ = false;
  dragging_ = true;
  // A plain click thus selects the byte it lands on at once.
  dragTo(event->position().toPoint());
}

void HexView::mouseMoveEvent(QMouseEvent *event) {
  if (dragging_ && (event->buttons() & Qt::LeftButton))
    dragTo(event->position().toPoint());
}

void HexView::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !dragging_)
    return;
  dragging_ = false;
  QClipboard *clipboard = QGuiApplication::clipboard();
  // Platforms with a separate mouse selection get the text there; the ordinary clipboard changes
  // only through copy().
  if (hasSelection() && clipboard->supportsSelection())
    clipboard->setText(copiedText(), QClipboard::Selection);
}

// ---- keys ----

bool HexView::command(QKeyEvent *e, bool apply) {
  using Action = void (HexView::*)();
  // The one list of the view's own commands, used both to claim a key and to carry it out, so the
  // two cannot disagree.
  static constexpr std::pair<QKeySequence::StandardKey, Action> kCommands[] = {
      {QKeySequence::SelectAll, &HexView::selectAll},
      {QKeySequence::Find, &HexView::openFind},
      {QKeySequence::Copy, &HexView::copy},
  };
  for (const auto &[key, action] : kCommands) {
    if (e->matches(key)) {
      if (apply)
        (this->*action)();
      return true;
    }
  }
  return false;
}

bool HexView::event(QEvent *event) {
  // Qt asks this before trying shortcuts. Accepting makes the key arrive in keyPressEvent, where
  // it would otherwise go to a window shortcut on the same keys; nothing is carried out yet.
  if (event->type() == QEvent::ShortcutOverride) {
    auto *key = static_cast<QKeyEvent *>(event);
    if (command(key, false)) {
      key->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void HexView::keyPressEvent(QKeyEvent *event) {
  if (command(event, true)) {
    event->accept();
    return;
  }
  const std::int64_t page = visibleRows();
  // -1 stands for "no scrolling key".
  std::int64_t to = -1;
  if (event->matches(QKeySequence::MoveToStartOfDocument))
    to = 0;
  else if (event->matches(QKeySequence::MoveToEndOfDocument))
    to = maxTop();
  else if (event->key() == Qt::Key_Up)
    to = top_ - 1;
  else if (event->key() == Qt::Key_Down)
    to = top_ + 1;
  else if (event->key() == Qt::Key_PageUp)
    to = top_ - page;
  else if (event->key() == Qt::Key_PageDown)
    to = top_ + page;
  // Up and Page Up can go below 0 themselves, as from row 0 to -1, so they are told apart by key
  // and brought back to row 0.
  if (to >= 0 || event->key() == Qt::Key_Up || event->key() == Qt::Key_PageUp) {
    held_ = false;
    scrollToRow(std::max<std::int64_t>(0, to));
  }
  // Save As saves the text, as from the text view; nothing else typed here
  // reaches the text beneath (it is read-only).
  if (event->matches(QKeySequence::Save))
    event->ignore();
  else
    event->accept();
}

} // namespace tervane::incoming
