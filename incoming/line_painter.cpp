#include "incoming/line_painter.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>

#include "common/received_bytes.h"
#include "incoming/drawn_colours.h"

namespace tervane::incoming {

namespace {

// Room left and right of a control character's picture, for its box.
constexpr qreal kPicturePadding = 2;

int toUnits(qreal pixels) {
  return std::max(0, static_cast<int>(std::lround(pixels * kUnitsPerPixel)));
}

// The glyphs of printable ASCII in a font, for glyph runs; false when the
// font lacks one.
bool glyphsOf(const QRawFont &raw, std::array<quint32, 95> &out) {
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
}

// The face of a received byte's hex pair: three quarters of the text's, so
// the pair and its box fit the line.
QFont rawByteFontOf(const QFont &font) {
  QFont small = font;
  if (font.pointSizeF() > 0)
    small.setPointSizeF(font.pointSizeF() * 0.75);
  else
    small.setPixelSize(std::max(1, font.pixelSize() * 3 / 4));
  return small;
}

} // namespace

QString rawBytePicture(char32_t cp) {
  return QStringLiteral("%1")
      .arg(uint(received::byteOfEscape(cp)), 2, 16, QLatin1Char('0'))
      .toUpper();
}

QString controlPicture(char32_t cp) {
  if (isC0Control(cp))
    return QStringLiteral("^") + QChar(cp == 0x7F ? u'?' : char16_t(cp + 0x40));
  return QString::number(uint(cp), 16).toUpper();
}

WidthTable drawnWidths(const QFont &font) {
  auto unshaped = std::make_shared<UnshapedGlyphs>(font);
  return WidthTable([metrics = QFontMetricsF(font), small = QFontMetricsF(rawByteFontOf(font)),
                     unshaped](char32_t cp) {
    if (drawnUnshaped(cp)) { // measured as drawn, never shaped (see unshaped_glyphs.h)
      const UnshapedGlyphs::Glyph glyph = unshaped->glyph(cp);
      return toUnits(glyph.font.isValid() ? glyph.advance
                                          : metrics.horizontalAdvance(QChar(0xFFFD)));
    }
    if (isC0Control(cp) || isC1Control(cp))
      return toUnits(metrics.horizontalAdvance(controlPicture(cp)) + 2 * kPicturePadding);
    if (received::isEscapedByte(cp))
      return toUnits(small.horizontalAdvance(rawBytePicture(cp)) + 2 * kPicturePadding);
    if (isSurrogate(cp)) // a lone half of a pair, drawn as the replacement character
      return toUnits(metrics.horizontalAdvance(QChar(0xFFFD)));
    return toUnits(metrics.horizontalAdvance(QString::fromUcs4(&cp, 1)));
  });
}

void LinePainter::setFont(const QFont &font) {
  font_ = font;
  const QFontMetricsF metrics(font);
  lineHeight_ = std::max(1, qCeil(metrics.lineSpacing()));
  ascent_ = qCeil(metrics.ascent());
  unshaped_ = UnshapedGlyphs(font);
  rawFont_ = QRawFont::fromFont(font);
  glyphRuns_ = glyphsOf(rawFont_, asciiGlyphs_);
  rawByteFont_ = rawByteFontOf(font);
  boldFont_ = font;
  boldFont_.setBold(true);
  boldRawFont_ = QRawFont::fromFont(boldFont_);
  boldRuns_ = glyphRuns_ && glyphsOf(boldRawFont_, boldGlyphs_);
}

void LinePainter::paintLine(QPainter &painter, const Document &document, const QPalette &pal,
                            const View &view, std::int64_t line, int top) const {
  const TextStore &store = document.store();
  const WidthTable &widths = store.widths();
  const Placement &place = view.placement;
  const std::int64_t start = std::max(store.lineStart(line), view.segmentFrom);
  const std::int64_t lineEnd = store.lineEnd(line);
  const std::int64_t end = std::min(lineEnd, view.segmentTo);
  const std::int64_t selFrom = std::max(view.selectionStart, start);
  const std::int64_t selTo = view.selectionEnd;
  // The matches of a search, each a stretch of width under the text.
  if (!view.found.empty()) {
    QColor found = pal.color(QPalette::Highlight);
    found.setAlpha(90);
    for (const auto &[matchFrom, matchTo] : view.found) {
      if (matchTo <= start || matchFrom > end)
        continue;
      const qreal left = std::max<qreal>(place.viewX(store.xOf(std::max(matchFrom, start))), 0);
      const qreal right =
          std::min<qreal>(place.viewX(store.xOf(std::min(matchTo, end))), view.width);
      if (right > left)
        painter.fillRect(QRectF(left, top, right - left, lineHeight_), found);
    }
  }
  // A selection is one stretch of text, so on a line it is one stretch of
  // width; the line break, when selected, shows as a space more.
  if (selFrom < selTo && selFrom <= end) {
    const std::int64_t from = store.xOf(selFrom);
    const std::int64_t to =
        store.xOf(std::min(selTo, end)) + (selTo > end && end == lineEnd ? widths.width(' ') : 0);
    const qreal left = std::max<qreal>(place.viewX(from), 0);
    const qreal right = std::min<qreal>(place.viewX(to), view.width);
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
  const TextStore::Hit hit = store.hitX(line, std::max(view.firstX, place.origin));
  ColourMarks::Cursor marks = document.marks().cursor(hit.pos);
  Style style = marks.style();
  QColor pen = text;
  QColor back; // invalid: the palette's
  const auto restyle = [&] { std::tie(pen, back) = drawnColours(style, pal); };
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

  TextStore::Reader r(store, hit.pos);
  std::int64_t at = hit.x;
  while (!r.atEnd() && at < view.lastX) {
    const std::int64_t pos = r.position();
    if (pos >= end)
      break;
    if (marks.next() <= pos) {
      marks.moveTo(pos);
      style = marks.style();
      restyle();
    }
    const char32_t cp = r.next();
    if (cp == '\n')
      break;
    const bool selected = pos >= view.selectionStart && pos < view.selectionEnd;
    const std::int64_t width = cp == '\t' ? widths.tabStop(at) - at : widths.width(cp);
    const qreal x = place.viewX(at);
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
    if (received::isEscapedByte(cp)) {
      // A byte that was not UTF-8: its hex pair, smaller, in a thin box.
      const QString label = rawBytePicture(cp);
      painter.setPen(charPen);
      painter.setFont(rawByteFont_);
      painter.drawRect(QRectF(x + 0.5, top + 2.5, w - 1, lineHeight_ - 5));
      painter.drawText(QRectF(x, top, w, lineHeight_), Qt::AlignCenter, label);
      painter.setFont(font_);
      continue;
    }
    if (isC0Control(cp) || isC1Control(cp)) {
      // Caret notation (^A, ^?) or the hex code, dimmed and boxed, so it
      // reads apart from the same characters typed literally.
      const QString label = controlPicture(cp);
      painter.setPen(selected ? highlighted : control);
      painter.drawRect(QRectF(x + 0.5, top + 1.5, w - 1, lineHeight_ - 3));
      painter.drawText(
          QPointF(x + (w - QFontMetricsF(font_).horizontalAdvance(label)) / 2, baseline), label);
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
      painter.setFont(font_);
  }
  flush();
}

void LinePainter::paintMark(QPainter &painter, const QPalette &pal, const View &view,
                            const QString &text, int top, bool selected) const {
  // Fixed in the view, not scrolled sideways: it belongs to no column.
  if (selected)
    painter.fillRect(QRectF(0, top, view.width, lineHeight_), pal.brush(QPalette::Highlight));
  const QColor ink = pal.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText);
  const QFontMetricsF metrics(font_);
  const qreal lead = 2 * metrics.horizontalAdvance(QLatin1Char(' '));
  const qreal textLeft = view.placement.margin + lead;
  const qreal textRight = textLeft + metrics.horizontalAdvance(text);
  const qreal rule = top + lineHeight_ / 2.0;
  painter.setPen(QPen(ink, 1));
  painter.drawLine(QPointF(0, rule), QPointF(textLeft - lead / 2, rule));
  if (textRight + lead / 2 < view.width)
    painter.drawLine(QPointF(textRight + lead / 2, rule), QPointF(view.width, rule));
  painter.setFont(font_);
  painter.drawText(QPointF(textLeft, top + ascent_), text);
}

} // namespace tervane::incoming
